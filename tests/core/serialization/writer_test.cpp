/*
 * Pins down the JSON writer's output: float and double formatting, string escaping, compact and
 * pretty layouts, enums, optionals, variants, raw and computed entries, and the failure path that
 * logs the type name. Numbers go through two helpers that format into a fixed buffer. Strings are
 * compared against a byte-by-byte reference escaper. Records come from the shared test records, so
 * their default member values appear in the expected text. Pretty output nests by three spaces and
 * keeps empty containers on their member's line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json/number_format.hpp"
#include "core/json_serializer.hpp"
#include "support/log_capture.hpp"
#include "test_records.hpp"

namespace {

using corvane::serialization::serializer;
using corvane::serialization::json::layout;
using namespace corvane::test;

// The string is built from buf and the formatter's result, which marks how much of buf was
// written.
std::string float_text(float value) {
    char buf[corvane::serialization::json::NUMBER_BUFFER_SIZE];
    return {buf, corvane::serialization::json::format_float(buf, value)};
}

std::string double_text(double value) {
    char buf[corvane::serialization::json::NUMBER_BUFFER_SIZE];
    return {buf, corvane::serialization::json::format_double(buf, value)};
}

struct float_case {
    float value;
    const char* text;
};

// Each float is written with the shortest digits that read back to the same value. The decimal
// point position picks the form: plain for 123456790 and 0.000001, exponent with at least one
// fraction digit for 1.0E9 and 1.0E-7. Whole values have no fraction, -0 keeps its sign, and NaN
// and both infinities become null.
TEST(json_number_format, floats_take_shortest_digits_placed_by_point_position) {
    const float_case cases[] = {
        {1.0F, "1"},
        {0.022F, "0.022"},
        {-0.2F, "-0.2"},
        {1.0e9F, "1.0E9"},
        {123456789.0F, "123456790"},
        {1.0e-7F, "1.0E-7"},
        {5000.0F, "5000"},
        {0.000001F, "0.000001"},
        {0.00001F, "0.00001"},
        {2.5e10F, "2.5E10"},
        {12.5e9F, "1.25E10"},
        {3.0e12F, "3.0E12"},
        {100.0F, "100"},
        {-3.0F, "-3"},
        {16777215.0F, "16777215"},  // the largest whole float with every neighbour whole too
        {16777216.0F, "16777216"},
        {33554430.0F, "33554430"},
        {1.5F, "1.5"},
        {0.25F, "0.25"},
        {0.0F, "0"},
        {-0.0F, "-0"},
        {999999999.0F, "1.0E9"},  // rounds to 1e9 as a float
        {123456.78F, "123456.78"},
        {-1.0e-7F, "-1.0E-7"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::max(), "3.4028235E38"},
        {std::numeric_limits<float>::denorm_min(), "1.0E-45"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_text(c.value), c.text) << "value " << c.value;
    }
}

TEST(json_number_format, every_written_float_reads_back_bit_for_bit) {
    // Walk a spread of bit patterns across the whole finite range.
    for (std::uint32_t bits = 1; bits < 0x7F800000U; bits += 0x00123457U) {
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        const auto text = float_text(value);
        float back = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(result.ec, std::errc{}) << text;
        EXPECT_EQ(back, value) << text;
    }
}

// Integral doubles print with no fraction, up to at least 2^53 (9007199254740992), while 1e22
// switches to exponent form.
TEST(json_number_format, doubles_drop_integral_fractions) {
    EXPECT_EQ(double_text(1.0), "1");
    // 0.3F widened to double needs 17 significant digits to read back exactly.
    EXPECT_EQ(double_text(static_cast<double>(0.3F)), "0.30000001192092896");
    EXPECT_EQ(double_text(1.0e15), "1000000000000000");
    EXPECT_EQ(double_text(9007199254740991.0), "9007199254740991");
    EXPECT_EQ(double_text(9007199254740992.0), "9007199254740992");
    EXPECT_EQ(double_text(-4294967295.0), "-4294967295");
    EXPECT_EQ(double_text(1.0e22), "1.0E22");
    EXPECT_EQ(double_text(std::nan("")), "null");
}

// Byte by byte, as the writer's contract reads.
std::string escaped_reference(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // The byte is compared as unsigned so that bytes from 0x80 are not taken as negative,
        // which would put them below 0x20 and escape them.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            const char* named = byte == '\b'   ? "\\b"
                                : byte == '\f' ? "\\f"
                                : byte == '\n' ? "\\n"
                                : byte == '\r' ? "\\r"
                                : byte == '\t' ? "\\t"
                                               : nullptr;
            out += named ? std::string(named) : fmt::format("\\u{:04x}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

TEST(json_writer, long_strings_escape_a_byte_at_any_position) {
    // Bytes on both sides of each class edge, placed at every offset of strings longer than a block.
    const char bytes[] = {'"', '\\', '\x00', '\x1f', ' ', '!', '#', '[', ']', '\x7f', '\x80', '\xff', '\n'};
    // Lengths 7, 8, 9, 16 and 23 place the odd byte before, on and after the 8- and 16-byte
    // boundaries.
    for (const std::size_t length : {7U, 8U, 9U, 16U, 23U}) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char byte : bytes) {
                std::string text(length, 'a');
                text[at] = byte;
                std::string out;
                ASSERT_TRUE(serializer<0>::serialize(text, out));
                // int(byte) prints the byte as a number; it is negative for bytes from 0x80 where
                // char is signed.
                EXPECT_EQ(out, escaped_reference(text)) << "length " << length << " at " << at << " byte " << int(byte);
            }
        }
    }
}

TEST(json_writer, strings_escape_quote_backslash_and_control_bytes) {
    struct string_case {
        std::string value;
        const char* text;
    };
    // Slash is not escaped, multi-byte UTF-8 passes through unchanged, and the empty string is
    // written as two quotes.
    const string_case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"/ stays", R"("/ stays")"},
        {"P\xC3\xA9riph\xC3\xA9rique", "\"P\xC3\xA9riph\xC3\xA9rique\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(serializer<0>::serialize(c.value, out));
        EXPECT_EQ(out, c.text);
    }
}

TEST(json_writer, compact_form_has_no_whitespace) {
    settings value;
    // The set drops the duplicate "a" and orders the tags, so they are written as ["a","b"].
    value.tags = {"b", "a", "a"};
    value.named["k\"ey"] = {1, 2, 3};
    value.by_colour[colour::USB] = 4;
    value.by_colour[static_cast<colour>(9)] = 5;
    // The earlier content of out is replaced, not appended to.
    std::string out = "old content";
    ASSERT_TRUE(serializer<0>::serialize(value, out));
    // Record members are written in registration order, not sorted. Map entries follow map order,
    // which for colour keys puts USB (2) before 9. The quote inside the key is escaped like any
    // string.
    EXPECT_EQ(out, R"({"enabled":true,"count":7,"offset":-3,"level":9,"scale":1.5,"name":"abc","tint":"green",)"
                   R"("origin":{"x":1,"y":2,"z":3},"path":[{"x":1,"y":1,"z":1},{"x":2,"y":2,"z":2},)"
                   R"({"x":3,"y":3,"z":3},{"x":4,"y":4,"z":4}],"tags":["a","b"],"bytes":[0,0,0,0],)"
                   R"("named":{"k\"ey":{"x":1,"y":2,"z":3}},"by_colour":{"USB":4,"9":5}})");
}

TEST(json_writer, pretty_form_nests_by_three_spaces) {
    // An object at level 0 holding one nested record is seven lines.
    const std::map<std::string, point> value{{"cursor_offset", {0.022F, 0.14F, -0.2F}}};
    std::string out;
    ASSERT_TRUE(serializer<0>::serialize<layout::pretty>(value, out));
    // Each float prints with its shortest digits, so 0.14F appears as 0.14 rather than its widened
    // double value.
    EXPECT_EQ(out,
              "{\n"
              "   \"cursor_offset\": {\n"
              "      \"x\": 0.022,\n"
              "      \"y\": 0.14,\n"
              "      \"z\": -0.2\n"
              "   }\n"
              "}");
}

TEST(json_writer, pretty_arrays_one_element_per_line_and_empty_in_place) {
    struct case_ {
        std::vector<std::uint32_t> values;
        const char* pretty;
        const char* compact;
    };
    const case_ cases[] = {
        {{}, "[]", "[]"},
        {{5}, "[\n   5\n]", "[5]"},
        {{1, 2}, "[\n   1,\n   2\n]", "[1,2]"},
    };
    for (const auto& c : cases) {
        std::string pretty;
        std::string compact;
        // Each case checks both layouts: pretty puts one element per line, three spaces in, with
        // no trailing comma, while an empty array stays [] in both.
        ASSERT_TRUE(serializer<0>::serialize<layout::pretty>(c.values, pretty));
        ASSERT_TRUE(serializer<0>::serialize(c.values, compact));
        EXPECT_EQ(pretty, c.pretty);
        EXPECT_EQ(compact, c.compact);
    }
    settings value;
    value.path.clear();
    std::string out;
    ASSERT_TRUE(serializer<0>::serialize<layout::pretty>(value, out));
    // Inside a pretty record, empty containers stay as [] or {} on their member's line, and the
    // last member has no trailing comma.
    EXPECT_NE(out.find("\n   \"path\": [],\n   \"tags\": [],\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n   \"named\": {},\n   \"by_colour\": {}\n}"), std::string::npos) << out;
}

TEST(json_writer, enum_without_name_is_a_bare_number) {
    std::string out;
    // 7 and -1 have no registered name, so they are written as numbers; a named value is written
    // as a quoted string.
    ASSERT_TRUE(serializer<0>::serialize(static_cast<colour>(7), out));
    EXPECT_EQ(out, "7");
    ASSERT_TRUE(serializer<0>::serialize(static_cast<colour>(-1), out));
    EXPECT_EQ(out, "-1");
    ASSERT_TRUE(serializer<0>::serialize(colour::USB, out));
    EXPECT_EQ(out, "\"USB\"");
}

TEST(json_writer, optional_variant_and_raw_members) {
    optional_holder value;
    std::string out;
    ASSERT_TRUE(serializer<0>::serialize(value, out));
    // An empty optional and an empty raw both write null; the variant writes whichever alternative
    // it holds.
    EXPECT_EQ(out, R"({"maybe":null,"either":{"x":0,"y":0,"z":0},"raw":null})");
    value.maybe = 4;
    value.either = std::string("text");
    // The raw text, spaces included, is copied into the output as is.
    value.raw.text = R"([1, {"a":2}])";
    ASSERT_TRUE(serializer<0>::serialize(value, out));
    EXPECT_EQ(out, R"({"maybe":4,"either":"text","raw":[1, {"a":2}]})");
}

TEST(json_writer, computed_entries_are_written_and_skipped_when_read) {
    notice value{"a\tb"};
    std::string out;
    ASSERT_TRUE(serializer<0>::serialize(value, out));
    EXPECT_EQ(out, R"({"name":"device-connected","tint":"USB","message":"a\tb"})");
    notice back;
    // Computed keys are skipped on read even when they hold an object or a number of another type,
    // so only message is set.
    ASSERT_TRUE(serializer<0>::deserialize(R"({"name": {"x": [1]}, "tint": 5, "message": "m"})", back));
    EXPECT_EQ(back.message, "m");
}

TEST(json_writer, failed_write_leaves_braces_and_logs_the_type) {
    // A read-only hook entry has nothing to write: the record cannot be written.
    corvane::test::log_capture log;
    hooked value;
    std::string out = "previous";
    // Writing fails, and out holds "{}" rather than its earlier text. One error record names the
    // serializer function, the error code and the type.
    EXPECT_FALSE(serializer<0>::serialize(value, out));
    EXPECT_EQ(out, "{}");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, corvane::core::log::severity::error);
    EXPECT_EQ(records[0].function, "corvane::serialization::serializer<0>::serialize");
    // The type appears as test::hooked, without its leading namespace.
    EXPECT_EQ(records[0].message, "Unexpected JSON writing error. (feature_not_supported) - For type `test::hooked`");

    std::string pretty = "previous";
    // The pretty layout fails the same way and leaves the same text.
    EXPECT_FALSE(serializer<0>::serialize<layout::pretty>(value, pretty));
    EXPECT_EQ(pretty, "{}");
}

}  // namespace
