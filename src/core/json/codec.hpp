/*
 * codec<T> picks one branch per type at compile time: write sends each kind to a writer<L>, read
 * fills an existing object from a reader, and both recurse through the codecs of member, element
 * and key types. Records are walked through the field tuple of meta<T>, whose descriptor kinds
 * each have their own read_field and write_field overloads, while arrays and objects share the
 * read_array and read_object frames. Reader and writer carry a failure as state: after r.fail or
 * w.fail, helpers check failed() and stop, and the top-level read and write return that error.
 * Reading reuses what the target already holds rather than building a fresh value.
 */
#pragma once
// Reading and writing of every value kind straight between text and objects, driven by
// the compile-time metadata of meta.hpp: bool, integers, float/double, std::string,
// enums by name, reflected records, std::vector, std::array, std::set, std::map with
// text or enum keys, std::optional (null), std::variant (untagged), raw_json.
// A type with its own JSON form provides codec<T> (template<>) with static read/write.
// Reading follows these rules: unknown keys skipped, absent keys keep their values,
// repeated keys read again, first error stops the read and nothing is rolled back.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/meta.hpp"
#include "core/json/number_format.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace corvane::serialization::json {

template <class T>
struct codec;

// A JSON array of the range: [] when empty, else each item written by write_item(item) between
// the separators. For callers that write their elements themselves.
template <layout L, class Range, class Write_Item>
void write_list(writer<L>& w, const Range& range, Write_Item&& write_item) {
    // An empty range is written as one piece and never passes through open and close.
    if (std::begin(range) == std::end(range)) {
        w.put("[]");
        return;
    }
    w.open('[');
    bool first = true;
    for (const auto& item : range) {
        w.separate(first);
        first = false;
        write_item(item);
    }
    w.close(']');
}

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_set : std::false_type {};
template <class T, class C, class A>
struct is_set<std::set<T, C, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class T, class C, class A>
struct is_map<std::map<K, T, C, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

// bool is integral but has its own true/false form, so it is kept out of the integer branch.
template <class T>
inline constexpr bool is_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class E>
constexpr const std::string_view* find_enum_name(E value) {
    // Linear search in declaration order; if two entries share a value the first name wins, and a
    // value with no entry gives nullptr.
    for (const auto& entry : enum_names<E>::names) {
        if (entry.value == value) return &entry.name;
    }
    return nullptr;
}

template <layout L, class I>
void write_integer(writer<L>& w, I value) {
    // 24 chars cover any 64-bit integer (at most 20, as in -9223372036854775808); to_chars writes
    // straight into the buffer and pos advances by the count written, e.g. 3 for -42.
    char* start = w.room(24);
    w.pos += static_cast<std::size_t>(std::to_chars(start, start + 24, value).ptr - start);
}

template <class I>
void read_integer(reader& r, I& value) {
    // Both signs are read through a 64-bit value bounded by I's own limits, so an int8_t is given
    // -128..127; value is assigned only when the reader accepts the number.
    if constexpr (std::is_unsigned_v<I>) {
        std::uint64_t v = 0;
        if (r.read_unsigned(v, std::numeric_limits<I>::max())) value = static_cast<I>(v);
    } else {
        std::int64_t v = 0;
        if (r.read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max())) {
            value = static_cast<I>(v);
        }
    }
}

template <class E>
void read_enum(reader& r, E& value) {
    r.skip_ws();
    if (r.peek() != '"') {
        r.fail(error_code::expected_quote);
        return;
    }
    // Past the opening quote, names are tried in declaration order; value changes only when one
    // matches, and a bare number is never accepted here.
    ++r.p;
    for (const auto& entry : enum_names<E>::names) {
        if (r.match_name(entry.name)) {
            value = entry.value;
            return;
        }
    }
    r.fail(error_code::unexpected_enum);
}

template <layout L, class E>
void write_enum(writer<L>& w, E value) {
    if (const auto* name = find_enum_name(value)) {
        w.put('"');
        w.put(*name);
        w.put('"');
    } else {
        // A value with no name is written as its underlying number, unquoted.
        write_integer(w, static_cast<std::underlying_type_t<E>>(value));
    }
}

// Object frame: "{", members separated by ",", "}". on_member is called at each
// member's opening quote and reads the key, the colon and the value.
template <class F>
void read_object(reader& r, F&& on_member) {
    if (!r.expect('{', error_code::expected_brace)) return;
    r.skip_ws();
    if (r.peek() == '}') {
        ++r.p;
        return;
    }
    while (true) {
        // Each member, including one after a comma, must start with a quote, so a trailing comma
        // as in {"a":1,} fails with expected_quote.
        if (r.peek() != '"') {
            r.fail(error_code::expected_quote);
            return;
        }
        on_member(r);
        // The first failure ends the object with the reader left where it stopped; nothing read so
        // far is undone.
        if (r.failed()) return;
        r.skip_ws();
        const char c = r.peek();
        if (c == '}') {
            ++r.p;
            return;
        }
        if (c != ',') {
            r.fail(error_code::expected_comma);
            return;
        }
        ++r.p;
        r.skip_ws();
    }
}

