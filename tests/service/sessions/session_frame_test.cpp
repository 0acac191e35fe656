/*
 * Checks the free functions that carry a Vantor arm's cursor values and a grip's orientation
 * between device axes and a client's frame, and back. Outgoing positions take the cursor offset
 * when the origin is the workspace centre, then the transform if it is on, then the basis if it is
 * on. Velocities skip the offset and the transform's position, and commands undo the same chain.
 * Every arm case runs through all four mappings, so each outgoing value must also round-trip.
 * Transform storage and the text used in log lines are checked last.
 */
#include "service/manager/session_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace corvane::service {
namespace {

using config::coordinate_origin;

// Parses a permutation such as "-XYZ", where a leading minus negates that axis, into a converter
// the cases can compare against.
core::basis_converter basis_of(const std::string& text) {
    core::basis_converter basis;
    basis.permutation_from_string(text);
    return basis;
}

// Builds a unit quaternion w first; for 90 degrees, half is 45 degrees, so w and z are both about
// 0.7071.
core::quaternion about_z(float degrees) {
    const float half = glm::radians(degrees) / 2.0F;
    return core::quaternion(std::cos(half), 0.0F, 0.0F, std::sin(half));
}

// Sets every workspace field the frame mappings read, so each case states its switches, basis,
// origin, offset and transform in one call.
config::vantor_workspace_config arm_workspace(bool basis_on, const std::string& basis, coordinate_origin origin,
                                              core::vec3 offset, bool transform_on, core::math::transform t) {
    config::vantor_workspace_config w;
    w.basis_converter_enabled = basis_on;
    w.basis = basis_of(basis);
    w.coordinate_origin = origin;
    w.cursor_offset = offset;
    w.transform_enabled = transform_on;
    w.transform = t;
    return w;
}

// Compares each component within 1e-5 and tags a failure with the case name, since many cases
// share this one call site.
void expect_near(const core::vec3& actual, const core::vec3& expected, const std::string& name) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5F) << name;
    EXPECT_NEAR(actual.y, expected.y, 1e-5F) << name;
    EXPECT_NEAR(actual.z, expected.z, 1e-5F) << name;
}

struct arm_case {
    const char* name;
    config::vantor_workspace_config workspace;
    core::vec3 device_position;
    core::vec3 frame_position;  // what the client sees
    core::vec3 device_velocity;
    core::vec3 frame_velocity;
};

TEST(session_frame, arm_positions_and_velocities_map_into_the_frame_and_back) {
    // Uniform scale 2 at the origin with no rotation, so only the scale acts on a value.
    const core::math::transform scale2({0.0F, 0.0F, 0.0F}, core::quaternion(1, 0, 0, 0), {2.0F, 2.0F, 2.0F});
    // A quarter turn about z, then a shift of (1,0,0): device (1,0,0) turns to (0,1,0) and lands
    // at (1,1,0), while velocity (1,0,0) only turns to (0,1,0).
    const core::math::transform moved({1.0F, 0.0F, 0.0F}, about_z(90.0F), {1.0F, 1.0F, 1.0F});
    const core::math::transform identity;
    // In the last case, (1,0,0) plus offset (1,0,0) is (2,0,0), scale 2 gives (4,0,0) and -X gives
    // (-4,0,0); velocity skips the offset, giving (2,0,0) and then (-2,0,0).
    const arm_case cases[] = {
        {"switches off and origin at the base leave device values",
         arm_workspace(false, "-YXZ", coordinate_origin::device_base, {9, 9, 9}, false, scale2),
         {0.1F, 0.2F, 0.3F}, {0.1F, 0.2F, 0.3F}, {1, 2, 3}, {1, 2, 3}},
        {"workspace centre adds the offset to positions only",
         arm_workspace(false, "XYZ", coordinate_origin::workspace_center, {0, 0, 0.1F}, false, identity),
         {0.1F, 0.2F, 0.3F}, {0.1F, 0.2F, 0.4F}, {1, 2, 3}, {1, 2, 3}},
        {"device base ignores the stored offset",
         arm_workspace(false, "XYZ", coordinate_origin::device_base, {0, 0, 0.1F}, false, identity),
         {0.1F, 0.2F, 0.3F}, {0.1F, 0.2F, 0.3F}, {1, 2, 3}, {1, 2, 3}},
        {"basis negating X", arm_workspace(true, "-XYZ", coordinate_origin::device_base, {}, false, identity),
         {0.1F, 0.2F, 0.3F}, {-0.1F, 0.2F, 0.3F}, {1, 2, 3}, {-1, 2, 3}},
        {"basis permuting the axes", arm_workspace(true, "ZXY", coordinate_origin::device_base, {}, false, identity),
         {1, 2, 3}, basis_of("ZXY").to_basis(core::vec3{1, 2, 3}), {4, 5, 6},
         basis_of("ZXY").to_basis(core::vec3{4, 5, 6})},
        {"transform scale doubles", arm_workspace(false, "XYZ", coordinate_origin::device_base, {}, true, scale2),
         {0.1F, 0.2F, 0.3F}, {0.2F, 0.4F, 0.6F}, {1, 2, 3}, {2, 4, 6}},
        {"transform rotation and position; velocity not moved",
         arm_workspace(false, "XYZ", coordinate_origin::device_base, {}, true, moved), {1, 0, 0}, {1, 1, 0},
         {1, 0, 0}, {0, 1, 0}},
        {"offset, then transform, then basis",
         arm_workspace(true, "-XYZ", coordinate_origin::workspace_center, {1, 0, 0}, true, scale2), {1, 0, 0},
         {-4, 0, 0}, {1, 0, 0}, {-2, 0, 0}},
    };
    // Each inverse is fed the expected frame value, so it must return the device value the case
    // started from.
    for (const auto& c : cases) {
        expect_near(cursor_position_to_frame(c.workspace, c.device_position), c.frame_position, c.name);
        expect_near(cursor_velocity_to_frame(c.workspace, c.device_velocity), c.frame_velocity, c.name);
        // A client that commands the position it was shown sends the arm to where it is.
        expect_near(cursor_position_from_frame(c.workspace, c.frame_position), c.device_position, c.name);
        // The force direction mapping is the inverse of the velocity mapping.
        expect_near(cursor_force_from_frame(c.workspace, c.frame_velocity), c.device_velocity, c.name);
    }
}

