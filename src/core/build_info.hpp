#pragma once
// Build information and service identity: constants fixed when the system is built, complete
// before main runs and only read afterwards (any thread, no lock). Read them at run time, not
// from other static initialisers.

#include <string>

namespace corvane::core::build_info {

extern const std::string project_name;
extern const std::string project_version;
extern const std::string git_branch;
extern const std::string git_tag;
// Abbreviated commit hash, lower-case hexadecimal.
extern const std::string git_hash;
extern const std::string git_describe;
// UTC, "YYYY-MM-DDTHH:MM:SSZ".
extern const std::string build_time;
// project_version + "|" + git_tag.
extern const std::string version_string;

extern const bool dev_mode;

extern const std::string service_name;
extern const std::string service_display_name;
extern const std::string service_description;

}  // namespace corvane::core::build_info