// Array frame: "[", elements, "]"; on_element(index) reads one element. After an
// element anything but "," or "]" fails with separator_error.
template <class F>
void read_array(reader& r, error_code separator_error, F&& on_element) {
    if (!r.expect('[', error_code::expected_bracket)) return;
    r.skip_ws();
    if (r.peek() == ']') {
        ++r.p;
        return;
    }
    for (std::size_t index = 0;; ++index) {
        // on_element returning false ends the array without adding an error of its own.
        if (!on_element(index) || r.failed()) return;
        r.skip_ws();
        const char c = r.peek();
        if (c == ']') {
            ++r.p;
            return;
        }
        if (c != ',') {
            // vector and std::array pass expected_bracket here, while set passes expected_comma.
            r.fail(separator_error);
            return;
        }
        ++r.p;
    }
}

// Every read_field overload returns true, so in read_record's fold the first descriptor whose key
// matches ends the search whether or not its value read cleanly; any failure stays in the reader.
template <class T, class M>
bool read_field(T& object, const member_field<T, M>& field, reader& r) {
    codec<M>::read(object.*field.pointer, r);
    return true;
}

template <class T, class V>
bool read_field(T&, const computed_field<T, V>&, reader& r) {
    // A write-only key still has to consume its value so the object frame can go on to the next
    // member.
    r.skip_value();
    return true;
}

template <class T, class V>
bool read_field(T& object, const function_field<T, V>& field, reader& r) {
    // The value is read into a default V and handed to set only on success, so a failed read never
    // reaches the setter.
    V value{};
    codec<V>::read(value, r);
    if (!r.failed()) field.set(object, std::move(value));
    return true;
}

template <class T>
bool read_field(T& object, const raw_hook_field<T>& field, reader& r) {
    std::string_view raw;
    // The hook receives the exact text span of the value, and only when the capture succeeded.
    if (r.capture_raw(raw)) field.read(object, raw);
    return true;
}

template <layout L, class T, class M>
void write_field(const T& object, const member_field<T, M>& field, writer<L>& w) {
    codec<M>::write(object.*field.pointer, w);
}

template <layout L, class T, class V>
void write_field(const T& object, const function_field<T, V>& field, writer<L>& w) {
    codec<std::remove_cvref_t<V>>::write(field.get(object), w);
}

template <layout L, class T, class V>
void write_field(const T& object, const computed_field<T, V>& field, writer<L>& w) {
    codec<std::remove_cvref_t<V>>::write(field.get(object), w);
}

template <layout L, class T>
void write_field(const T& object, const raw_hook_field<T>& field, writer<L>& w) {
    // Without a write hook the record cannot be written, so the writer fails with
    // feature_not_supported.
    if (field.write == nullptr) {
        w.fail(error_code::feature_not_supported);
        return;
    }
    const std::string raw = field.write(object);
    w.put(raw.empty() ? std::string_view{"null"} : std::string_view{raw});
}

inline bool key_equals(std::string_view key, std::string_view expected) {
    return key.size() == expected.size() && std::memcmp(key.data(), expected.data(), key.size()) == 0;
}

template <class T>
void read_record(T& object, reader& r) {
    read_object(r, [&object](reader& rr) {
        std::string_view key;
        if (!rr.read_key(key)) return;
        // Descriptors are compared in declaration order and || stops at the first key that
        // matches; with fields x and y, key "y" fails the x test and is read by y's descriptor. A
        // later descriptor repeating a key is never reached.
        const bool known = std::apply(
            [&](const auto&... field) {
                return (... || (key_equals(key, field.key) && read_field(object, field, rr)));
            },
            meta<T>::fields);
        // A key that no descriptor claims is skipped, value and all.
        if (!known) rr.skip_value();
    });
}

// What a compact record writes before member I: {"key": for the first, ,"key": for the others.
template <class T, std::size_t I>
struct compact_member_head {
    static constexpr std::string_view key = std::get<I>(meta<T>::fields).key;
    // Built at compile time as separator, quoted key and colon: for I=0 and key x the five chars
    // are {"x":, and for I=1 and key y they are ,"y":.
    static constexpr std::array<char, key.size() + 4> chars = [] {
        std::array<char, key.size() + 4> text{};
        text[0] = I == 0 ? '{' : ',';
        text[1] = '"';
        std::copy(key.begin(), key.end(), text.begin() + 2);
        text[key.size() + 2] = '"';
        text[key.size() + 3] = ':';
        return text;
    }();
    static constexpr std::string_view text{chars.data(), chars.size()};
};

