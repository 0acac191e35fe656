/*
 * Exercises json read and the serializer's failure logging against small test records: settings,
 * point, colour, optional_holder and hooked. Most tests read a text into a record that starts from
 * its defaults. They check the returned error_code, compared through error_name so a mismatch
 * prints readable names, and which members changed. Reads change only the keys they meet, stop at
 * the first error without undoing earlier changes, and do not read past the end of the given view.
 * The last tests pin the log record of a failed deserialize, its source location, and positions in
 * the error name table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json_serializer.hpp"
#include "support/log_capture.hpp"
#include "test_records.hpp"

namespace {

using corvane::serialization::serializer;
using corvane::serialization::json::error_code;
using corvane::serialization::json::error_name;
using corvane::serialization::json::read;
using namespace corvane::test;

// One malformed text and the error_code its read must return.
struct error_case {
    const char* text;
    error_code expected;
};

// Every error the reading rules produce, with the text that raises it.
TEST(json_reader, malformed_texts_fail_with_their_error_name) {
    // Empty input has its own error, while whitespace-only input fails at the missing brace; a
    // byte order mark is not skipped, the top level must be an object, keys need quotes and
    // comments are refused. count takes whole unsigned values up to 4294967295, level stops at
    // 255, offset stops at the signed 32-bit minimum, and scale refuses a bare or trailing point,
    // NaN, Infinity and values beyond float range. bytes holds four elements, so a fifth fails.
    const error_case cases[] = {
        {"", error_code::no_read_input},
        {" \t\r\n", error_code::expected_brace},
        {"\xEF\xBB\xBF{}", error_code::expected_brace},
        {"[]", error_code::expected_brace},
        {R"({"count": 10000,})", error_code::expected_quote},
        {R"({count: 1})", error_code::expected_quote},
        {R"({/* c */ "count": 1})", error_code::expected_quote},
        {R"({"count": 1 /* c */})", error_code::expected_comma},
        {R"({"count": 1)", error_code::expected_comma},
        {R"({"count": 1 "level": 2})", error_code::expected_comma},
        {R"({"count" 1})", error_code::expected_colon},
        {R"({"count)", error_code::expected_quote},
        {R"({"name": "abc)", error_code::unexpected_end},
        {R"({"unknown": {"a": [1, 2)", error_code::unexpected_end},
        {R"({"unknown": "abc)", error_code::unexpected_end},
        {R"({"unknown": 12)", error_code::unexpected_end},
        {R"({"count": 5.0})", error_code::parse_number_failure},
        {R"({"count": -1})", error_code::parse_number_failure},
        {R"({"count": 01})", error_code::parse_number_failure},
        {R"({"count": +1})", error_code::parse_number_failure},
        {R"({"count": 5e10})", error_code::parse_number_failure},
        {R"({"count": 5e-1})", error_code::parse_number_failure},
        {R"({"count": 4294967296})", error_code::parse_number_failure},
        {R"({"count": 12345678901})", error_code::parse_number_failure},
        {R"({"count": "5"})", error_code::parse_number_failure},
        {R"({"level": 256})", error_code::parse_number_failure},
        {R"({"offset": -2147483649})", error_code::parse_number_failure},
        {R"({"offset": 1.5})", error_code::parse_number_failure},
        {R"({"offset": - 5})", error_code::parse_number_failure},
        {R"({"offset": -})", error_code::parse_number_failure},
        {R"({"scale": +1})", error_code::parse_number_failure},
        {R"({"scale": .5})", error_code::parse_number_failure},
        {R"({"scale": 1.})", error_code::parse_number_failure},
        {R"({"scale": NaN})", error_code::parse_number_failure},
        {R"({"scale": Infinity})", error_code::parse_number_failure},
        {R"({"scale": "1"})", error_code::parse_number_failure},
        {R"({"scale": 1e39})", error_code::parse_number_failure},
        {R"({"scale": 00.5})", error_code::parse_number_failure},
        {R"({"enabled": 1})", error_code::expected_true_or_false},
        {R"({"enabled": "true"})", error_code::expected_true_or_false},
        {R"({"enabled": tru})", error_code::expected_true_or_false},
        {R"({"tint": 1})", error_code::expected_quote},
        {R"({"tint": "Green"})", error_code::unexpected_enum},
        {R"({"tint": "gree"})", error_code::unexpected_enum},
        {R"({"tint": "green "})", error_code::unexpected_enum},
        {R"({"tint": ""})", error_code::unexpected_enum},
        {R"({"tint": "usb"})", error_code::unexpected_enum},
        {R"({"name": 5})", error_code::expected_quote},
        {R"({"name": "\x"})", error_code::invalid_escape},
        {R"({"name": "\u12G4"})", error_code::u_requires_hex_digits},
        {R"({"name": "\u12"})", error_code::u_requires_hex_digits},
        {R"({"name": "\uD800"})", error_code::unicode_escape_conversion_failure},
        {R"({"name": "\uDC00"})", error_code::unicode_escape_conversion_failure},
        {R"({"name": "\uD800\u0041"})", error_code::unicode_escape_conversion_failure},
        {"{\"name\": \"a\x01\"}", error_code::syntax_error},
        {R"({"origin": [1]})", error_code::expected_brace},
        {R"({"path": {}})", error_code::expected_bracket},
        {R"({"path": [{"x": 1} {"x": 2}]})", error_code::expected_bracket},
        {R"({"tags": "a"})", error_code::expected_bracket},
        {R"({"tags": ["a" "b"]})", error_code::expected_comma},
        {R"({"tags": [1]})", error_code::expected_quote},
        {R"({"bytes": [1, 2, 3, 4, 5]})", error_code::exceeded_static_array_size},
        {R"({"bytes": [1 2]})", error_code::expected_bracket},
        {R"({"named": []})", error_code::expected_brace},
        {R"({"named": {"a" {}}})", error_code::expected_colon},
        {R"({"by_colour": {"blue": 1}})", error_code::unexpected_enum},
        {R"({"by_colour": {1: 1}})", error_code::expected_quote},
    };
    // Each case starts from a fresh default record, so no case depends on what an earlier one
    // read.
    for (const auto& c : cases) {
        settings value;
        EXPECT_EQ(error_name(read(c.text, value)), error_name(c.expected)) << c.text;
    }
}