// This transform has a position of 0.5, so the inverse subtracts it from positions before dividing
// by the scale.
TEST(session_frame, commands_leave_the_frame_as_the_examples_say) {
    const core::math::transform scale2({0.5F, 0.0F, 0.0F}, core::quaternion(1, 0, 0, 0), {2.0F, 2.0F, 2.0F});
    struct command_case {
        const char* name;
        config::vantor_workspace_config workspace;
        core::vec3 position_in;
        core::vec3 position_out;
        core::vec3 force_in;
        core::vec3 force_out;
    };
    // In the last case, position 1.5 minus 0.5 is 1.0, halved to 0.5; force 1 is only halved,
    // since forces take neither position nor offset.
    const command_case cases[] = {
        {"origin at the centre subtracts the offset from positions, not forces",
         arm_workspace(false, "XYZ", coordinate_origin::workspace_center, {0.1F, 0, 0}, false, {}),
         {0.2F, 0, 0}, {0.1F, 0, 0}, {1, 0, 0}, {1, 0, 0}},
        {"basis negating X turns forces", arm_workspace(true, "-XYZ", coordinate_origin::device_base, {}, false, {}),
         {0.2F, 0, 0}, {-0.2F, 0, 0}, {1, 0, 0}, {-1, 0, 0}},
        {"scale 2 halves positions relative to the transform position and halves forces",
         arm_workspace(false, "XYZ", coordinate_origin::device_base, {}, true, scale2), {1.5F, 0, 0}, {0.5F, 0, 0},
         {1, 0, 0}, {0.5F, 0, 0}},
    };
    for (const auto& c : cases) {
        expect_near(cursor_position_from_frame(c.workspace, c.position_in), c.position_out, c.name);
        expect_near(cursor_force_from_frame(c.workspace, c.force_in), c.force_out, c.name);
    }
}

// A default grip workspace leaves the orientation untouched; with the transform on, its 90-degree
// turn composes with the 30-degree device turn to give 120 degrees.
TEST(session_frame, handle_orientation_takes_the_transform_rotation_on_the_left_then_the_basis) {
    config::zelvo_grip_workspace_config w;
    const core::quaternion device = about_z(30.0F);
    EXPECT_TRUE(core::math::approx_equal(orientation_to_frame(w, device), device, 1e-6F));

    w.transform_enabled = true;
    w.transform = core::math::transform({5, 5, 5}, about_z(90.0F), {3, 3, 3});
    EXPECT_TRUE(core::math::approx_equal(orientation_to_frame(w, device), about_z(120.0F), 1e-5F))
        << "position and scale of the transform must not matter";

    // With the basis on, the expected value is the 120-degree result passed through the basis, so
    // the basis acts after the transform.
    w.basis_converter_enabled = true;
    w.basis = basis_of("-XYZ");
    EXPECT_TRUE(core::math::approx_equal(orientation_to_frame(w, device), w.basis.to_basis(about_z(120.0F)), 1e-5F));
}

// With basis YXZ on, x and y of the sent position swap, (1,2,3) becoming (2,1,3); with the switch
// off it is kept, and converting the stored value back yields (1,2,3) again.
TEST(session_frame, a_client_transform_is_stored_out_of_the_basis_in_force) {
    const auto swap_xy = basis_of("YXZ");
    const core::math::transform sent({1, 2, 3}, core::quaternion(1, 0, 0, 0), {1, 1, 1});
    const auto stored = transform_from_frame(true, swap_xy, sent);
    expect_near(stored.position, {2, 1, 3}, "converted with the basis");
    expect_near(transform_from_frame(false, swap_xy, sent).position, {1, 2, 3}, "basis off: unchanged");
    expect_near(transform_to_frame(true, swap_xy, stored).position, {1, 2, 3}, "and shown back as sent");
}

// Floats print with three decimals, so 0.0004 shows as 0.000; quaternions print x, y, z and then
// w; an origin value outside the enum prints an empty string.
TEST(session_frame, log_texts_have_three_decimals_and_names) {
    struct text_case {
        std::string actual;
        std::string expected;
    };
    const text_case cases[] = {
        {log_text(core::vec3{1, -0.5F, 0.0004F}), "vec3(1.000, -0.500, 0.000)"},
        {log_text(core::quaternion(1, 0, 0, 0)), "quat(0.000, 0.000, 0.000, 1.000)"},
        {log_text(basis_of("-XZY")), "basis(permutation=\"-XZY\")"},
        {log_text(core::math::transform{}),
         "transform(pos=vec3(0.000, 0.000, 0.000), rot=quat(0.000, 0.000, 0.000, 1.000), scale=vec3(1.000, 1.000, "
         "1.000))"},
        {log_text(coordinate_origin::workspace_center), "workspace_center"},
        {log_text(coordinate_origin::device_base), "device_base"},
        {log_text(static_cast<coordinate_origin>(7)), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

}  // namespace
}  // namespace corvane::service
