#pragma once
// value: a generic JSON value (null, bool, number as double, string, array, object)
// for bodies whose shape is built at run time, such as status reports. Objects keep
// their keys in an ordered map, so they are written in ascending byte order. Numbers
// are written in their shortest double form (1.0 as 1, NaN as null). Reading nests at
// most MAX_VALUE_DEPTH levels (exceeded_max_recursive_depth beyond). A plain value type.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"

namespace corvane::serialization::json {

inline constexpr std::uint32_t MAX_VALUE_DEPTH = 256;

class value {
public:
    using array = std::vector<value>;
    using object = std::map<std::string, value, std::less<>>;

    value() = default;
    value(std::nullptr_t) {}
    value(bool b) : _data(b) {}
    value(double number) : _data(number) {}
    value(float number) : _data(static_cast<double>(number)) {}
    value(int number) : _data(static_cast<double>(number)) {}
    value(std::uint32_t number) : _data(static_cast<double>(number)) {}
    value(std::string text) : _data(std::move(text)) {}
    value(const char* text) : _data(std::string(text)) {}
    value(array items) : _data(std::move(items)) {}
    value(object members) : _data(std::move(members)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(_data); }
    bool is_bool() const { return std::holds_alternative<bool>(_data); }
    bool is_number() const { return std::holds_alternative<double>(_data); }
    bool is_string() const { return std::holds_alternative<std::string>(_data); }
    bool is_array() const { return std::holds_alternative<array>(_data); }
    bool is_object() const { return std::holds_alternative<object>(_data); }

    // Typed access; the caller checks the kind first.
    bool get_bool() const { return std::get<bool>(_data); }
    double get_number() const { return std::get<double>(_data); }
    const std::string& get_string() const { return std::get<std::string>(_data); }
    const array& get_array() const { return std::get<array>(_data); }
    array& get_array() { return std::get<array>(_data); }
    const object& get_object() const { return std::get<object>(_data); }
    object& get_object() { return std::get<object>(_data); }

    // Object member, turning a non-object into an empty object first.
    value& operator[](std::string_view key);

    bool operator==(const value&) const = default;

    template <layout L>
    void write(writer<L>& w) const;
    void read(reader& r);

private:
    std::variant<std::nullptr_t, bool, double, std::string, array, object> _data;
};

template <layout L>
void value::write(writer<L>& w) const {
    if (is_null()) {
        w.put("null");
    } else if (is_bool()) {
        codec<bool>::write(get_bool(), w);
    } else if (is_number()) {
        codec<double>::write(get_number(), w);
    } else if (is_string()) {
        write_escaped(w, get_string());
    } else if (is_array()) {
        detail::write_sequence(get_array(), w);
    } else {
        codec<object>::write(get_object(), w);
    }
}

template <>
struct codec<value> {
    template <layout L>
    static void write(const value& v, writer<L>& w) {
        v.write(w);
    }
    static void read(value& v, reader& r) { v.read(r); }
};

}  // namespace corvane::serialization::json