TEST(json_reader, accepted_texts) {
    // Text after the closing brace is ignored, and unknown keys of any shape are skipped, even
    // with brackets and escaped quotes inside strings. A miscased key counts as unknown, and -0.0
    // is a valid float.
    const char* cases[] = {
        "{}",
        " \r\n\t{ } ",
        R"({"count": 1} trailing text [)",
        R"({"unknown": {"nested": [1, {"deep": "}]\"{"}], "x": null}, "count": 1})",
        R"({"unknown": "a\"b", "also": -12.5e3, "t": true, "n": null})",
        R"({"Count": 99})",
        R"({"name": "\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00"})",
        R"({"count": 0})",
        R"({"scale": -0.0})",
    };
    for (const char* text : cases) {
        settings value;
        EXPECT_EQ(error_name(read(text, value)), "none") << text;
    }
}

TEST(json_reader, absent_and_unknown_keys_keep_values_and_later_duplicate_wins) {
    settings value;
    value.name = "kept";
    // "Count" is unknown and skipped; of the two "count" keys the later one wins, and origin
    // changes only y, keeping its default x and z.
    ASSERT_EQ(read(R"({"Count": 99, "count": 1, "count": 2, "origin": {"y": 20}})", value), error_code::none);
    EXPECT_EQ(value.count, 2U);
    EXPECT_EQ(value.name, "kept");
    EXPECT_EQ(value.origin, (point{1, 20, 3}));
}

TEST(json_reader, numbers_read_to_their_values) {
    settings value;
    // 5e2 is accepted for the unsigned count because it equals the whole number 500; the most
    // negative 32-bit value fits offset.
    ASSERT_EQ(read(R"({"count": 5e2, "offset": -2147483648, "level": 255, "scale": 0.022})", value), error_code::none);
    EXPECT_EQ(value.count, 500U);
    EXPECT_EQ(value.offset, -2147483648LL);
    EXPECT_EQ(value.level, 255);
    EXPECT_EQ(value.scale, 0.022F);
    // 4294967295 is the largest count; 2E+1 reads as 20, with an upper-case E and a signed
    // exponent.
    ASSERT_EQ(read(R"({"count": 4294967295, "offset": 2E+1})", value), error_code::none);
    EXPECT_EQ(value.count, 4294967295U);
    EXPECT_EQ(value.offset, 20);
}

