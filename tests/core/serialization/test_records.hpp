/*
 * Declares small records and one enum whose JSON mappings cover scalars, enums, nested records,
 * containers, optionals, variants, raw text, read hooks and computed entries. Most mappings use
 * the codec's registration macros; hooked and notice get hand-written meta specialisations. The
 * serializer tests build these records, write or read them, and compare the result with fixed
 * text. Changing a default member value here therefore changes expected strings in those tests.
 */
#pragma once
// Small records that exercise every value kind of the JSON codec, shared by the
// serializer tests.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json/meta.hpp"
#include "core/math_json.hpp"

namespace corvane::test {

// The explicit values matter because the writer tests cast 7, -1 and 9 to this type to check how
// values with no registered name are written.
enum class colour : std::int32_t { red = 0, green = 1, USB = 2 };

struct point {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const point&) const = default;
};

struct settings {
    bool enabled = true;
    std::uint32_t count = 7;
    std::int32_t offset = -3;
    std::uint8_t level = 9;
    float scale = 1.5F;
    std::string name = "abc";
    colour tint = colour::green;
    point origin{1, 2, 3};
    // The compact writer test expects these four points, in this order, under "path".
    std::vector<point> path{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
    std::set<std::string> tags;
    std::array<std::uint8_t, 4> bytes{};
    std::map<std::string, point> named;
    // Keys of enum type are written by their registered name; the compact test also adds key 9,
    // which has no name and comes out as "9".
    std::map<colour, std::uint32_t> by_colour;
};

struct optional_holder {
    std::optional<std::uint32_t> maybe;
    // Defaults to a zero point, so an untouched holder writes {"x":0,"y":0,"z":0} for this member.
    std::variant<point, std::string> either = point{};
    // Per the writer test, an empty raw writes null and a filled one is copied into the output
    // verbatim.
    corvane::serialization::json::raw_json raw;
};

// Read hook: counts the calls and keeps the raw text.
struct hooked {
    std::string last_raw;
    int calls = 0;
    std::uint32_t after = 0;
};

// Event-like record: name and tint are computed, only message is stored.
struct notice {
    std::string message;
};

}  // namespace corvane::test

CORVANE_JSON_ENUM(corvane::test::colour, red, green, USB);
CORVANE_JSON_RECORD(corvane::test::point, x, y, z);
CORVANE_JSON_RECORD(corvane::test::settings, enabled, count, offset, level, scale, name, tint, origin, path, tags,
                    bytes, named, by_colour);
CORVANE_JSON_RECORD(corvane::test::optional_holder, maybe, either, raw);

template <>
struct corvane::serialization::json::meta<corvane::test::hooked> {
    using T = corvane::test::hooked;
    // The first entry is a raw hook that receives the unparsed text under "values" when the record
    // is read. The writer test shows that a record with such an entry cannot be serialized and
    // fails with feature_not_supported.
    static constexpr auto fields = std::tuple{raw_hook(
                                                  "values",
                                                  +[](T& object, std::string_view raw) {
                                                      object.last_raw.assign(raw);
                                                      // calls lets a test see how many times the hook ran,
                                                      // and last_raw holds the text it was given.
                                                      ++object.calls;
                                                  }),
                                              member("after", &T::after)};
};

template <>
struct corvane::serialization::json::meta<corvane::test::notice> {
    using T = corvane::test::notice;
    // Both computed entries are written ahead of message but ignored on read, whatever JSON sits
    // under their keys, so only message round-trips.
    static constexpr auto fields =
        std::tuple{computed(
                       "name", +[](const T&) { return std::string_view{"device-connected"}; }),
                   computed(
                       "tint", +[](const T&) { return corvane::test::colour::USB; }),
                   member("message", &T::message)};
};