template <layout L, class T>
void write_record(const T& object, writer<L>& w) {
    constexpr auto& fields = meta<T>::fields;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    if constexpr (count == 0) {
        w.put("{}");
    } else if constexpr (L == layout::compact) {
        // Each member's opening text is one constant piece.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((w.put(compact_member_head<T, I>::text), write_field(object, std::get<I>(fields), w)), ...);
        }(std::make_index_sequence<count>{});
        // The compact path never calls open, so its brace is closed with a plain put.
        w.put('}');
    } else {
        w.open('{');
        bool first = true;
        std::apply(
            [&](const auto&... field) {
                ((w.separate(first), first = false, w.key(field.key), write_field(object, field, w)), ...);
            },
            fields);
        w.close('}');
    }
}

template <layout L, class Range>
void write_sequence(const Range& range, writer<L>& w) {
    using element = std::remove_cvref_t<decltype(*std::begin(range))>;
    // The element codec comes from the range's dereferenced type, so vector, std::array and set
    // all share this path.
    write_list(w, range, [&w](const auto& item) { codec<element>::write(item, w); });
}

template <layout L, class K>
void write_map_key(const K& key, writer<L>& w) {
    // Object keys must be strings, so enum keys are always quoted: a named value as its name, an
    // unnamed one as its number, such as "7".
    if constexpr (named_enum<K>) {
        if (const auto* name = find_enum_name(key)) {
            w.put('"');
            w.put(*name);
            w.put('"');
        } else {
            w.put('"');
            write_integer(w, static_cast<std::underlying_type_t<K>>(key));
            w.put('"');
        }
    } else {
        write_escaped(w, key);
    }
    w.colon();
}

template <class K>
bool read_map_key(K& key, reader& r) {
    if constexpr (named_enum<K>) {
        read_enum(r, key);
        if (r.failed()) return false;
    } else {
        if (!r.read_string(key)) return false;
    }
    // A key counts only when a colon follows it; on any failure this returns false, so the map's
    // member callback returns before touching the map.
    return r.expect(':', error_code::expected_colon);
}

}  // namespace detail

template <class T>
struct codec {
    template <layout L>
    static void write(const T& value, writer<L>& w) {
        if constexpr (std::is_same_v<T, bool>) {
            w.put(value ? std::string_view{"true"} : std::string_view{"false"});
        } else if constexpr (detail::is_integer_v<T>) {
            detail::write_integer(w, value);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
            // Zero, the most common value of a report, without the call.
            if (value == 0 && !std::signbit(value)) {
                w.put('0');
                return;
            }
            // Negative zero misses the shortcut above and is formatted, so its sign survives;
            // other values are formatted into NUMBER_BUFFER_SIZE reserved chars, and pos advances
            // by the formatted length.
            char* start = w.room(NUMBER_BUFFER_SIZE);
            if constexpr (std::is_same_v<T, float>) {
                w.pos += static_cast<std::size_t>(format_float(start, value) - start);
            } else {
                w.pos += static_cast<std::size_t>(format_double(start, value) - start);
            }
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
            write_escaped(w, value);
        } else if constexpr (std::is_same_v<T, raw_json>) {
            w.put(value.text.empty() ? std::string_view{"null"} : std::string_view{value.text});
        } else if constexpr (named_enum<T>) {
            detail::write_enum(w, value);
        } else if constexpr (std::is_enum_v<T>) {
            detail::write_integer(w, static_cast<std::underlying_type_t<T>>(value));
        } else if constexpr (reflected<T>) {
            detail::write_record(value, w);
        } else if constexpr (detail::is_vector<T>::value || detail::is_std_array<T>::value ||
                             detail::is_set<T>::value) {
            detail::write_sequence(value, w);
        } else if constexpr (detail::is_map<T>::value) {
            if (value.empty()) {
                w.put("{}");
                return;
            }
            w.open('{');
            bool first = true;
            // std::map iterates in key order, so members come out sorted by key.
            for (const auto& [key, item] : value) {
                w.separate(first);
                first = false;
                detail::write_map_key(key, w);
                codec<typename T::mapped_type>::write(item, w);
            }
            w.close('}');
        } else if constexpr (detail::is_optional<T>::value) {
            if (value) {
                codec<typename T::value_type>::write(*value, w);
            } else {
                w.put("null");
            }
        } else if constexpr (detail::is_variant<T>::value) {
            std::visit([&w](const auto& held) { codec<std::remove_cvref_t<decltype(held)>>::write(held, w); }, value);
        } else {
            static_assert(sizeof(T) == 0, "type has no JSON form: declare meta<T>, enum_names<T> or codec<T>");
        }
    }

