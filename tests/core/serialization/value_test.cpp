/*
 * Checks the dynamic JSON value type: building objects by key, writing them with sorted keys and
 * numbers as doubles, reading arbitrary JSON back unchanged in meaning, and the error codes
 * reported for malformed or too deeply nested input.
 */
#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/json_serializer.hpp"

namespace {

using corvane::serialization::serializer;
using corvane::serialization::json::error_code;
using corvane::serialization::json::error_name;
using corvane::serialization::json::layout;
using corvane::serialization::json::read;
using corvane::serialization::json::value;

TEST(json_value, objects_write_keys_in_byte_order_and_numbers_as_doubles) {
    value status;
    status["serial_enable"] = true;
    status["force_scale"] = 0.3F;
    status["empty"] = value::object{};
    status["list"] = value::array{1, "two", nullptr, 2.5};
    std::string out;
    ASSERT_TRUE(serializer<0>::serialize(status, out));
    // Keys are written in byte order, not insertion order. 0.3F is widened to double before
    // formatting, which is where the long digit string comes from.
    EXPECT_EQ(out, R"({"empty":{},"force_scale":0.30000001192092896,"list":[1,"two",null,2.5],"serial_enable":true})");
    ASSERT_TRUE(serializer<0>::serialize<layout::pretty>(value(value::array{}), out));
    EXPECT_EQ(out, "[]");
}

TEST(json_value, reads_any_json_and_writes_it_back) {
    const std::string text = R"({"b": [true, false, null, -1.5e3, "x\ny"], "a": {"z": {}}})";
    value v;
    ASSERT_EQ(read(text, v), error_code::none);
    std::string out;
    ASSERT_TRUE(serializer<0>::serialize(v, out));
    // The keys are reordered and the spaces dropped. -1.5e3 is written as -1500 because its
    // fraction is integral.
    EXPECT_EQ(out, R"({"a":{"z":{}},"b":[true,false,null,-1500,"x\ny"]})");
}

TEST(json_value, malformed_or_too_deep_input_fails) {
    struct value_case {
        std::string text;
        error_code expected;
    };
    // 300 open brackets exceed the nesting limit while 200 balanced pairs are accepted, so the
    // limit lies between those depths.
    const value_case cases[] = {
        {"nul", error_code::syntax_error},
        {"[1,]", error_code::parse_number_failure},
        {"{\"a\" 1}", error_code::expected_colon},
        {"[1 2]", error_code::expected_bracket},
        {std::string(300, '['), error_code::exceeded_max_recursive_depth},
        {std::string(200, '[') + std::string(200, ']'), error_code::none},
    };
    for (const auto& c : cases) {
        value v;
        // Comparing names rather than raw codes makes a failure print readable names; the message
        // shows at most the first 20 characters of the input.
        EXPECT_EQ(error_name(read(c.text, v)), error_name(c.expected)) << c.text.substr(0, 20);
    }
}

}  // namespace
