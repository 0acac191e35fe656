/*
 * Builds the version response from the build information constants, and the error text for a JSON
 * write that failed.
 */
#include "service/network/http/http_records.hpp"

#include <fmt/format.h>

#include "core/build_info.hpp"
#include "core/json/error.hpp"
#include "service/network/http/send_json.hpp"

namespace corvane::service {

version_response make_version_response() {
    namespace info = core::build_info;
    // Aggregate initialisation: these values must follow the member order declared by
    // version_response.
    return {info::project_name, info::project_version, info::git_branch, info::git_tag,
            info::git_hash,     info::git_describe,    info::build_time};
}

std::string json_writing_error_text(serialization::json::error_code code) {
    // Produces "Unexpected JSON writing error. (<name>)", with the name taken from the error code.
    return fmt::format("{} ({})", "Unexpected JSON writing error.", serialization::json::error_name(code));
}

}  // namespace corvane::service