    static void read(T& value, reader& r) {
        if constexpr (std::is_same_v<T, bool>) {
            r.read_bool(value);
        } else if constexpr (detail::is_integer_v<T>) {
            detail::read_integer(r, value);
        } else if constexpr (std::is_same_v<T, float>) {
            r.read_float(value);
        } else if constexpr (std::is_same_v<T, double>) {
            r.read_double(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            r.read_string(value);
        } else if constexpr (std::is_same_v<T, raw_json>) {
            std::string_view raw;
            // raw_json keeps its old text unless the text of the value was captured.
            if (r.capture_raw(raw)) value.text.assign(raw);
        } else if constexpr (named_enum<T>) {
            detail::read_enum(r, value);
        } else if constexpr (std::is_enum_v<T>) {
            std::underlying_type_t<T> number{};
            detail::read_integer(r, number);
            // The cast happens only after a clean read, so a number out of the underlying type's
            // range leaves value as it was.
            if (!r.failed()) value = static_cast<T>(number);
        } else if constexpr (reflected<T>) {
            detail::read_record(value, r);
        } else if constexpr (detail::is_vector<T>::value) {
            std::size_t count = 0;
            detail::read_array(r, error_code::expected_bracket, [&](std::size_t index) {
                // Existing elements are read into in place and new ones appended; with 5 elements
                // and text [1,2], elements 0 and 1 are overwritten, count becomes 2 and the last 3
                // are erased.
                if (index >= value.size()) value.emplace_back();
                codec<typename T::value_type>::read(value[index], r);
                count = index + 1;
                return true;
            });
            // Trimming happens only on success, so a failed read leaves the vector at its grown
            // size, while [] trims it to empty.
            if (!r.failed()) value.erase(value.begin() + static_cast<std::ptrdiff_t>(count), value.end());
        } else if constexpr (detail::is_std_array<T>::value) {
            detail::read_array(r, error_code::expected_bracket, [&](std::size_t index) {
                // More than N elements fails; fewer leave the tail untouched, so std::array<int,3>
                // read from [1] changes only element 0.
                if (index >= value.size()) return r.fail(error_code::exceeded_static_array_size);
                codec<typename T::value_type>::read(value[index], r);
                return true;
            });
        } else if constexpr (detail::is_set<T>::value) {
            r.skip_ws();
            // The set is cleared only when an array really starts, so input that is not an array
            // leaves it intact; items are read into fresh values, and duplicates collapse on
            // insert.
            if (r.peek() == '[') value.clear();
            detail::read_array(r, error_code::expected_comma, [&](std::size_t) {
                typename T::value_type item{};
                codec<typename T::value_type>::read(item, r);
                if (!r.failed()) value.insert(std::move(item));
                return true;
            });
        } else if constexpr (detail::is_map<T>::value) {
            detail::read_object(r, [&value](reader& rr) {
                // The map is merged into, not cleared: value[key] creates missing entries, entries
                // absent from the text stay, and a repeated key reads again into the same entry.
                typename T::key_type key{};
                if (!detail::read_map_key(key, rr)) return;
                codec<typename T::mapped_type>::read(value[key], rr);
            });
        } else if constexpr (detail::is_optional<T>::value) {
            // null empties the optional; anything else is read into the value already held, and a
            // default one is created only when it is empty.
            if (r.consume_null()) {
                value.reset();
                return;
            }
            if (!value) value.emplace();
            codec<typename T::value_type>::read(*value, r);
        } else if constexpr (detail::is_variant<T>::value) {
            // Reads into whichever alternative is held now; the text never selects the
            // alternative.
            std::visit([&r](auto& held) { codec<std::remove_cvref_t<decltype(held)>>::read(held, r); }, value);
        } else {
            static_assert(sizeof(T) == 0, "type has no JSON form: declare meta<T>, enum_names<T> or codec<T>");
        }
    }
};

// Whole-text entry points: the error of the write or read, none on success.
template <layout L, class T>
error_code write(const T& value, std::string& out) {
    // Reuse the string's whole capacity before growing it.
    out.resize(std::max<std::size_t>(out.capacity(), 256));
    writer<L> w{out};
    codec<T>::write(value, w);
    w.finish();
    return w.error;
}

template <class T>
error_code read(std::string_view text, T& value) {
    // Empty input is refused before a reader exists, leaving value untouched.
    if (text.empty()) return error_code::no_read_input;
    reader r(text);
    codec<T>::read(value, r);
    return r.error;
}

}  // namespace corvane::serialization::json
