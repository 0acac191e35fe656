/*
 * Defines the build constants as namespace-scope strings. The hash and build time come from
 * compiler definitions when given, else from placeholder text; every other value is fixed here.
 */
#include "core/build_info.hpp"

#ifndef CORVANE_GIT_HASH
#define CORVANE_GIT_HASH "unknown"
#endif
#ifndef CORVANE_BUILD_TIME
#define CORVANE_BUILD_TIME "1970-01-01T00:00:00Z"
#endif

namespace corvane::core::build_info {

// Defined in this order; version_string is built last from the two fields it joins.
const std::string project_name = "corvane-vantor-service";
const std::string project_version = "3.4.14";
const std::string git_branch = "3.4.14";
const std::string git_tag = "3.4.14";
const std::string git_hash = CORVANE_GIT_HASH;
const std::string git_describe = "3.4.14";
const std::string build_time = CORVANE_BUILD_TIME;
// With the values above this is "3.4.14|3.4.14", which corvane_service_get_version hands out as a
// C string.
const std::string version_string = project_version + "|" + git_tag;

const bool dev_mode = false;

const std::string service_name = "corvane-vantor-service";
const std::string service_display_name = "Corvane Vantor Service";
const std::string service_description =
    "The Corvane Vantor Service detects and maintains a connection to all Corvane Vantor devices. Users can access "
    "the devices by sending and receiving commands and communications through a WebSocket connection.";

}  // namespace corvane::core::build_info
