#pragma once
// serializer<0>: the one place where records become JSON text and back. Stateless;
// any thread may call it, calls on distinct outputs/targets run in parallel. Failures
// return false and log one error line naming the record type; a failed serialize
// leaves "{}" in out, a failed deserialize keeps what was read before the error.
//   serializer<0>::serialize(value, out)                        compact
//   serializer<0>::serialize<json::layout::pretty>(value, out)  3-space pretty

#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/log.hpp"
#include "core/type_name.hpp"

namespace corvane::serialization {

namespace json_detail {

void log_write_failure(json::error_code code, const std::string& type_name);
void log_read_failure(json::error_code code, const std::string& type_name, std::string_view text);

}  // namespace json_detail

template <int I>
class serializer {
public:
    template <json::layout L = json::layout::compact, class T>
    static bool serialize(const T& value, std::string& out) {
        out.clear();
        const auto code = json::write<L>(value, out);
        if (code != json::error_code::none) {
            json_detail::log_write_failure(code, cached_type_name<T>());
            out = "{}";
            return false;
        }
        return true;
    }

    template <class T>
    static bool deserialize(std::string_view json, T& value) {
        const auto code = json::read(json, value);
        if (code != json::error_code::none) {
            json_detail::log_read_failure(code, cached_type_name<T>(), json);
            return false;
        }
        return true;
    }
};

}  // namespace corvane::serialization