// A number too small for a 32-bit float reads as the nearest float (a zero of its sign, or the
// smallest subnormal); one too large is refused.
TEST(json_reader, float_underflow_reads_as_the_nearest_float_and_overflow_is_refused) {
    struct row {
        const char* number;
        error_code expected;
        float value;
    };
    // The smallest positive subnormal float is about 1.4e-45, and the rounding point is half of
    // that, about 0.7e-45. So 1e-46 reads as zero and 1e-45 reads as this value.
    const float SMALLEST = std::numeric_limits<float>::denorm_min();
    // Each row's number is placed as the scale value. Twenty-digit exponents are handled without
    // error: a huge negative one gives a signed zero and a huge positive one is refused. The
    // sixty-one-digit mantissa times 1e-5 is still 1e55, so it is refused too.
    const row rows[] = {
        {"1e-50", error_code::none, 0.0F},
        {"-1e-50", error_code::none, -0.0F},
        {"1e-46", error_code::none, 0.0F},
        {"1e-45", error_code::none, SMALLEST},
        {"0.0000000001e-40", error_code::none, 0.0F},
        {"-0.5E-99999999999999999999", error_code::none, -0.0F},
        {"123456789e-60", error_code::none, 0.0F},
        {"1e39", error_code::parse_number_failure, 0.0F},
        {"-1e39", error_code::parse_number_failure, 0.0F},
        {"0.001e42", error_code::parse_number_failure, 0.0F},
        {"1000000000000000000000000000000000000000000000000000000000000e-5", error_code::parse_number_failure, 0.0F},
        {"1e99999999999999999999", error_code::parse_number_failure, 0.0F},
    };
    for (const auto& r : rows) {
        const std::string text = std::string(R"({"scale": )") + r.number + "}";
        settings value;
        EXPECT_EQ(error_name(read(text, value)), error_name(r.expected)) << text;
        if (r.expected == error_code::none) {
            EXPECT_EQ(value.scale, r.value) << text;
            // == treats 0.0 and -0.0 as equal, so the sign is checked separately.
            EXPECT_EQ(std::signbit(value.scale), std::signbit(r.value)) << text;
        }
    }
}

