#pragma once
// Compile-time JSON metadata: a record declares its keys once, as a tuple of field
// descriptors in its own meta<T> (template<>); an enumeration declares its names in
// enum_names<E>. Nothing here reads or writes text; codec.hpp does. Descriptors are
// constexpr values, so declaring them costs nothing at run time.
//
//   template <> struct corvane::serialization::json::meta<point> {
//       static constexpr auto fields = std::tuple{member("x", &point::x), member("y", &point::y)};
//   };
//   template <> struct corvane::serialization::json::enum_names<level> {
//       static constexpr std::array<enum_name<level>, 2> names{{{level::info, "info"}, {level::error, "error"}}};
//   };
// Other entries: functions(key, +get, +set), computed(key, +get) (write-only),
// raw_hook(key, +read[, +write]) (raw value text to a hook).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace corvane::serialization::json {

// Provide for a record (template<>): `static constexpr auto fields = std::tuple{...};`.
template <class T>
struct meta;

// Provide for an enum (template<>): `static constexpr std::array<enum_name<E>, N> names{{...}};`.
template <class E>
struct enum_names;

template <class E>
struct enum_name {
    E value;
    std::string_view name;
};

// A key bound to a data member.
template <class T, class M>
struct member_field {
    std::string_view key;
    M T::*pointer;
};

// A key bound to a pair of functions: get when writing, set when reading.
template <class T, class V>
struct function_field {
    std::string_view key;
    V (*get)(const T&);
    void (*set)(T&, V&&);
};

// A write-only key whose value is computed from the record; its value is skipped when read.
template <class T, class V>
struct computed_field {
    std::string_view key;
    V (*get)(const T&);
};

// A key whose value is captured as raw JSON text and handed to a hook when read.
// write gives the raw text to emit; a null write makes writing the record fail.
template <class T>
struct raw_hook_field {
    std::string_view key;
    void (*read)(T&, std::string_view raw);
    std::string (*write)(const T&);
};

template <class T, class M>
constexpr member_field<T, M> member(std::string_view key, M T::*pointer) {
    return {key, pointer};
}

template <class T, class V>
constexpr function_field<T, V> functions(std::string_view key, V (*get)(const T&), void (*set)(T&, V&&)) {
    return {key, get, set};
}

template <class T, class V>
constexpr computed_field<T, V> computed(std::string_view key, V (*get)(const T&)) {
    return {key, get};
}

template <class T>
constexpr raw_hook_field<T> raw_hook(std::string_view key, void (*read)(T&, std::string_view),
                                     std::string (*write)(const T&) = nullptr) {
    return {key, read, write};
}

template <class T>
concept reflected = requires {
    meta<T>::fields;
};

template <class E>
concept named_enum = std::is_enum_v<E> && requires {
    enum_names<E>::names;
};

// Raw JSON text kept as it was read, written back verbatim ("null" when empty).
struct raw_json {
    std::string text;
    bool operator==(const raw_json&) const = default;
};

}  // namespace corvane::serialization::json

// CORVANE_JSON_RECORD(type, member...): metadata whose keys are the member names, in
// the order given. CORVANE_JSON_ENUM(type, enumerator...): names equal to the
// enumerators. Use at global scope; a type with commas needs an alias first.
//   CORVANE_JSON_RECORD(corvane::core::math::angles3, a0, a1, a2);
//   CORVANE_JSON_ENUM(corvane::devices::streaming_mode, USB, Radio);
#define CORVANE_JSON_RECORD(type, ...)                                                                            \
    template <>                                                                                                   \
    struct corvane::serialization::json::meta<type> {                                                             \
        static constexpr auto fields = std::tuple{CORVANE_JSON_FOR_EACH(CORVANE_JSON_MEMBER, type, __VA_ARGS__)}; \
    }

#define CORVANE_JSON_ENUM(type, ...)                                                                          \
    template <>                                                                                               \
    struct corvane::serialization::json::enum_names<type> {                                                   \
        static constexpr std::array names{CORVANE_JSON_FOR_EACH(CORVANE_JSON_ENUMERATOR, type, __VA_ARGS__)}; \
    }

#define CORVANE_JSON_MEMBER(type, name) ::corvane::serialization::json::member(#name, &type::name)
#define CORVANE_JSON_ENUMERATOR(type, name) \
    ::corvane::serialization::json::enum_name<type> { type::name, #name }

// macro(type, item) for each item, comma-separated.
#define CORVANE_JSON_FOR_EACH(macro, type, ...) \
    __VA_OPT__(CORVANE_JSON_EXPAND(CORVANE_JSON_FOR_EACH_STEP(macro, type, __VA_ARGS__)))
#define CORVANE_JSON_FOR_EACH_STEP(macro, type, item, ...) \
    macro(type, item) __VA_OPT__(, CORVANE_JSON_FOR_EACH_AGAIN CORVANE_JSON_PARENS(macro, type, __VA_ARGS__))
#define CORVANE_JSON_FOR_EACH_AGAIN() CORVANE_JSON_FOR_EACH_STEP
#define CORVANE_JSON_PARENS ()
// 4^4 rescans: up to 256 items.
#define CORVANE_JSON_EXPAND(...) \
    CORVANE_JSON_EXPAND3(CORVANE_JSON_EXPAND3(CORVANE_JSON_EXPAND3(CORVANE_JSON_EXPAND3(__VA_ARGS__))))
#define CORVANE_JSON_EXPAND3(...) \
    CORVANE_JSON_EXPAND2(CORVANE_JSON_EXPAND2(CORVANE_JSON_EXPAND2(CORVANE_JSON_EXPAND2(__VA_ARGS__))))
#define CORVANE_JSON_EXPAND2(...) \
    CORVANE_JSON_EXPAND1(CORVANE_JSON_EXPAND1(CORVANE_JSON_EXPAND1(CORVANE_JSON_EXPAND1(__VA_ARGS__))))
#define CORVANE_JSON_EXPAND1(...) __VA_ARGS__
