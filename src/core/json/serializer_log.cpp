/*
 * Writes serializer<0> failures to the log. Each function formats one error line holding
 * error_name of the code and the record type, and passes it to log_message under a fixed function
 * name; the read variant also appends the whole input text.
 */
#include "core/json_serializer.hpp"

namespace corvane::serialization::json_detail {

namespace {

// Passed as the function name, so both log lines name the public serializer calls rather than
// these helpers.
constexpr const char* SERIALIZE = "corvane::serialization::serializer<0>::serialize";
constexpr const char* DESERIALIZE = "corvane::serialization::serializer<0>::deserialize";

}  // namespace

void log_write_failure(json::error_code code, const std::string& type_name) {
    core::log::log_message(
        core::log::severity::error, __FILE__, SERIALIZE, __LINE__,
        fmt::format("{} ({}) - For type `{}`", "Unexpected JSON writing error.", json::error_name(code), type_name));
}

void log_read_failure(json::error_code code, const std::string& type_name, std::string_view text) {
    core::log::log_message(core::log::severity::error, __FILE__, DESERIALIZE, __LINE__,
                           fmt::format("{} ({}) - For type `{}`. From : {}", "Unexpected JSON reading error.",
                                       json::error_name(code), type_name, text));
}

}  // namespace corvane::serialization::json_detail