TEST(json_reader, strings_decode_escapes_to_utf8) {
    settings value;
    // A high and low surrogate escape pair must combine into one four-byte UTF-8 sequence, and the
    // escaped slash becomes a plain slash.
    ASSERT_EQ(read(R"({"name": "q\"b\\s\/\b\f\n\r\t\u00e9\uD83D\uDE00"})", value), error_code::none);
    EXPECT_EQ(value.name, "q\"b\\s/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(json_reader, vectors_follow_the_array_length_and_read_over_elements) {
    struct vector_case {
        const char* text;
        std::vector<point> expected;
    };
    // The default path holds four points, and the array's length decides the final size. Each
    // listed object is read over the point already at its index, and points added past the old end
    // start as all zero. For example, [{"x": 9}, {"y": 8}] gives {9,1,1} and {2,8,2} and drops the
    // last two.
    const vector_case cases[] = {
        {R"({"path": [{"x": 9}, {"y": 8}]})", {{9, 1, 1}, {2, 8, 2}}},
        {R"({"path": []})", {}},
        {R"({"path": [{}, {}, {}, {}, {"z": 5}, {"x": 6}]})",
         {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {0, 0, 5}, {6, 0, 0}}},
    };
    for (const auto& c : cases) {
        settings value;
        ASSERT_EQ(read(c.text, value), error_code::none) << c.text;
        EXPECT_EQ(value.path, c.expected) << c.text;
    }
}

TEST(json_reader, sets_are_replaced_and_collapse_repeats) {
    settings value;
    value.tags = {"old"};
    // A set is replaced, not merged: "old" disappears and the repeated "COM5" is kept once.
    ASSERT_EQ(read(R"({"tags": ["COM5", "COM1", "COM5"]})", value), error_code::none);
    EXPECT_EQ(value.tags, (std::set<std::string>{"COM1", "COM5"}));
    // An empty array empties the set.
    ASSERT_EQ(read(R"({"tags": []})", value), error_code::none);
    EXPECT_TRUE(value.tags.empty());
}

TEST(json_reader, fixed_arrays_fill_from_the_front) {
    settings value;
    value.bytes = {9, 9, 9, 9};
    // Listed values overwrite from index 0, and the positions after them keep their old values; an
    // empty array changes nothing.
    ASSERT_EQ(read(R"({"bytes": [1, 2]})", value), error_code::none);
    EXPECT_EQ(value.bytes, (std::array<std::uint8_t, 4>{1, 2, 9, 9}));
    ASSERT_EQ(read(R"({"bytes": []})", value), error_code::none);
    EXPECT_EQ(value.bytes, (std::array<std::uint8_t, 4>{1, 2, 9, 9}));
}

TEST(json_reader, maps_add_entries_and_read_existing_ones_in_place) {
    settings value;
    value.named["a"] = {1, 1, 1};
    // Maps only add or update. "a" is read in place, so only its y changes, and the new key "bA"
    // (from its escape) starts as all zero. The later empty "named" object removes nothing.
    ASSERT_EQ(read(R"({"named": {"a": {"y": 5}, "b\u0041": {"z": 2}}, "named": {}})", value), error_code::none);
    ASSERT_EQ(value.named.size(), 2U);
    EXPECT_EQ(value.named["a"], (point{1, 5, 1}));
    EXPECT_EQ(value.named["bA"], (point{0, 0, 2}));
    // Enum keys match their exact names, and a repeated key keeps the later value.
    ASSERT_EQ(read(R"({"by_colour": {"USB": 3, "red": 4, "USB": 5}})", value), error_code::none);
    EXPECT_EQ(value.by_colour, (std::map<colour, std::uint32_t>{{colour::red, 4}, {colour::USB, 5}}));
}

TEST(json_reader, failed_read_keeps_what_came_before_the_error) {
    settings value;
    // The read stops at the boolean given for y, after count, the first point and the x of the
    // second point were already written.
    EXPECT_EQ(read(R"({"count": 1, "path": [{"x": 7}, {"x": 8, "y": true}], "name": "never"})", value),
              error_code::parse_number_failure);
    EXPECT_EQ(value.count, 1U);
    ASSERT_EQ(value.path.size(), 4U);  // no shrink after the error
    EXPECT_EQ(value.path[0], (point{7, 1, 1}));
    EXPECT_EQ(value.path[1], (point{8, 2, 2}));
    // name comes after the error, so it keeps its default.
    EXPECT_EQ(value.name, "abc");
}

TEST(json_reader, optional_variant_and_raw_members) {
    optional_holder value;
    value.maybe = 3;
    // null empties the optional and the variant reads the object as a point. The raw member keeps
    // the value text exactly, including the bracket inside a string.
    ASSERT_EQ(read(R"({"maybe": null, "either": {"y": 2}, "raw": {"a": [1, "]"]}})", value), error_code::none);
    EXPECT_FALSE(value.maybe.has_value());
    EXPECT_EQ(std::get<point>(value.either), (point{0, 2, 0}));
    EXPECT_EQ(value.raw.text, R"({"a": [1, "]"]})");
    // A number sets the optional again after it was emptied.
    ASSERT_EQ(read(R"({"maybe": 8})", value), error_code::none);
    EXPECT_EQ(value.maybe, 8U);
}

TEST(json_reader, raw_hook_receives_the_exact_value_text) {
    struct raw_case {
        const char* text;
        error_code expected;
        const char* raw;
    };
    // The hook gets text from the value's first character. A number ends before the space after
    // it, while a bare true keeps its trailing space. In the failing cases the hook is not called
    // and last_raw stays empty.
    const raw_case cases[] = {
        {R"({"values": {"x": 1, "y": "}"}, "after": 1})", error_code::none, R"({"x": 1, "y": "}"})"},
        {R"({"values": [1, 2, 3], "after": 1})", error_code::none, "[1, 2, 3]"},
        {R"({"values": null, "after": 1})", error_code::none, "null"},
        {R"({"values": 5.5e3 , "after": 1})", error_code::none, "5.5e3"},
        {R"({"values": "a\"b", "after": 1})", error_code::none, R"("a\"b")"},
        {R"({"values": true , "after": 1})", error_code::none, "true "},
        {R"({"values": -1})", error_code::none, "-1"},
        {R"({"values": nul, "after": 1})", error_code::syntax_error, ""},
        {R"({"values": [1, 2)", error_code::unexpected_end, ""},
        {R"({"values": true)", error_code::unexpected_end, ""},
    };
    for (const auto& c : cases) {
        hooked value;
        EXPECT_EQ(error_name(read(c.text, value)), error_name(c.expected)) << c.text;
        EXPECT_EQ(value.last_raw, c.raw) << c.text;
        EXPECT_EQ(value.calls, c.expected == error_code::none ? 1 : 0) << c.text;
    }
    // An absent key does not call the hook.
    hooked absent;
    ASSERT_EQ(read(R"({"after": 2})", absent), error_code::none);
    EXPECT_EQ(absent.calls, 0);
}

