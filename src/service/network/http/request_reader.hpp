#pragma once
// Reading of a settings request body into its record: the codec's record rules (keys matched
// exactly, unknown keys skipped whole, a repeated key read again, trailing text after the object
// ignored, the first error ends the reading), and then every key of the record must have been in
// the body, except its traits' optional key: a request is never filled with defaults it did not ask
// for. Stateless; any thread.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"
#include "service/network/http/http_records.hpp"

namespace corvane::service {

// none, the reader's error, or missing_key; on an error the record must be discarded.
template <class T>
serialization::json::error_code read_request(std::string_view body, T& record) {
    namespace json = serialization::json;
    constexpr auto& fields = json::meta<T>::fields;
    constexpr std::size_t FIELD_COUNT = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    if (body.empty()) {
        return json::error_code::no_read_input;
    }
    std::array<bool, FIELD_COUNT> seen{};
    json::reader reader(body);
    json::detail::read_object(reader, [&](json::reader& r) {
        std::string_view key;
        if (!r.read_key(key)) {
            return;
        }
        bool known = false;
        std::size_t index = 0;
        std::apply(
            [&](const auto&... field) {
                ((known = known || (json::detail::key_equals(key, field.key) &&
                                    (seen[index] = true, json::detail::read_field(record, field, r))),
                  ++index),
                 ...);
            },
            fields);
        if (!known) {
            r.skip_value();
        }
    });
    if (reader.failed()) {
        return reader.error;
    }
    std::size_t index = 0;
    bool complete = true;
    std::apply(
        [&](const auto&... field) {
            ((complete = complete && (seen[index] || field.key == request_traits<T>::optional_key), ++index), ...);
        },
        fields);
    return complete ? json::error_code::none : json::error_code::missing_key;
}

}  // namespace corvane::service
