#pragma once
// Error codes of the JSON reader and writer, with their fixed names.
// The numbering is part of the log texts (the name is looked up by code), so
// codes are never renumbered. Stateless; safe from any thread.

#include <cstdint>
#include <string_view>

namespace corvane::serialization::json {

enum class error_code : std::uint8_t {
    none = 0,
    version_mismatch,
    invalid_header,
    invalid_query,
    invalid_body,
    parse_error,
    method_not_found,
    timeout,
    send_error,
    connection_failure,
    end_reached,
    partial_read_complete,
    no_read_input,
    data_must_be_null_terminated,
    parse_number_failure,
    expected_brace,
    expected_bracket,
    expected_quote,
    expected_comma,
    expected_colon,
    exceeded_static_array_size,
    exceeded_max_recursive_depth,
    unexpected_end,
    expected_end_comment,
    syntax_error,
    unexpected_enum,
    attempt_const_read,
    attempt_member_func_read,
    attempt_read_hidden,
    invalid_nullable_read,
    invalid_variant_object,
    invalid_variant_array,
    invalid_variant_string,
    no_matching_variant_type,
    expected_true_or_false,
    key_not_found,
    unknown_key,
    missing_key,
    invalid_flag_input,
    invalid_escape,
    u_requires_hex_digits,
    unicode_escape_conversion_failure,
    dump_int_error,
    file_open_failure,
    file_close_failure,
    file_include_error,
    file_extension_not_supported,
    could_not_determine_extension,
    get_nonexistent_json_ptr,
    get_wrong_type,
    seek_failure,
    cannot_be_referenced,
    invalid_get,
    invalid_get_fn,
    invalid_call,
    invalid_partial_key,
    name_mismatch,
    array_element_not_found,
    elements_not_convertible_to_design,
    unknown_distribution,
    invalid_distribution_elements,
    hostname_failure,
    includer_error,
    feature_not_supported,
};

inline constexpr std::size_t ERROR_CODE_COUNT = 64;

// Name of a code; a value outside the table gives "unknown_error".
std::string_view error_name(error_code code);

}  // namespace corvane::serialization::json