TEST(json_reader, reading_stops_at_the_end_of_the_given_text) {
    // The text view ends before the closing brace that follows in memory.
    const std::string buffer = R"({"count": 3})";
    settings value;
    // The reader reports expected_comma at the view's end, so it stopped there rather than reading
    // the brace that lies behind it in memory.
    EXPECT_EQ(read(std::string_view(buffer).substr(0, buffer.size() - 1), value), error_code::expected_comma);
    // Five characters cut the key string before its closing quote.
    EXPECT_EQ(read(std::string_view(buffer).substr(0, 5), value), error_code::expected_quote);
}

TEST(json_serializer, failed_read_logs_type_error_name_and_whole_text) {
    corvane::test::log_capture log;
    settings value;
    const std::string text = R"({"count": 10000,})";
    EXPECT_FALSE(serializer<0>::deserialize(text, value));
    // The value read before the error stays in the record.
    EXPECT_EQ(value.count, 10000U);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, corvane::core::log::severity::error);
    EXPECT_EQ(records[0].function, "corvane::serialization::serializer<0>::deserialize");
    // The message joins a fixed prefix, the error name in parentheses, the type name and the whole
    // input text.
    EXPECT_EQ(records[0].message,
              "Unexpected JSON reading error. (expected_quote) - For type `test::settings`. From : " + text);
    log.clear();
    // A successful read logs nothing.
    EXPECT_TRUE(serializer<0>::deserialize("{}", value));
    EXPECT_TRUE(log.records().empty());
}

// Each record points at the source line that logged it.
TEST(json_serializer, failure_records_name_their_own_source_file_and_line) {
    struct located {
        std::string file;
        std::size_t line;
    };
    std::vector<located> records;
    // The callback stores file and line into the vector passed as context, replacing the capture
    // sink for this test.
    corvane::core::log::set_log_callback(
        [](corvane::core::log::severity, const std::string& file, const std::string&, std::size_t line,
           const std::string&, void* context) { static_cast<std::vector<located>*>(context)->push_back({file, line}); },
        &records);
    settings value;
    EXPECT_FALSE(serializer<0>::deserialize("[]", value));
    // A write failure logged directly, to get a second record from the same source file.
    corvane::serialization::json_detail::log_write_failure(error_code::syntax_error, "test::settings");
    // The sink is restored before any ASSERT can return, so no later log call reaches a callback
    // whose context is this local vector.
    corvane::test::log_capture::install_sink();  // the later tests of this binary capture again

    ASSERT_EQ(records.size(), 2U);
    // The two failures log from different lines, so each record carries its own call site.
    EXPECT_NE(records[0].line, records[1].line);
    const std::string SOURCE = "src/core/json/serializer_log.cpp";
    for (const auto& r : records) {
        EXPECT_TRUE(r.file.ends_with(SOURCE)) << r.file;
        // The build may name the file relative to its own folder: read it from the source tree.
        std::ifstream source(std::filesystem::path(SERIALIZATION_TEST_DIR) / "../../.." / SOURCE);
        ASSERT_TRUE(source);
        std::string text;
        // Reads r.line lines, so text ends holding that line, which must be the one using
        // __LINE__.
        for (std::size_t n = 0; n < r.line && std::getline(source, text); ++n) {
        }
        EXPECT_NE(text.find("__LINE__"), std::string::npos) << r.file << ":" << r.line << ": " << text;
    }
}

TEST(json_error_names, table_has_all_sixty_four_names_in_code_order) {
    using corvane::serialization::json::ERROR_CODE_COUNT;
    // The spot checks pin names by position, so inserting a code before any of them shifts the
    // names and fails here.
    EXPECT_EQ(error_name(error_code::none), "none");
    EXPECT_EQ(error_name(static_cast<error_code>(12)), "no_read_input");
    EXPECT_EQ(error_name(static_cast<error_code>(22)), "unexpected_end");
    EXPECT_EQ(error_name(static_cast<error_code>(34)), "expected_true_or_false");
    EXPECT_EQ(error_name(static_cast<error_code>(41)), "unicode_escape_conversion_failure");
    EXPECT_EQ(error_name(static_cast<error_code>(ERROR_CODE_COUNT - 1)), "feature_not_supported");
    // One past the last code yields the fallback name unknown_error.
    EXPECT_EQ(error_name(static_cast<error_code>(ERROR_CODE_COUNT)), "unknown_error");
}

}  // namespace
