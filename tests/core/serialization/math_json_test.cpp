/*
 * Pins the JSON forms of math types (vectors, quaternions, transforms, basis converters) and of
 * the coordinate_origin enum. It then reads workspace configs to check which error each malformed
 * value yields. Written keys follow a fixed order, and reads change only the keys present, leaving
 * the rest of a value as it was. A basis permutation is stored through the converter, which logs
 * and falls back on its own rather than failing the read. An origin without a name is written as a
 * number that the reader will not accept.
 */
#include <gtest/gtest.h>

#include "core/config/coordinate_origin.hpp"
#include "core/config/engine_config.hpp"
#include "core/json/codec.hpp"
#include "core/json_serializer.hpp"
#include "core/math_json.hpp"
#include "support/log_capture.hpp"

namespace {

using corvane::core::basis_converter;
using corvane::core::quaternion;
using corvane::core::vec3;
using corvane::core::math::transform;
using corvane::serialization::serializer;
using corvane::serialization::json::error_code;
using corvane::serialization::json::error_name;
using corvane::serialization::json::layout;
using corvane::serialization::json::read;
using corvane::service::config::coordinate_origin;
using corvane::service::config::vantor_workspace_config;

template <class T>
std::string compact(const T& value) {
    std::string out;
    EXPECT_TRUE(serializer<0>::serialize(value, out));
    return out;
}

TEST(math_json, written_forms_keep_key_order) {
    EXPECT_EQ(compact(vec3{0.022F, 0.14F, -0.2F}), R"({"x":0.022,"y":0.14,"z":-0.2})");
    // The constructor takes w first, yet the written order is x, y, z, w.
    EXPECT_EQ(compact(quaternion(1.0F, 0.0F, 0.0F, 0.0F)), R"({"x":0,"y":0,"z":0,"w":1})");
    EXPECT_EQ(compact(transform{}), R"({"position":{"x":0,"y":0,"z":0},"rotation":{"x":0,"y":0,"z":0,"w":1},)"
                                    R"("scale":{"x":1,"y":1,"z":1}})");
    // The converter writes its permutation as one string; the second case shows sign prefixes
    // inside it.
    EXPECT_EQ(compact(basis_converter{}), R"({"permutation":"XYZ"})");
    EXPECT_EQ(compact(basis_converter({4, 0, 5})), R"({"permutation":"-YX-Z"})");
    EXPECT_EQ(compact(coordinate_origin::workspace_center), R"("workspace_center")");
    // An enum value with no name is written as its bare number.
    EXPECT_EQ(compact(static_cast<coordinate_origin>(7)), "7");
}

TEST(math_json, identity_quaternion_pretty_is_six_lines) {
    std::string out;
    ASSERT_TRUE(serializer<0>::serialize<layout::pretty>(quaternion(1.0F, 0.0F, 0.0F, 0.0F), out));
    // Three-space indent, one key per line, and no newline after the closing brace.
    EXPECT_EQ(out, "{\n   \"x\": 0,\n   \"y\": 0,\n   \"z\": 0,\n   \"w\": 1\n}");
}

TEST(math_json, partial_objects_change_only_their_keys) {
    vec3 v{0.022F, 0.14F, -0.2F};
    // Only x changes; y and z keep the values set above.
    ASSERT_EQ(read(R"({"x": 1})", v), error_code::none);
    EXPECT_EQ(v, (vec3{1.0F, 0.14F, -0.2F}));

    quaternion q(1.0F, 0.0F, 0.0F, 0.0F);
    ASSERT_EQ(read(R"({"w": 2})", q), error_code::none);
    EXPECT_EQ(q.w, 2.0F);  // stored as read, not normalised
    EXPECT_EQ(q.x, 0.0F);

    transform t;
    // Nested objects are read the same way: only the named scale and rotation keys change, and
    // position is untouched.
    ASSERT_EQ(read(R"({"scale": {"x": 2}, "rotation": {"x": 3}})", t), error_code::none);
    EXPECT_EQ(t.scale, (vec3{2.0F, 1.0F, 1.0F}));
    EXPECT_EQ(t.position, (vec3{0.0F, 0.0F, 0.0F}));
    EXPECT_EQ(t.rotation.x, 3.0F);
    EXPECT_EQ(t.rotation.w, 1.0F);
}

TEST(math_json, workspace_readers_fail_with_their_errors) {
    struct workspace_case {
        const char* text;
        error_code expected;
    };
    // Enum names match exactly, so a case change, a partial name, a trailing space and the empty
    // string all give unexpected_enum. A non-string gives expected_quote before any name lookup.
    // basis must be an object holding a string permutation, and an empty basis object keeps the
    // default.
    const workspace_case cases[] = {
        {R"({"coordinate_origin": "workspace_center"})", error_code::none},
        {R"({"coordinate_origin": "Device_Base"})", error_code::unexpected_enum},
        {R"({"coordinate_origin": "device"})", error_code::unexpected_enum},
        {R"({"coordinate_origin": "workspace_center "})", error_code::unexpected_enum},
        {R"({"coordinate_origin": ""})", error_code::unexpected_enum},
        {R"({"coordinate_origin": 1})", error_code::expected_quote},
        {R"({"basis": "XYZ"})", error_code::expected_brace},
        {R"({"basis": {"permutation": 3}})", error_code::expected_quote},
        {R"({"basis": {"permutation": "-Z\u0059X"}})", error_code::none},
        {R"({"basis": {}})", error_code::none},
        {R"({"transform": {"rotation": []}})", error_code::expected_brace},
    };
    for (const auto& c : cases) {
        vantor_workspace_config workspace;
        EXPECT_EQ(error_name(read(c.text, workspace)), error_name(c.expected)) << c.text;
    }
}

TEST(math_json, permutation_text_goes_through_the_converter) {
    vantor_workspace_config workspace;
    ASSERT_EQ(read(R"({"basis": {"permutation": "-Z\u0059X"}, "coordinate_origin": "workspace_center"})", workspace),
              error_code::none);
    EXPECT_EQ(workspace.basis.permutation_to_string(), "-ZYX");
    EXPECT_EQ(workspace.coordinate_origin, coordinate_origin::workspace_center);

    // A bad permutation is the converter's business: logged, default basis, read goes on.
    corvane::test::log_capture log;
    ASSERT_EQ(read(R"({"basis": {"permutation": "ABC"}, "transform_enabled": true})", workspace), error_code::none);
    EXPECT_EQ(workspace.basis.permutation_to_string(), "XYZ");
    EXPECT_TRUE(workspace.transform_enabled);
    EXPECT_EQ(log.records().size(), 1U);
}

TEST(math_json, unnamed_origin_is_written_as_number_and_not_read_back) {
    vantor_workspace_config workspace;
    // 7 has no name in the enum, as the written-form test shows.
    workspace.coordinate_origin = static_cast<coordinate_origin>(7);
    const auto text = compact(workspace);
    EXPECT_NE(text.find(R"("coordinate_origin":7,)"), std::string::npos) << text;
    vantor_workspace_config back;
    // The reader accepts only names for this enum, so the number written above cannot be read back
    // and the read fails at it.
    EXPECT_EQ(read(text, back), error_code::expected_quote);
}

}  // namespace
