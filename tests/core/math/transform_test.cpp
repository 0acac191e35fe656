/*
 * Tests check the math types' memory layout, transform's identity default, the
 * scale-rotate-translate order of the apply functions and their inverses, rotation normalisation
 * on construction, and approx_equal's tolerance rules. expect_vec compares vectors within 1e-5 and
 * prints both of them on failure.
 */
#include "core/math/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::core::math {
namespace {

void expect_vec(const vec3& actual, const vec3& expected) {
    EXPECT_TRUE(approx_equal(actual, expected, 1e-5f))
        << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") vs (" << expected.x << ", " << expected.y
        << ", " << expected.z << ")";
}

TEST(math_types, memory_layout_and_construction_order) {
    // The constructor takes w first, yet memory holds x, y, z and then w.
    const quaternion q(4.0f, 1.0f, 2.0f, 3.0f);  // w first
    const float* raw = &q.x;
    EXPECT_EQ(raw[0], 1.0f);
    EXPECT_EQ(raw[1], 2.0f);
    EXPECT_EQ(raw[2], 3.0f);
    EXPECT_EQ(raw[3], 4.0f);
    const quaternion zero{};
    EXPECT_EQ(zero.w, 0.0f);
    EXPECT_EQ(to_vec3({1.0f, 2.0f, 3.0f}), vec3(1.0f, 2.0f, 3.0f));
}

// Zero position, identity rotation and unit scale, so each apply and unapply returns its input
// exactly.
TEST(math_types, default_transform_is_identity) {
    const transform t;
    EXPECT_EQ(t.position, vec3(0.0f));
    EXPECT_EQ(t.rotation, quaternion(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(t.scale, vec3(1.0f));
    const vec3 p(1.5f, -2.0f, 3.25f);
    EXPECT_EQ(t.apply_to_point(p), p);
    EXPECT_EQ(t.apply_to_vector(p), p);
    EXPECT_EQ(t.unapply_to_point(p), p);
}

// Points are scaled, then translated: 1 * 2 + (1, 2, 3) gives (3, 4, 5). Vectors skip the
// translation, and apply_rotation uses the rotation alone, so under identity it leaves (1, 1, 1)
// as is.
TEST(math_types, translate_and_scale) {
    const transform t(vec3(1.0f, 2.0f, 3.0f), quaternion(1.0f, 0.0f, 0.0f, 0.0f), vec3(2.0f));
    expect_vec(t.apply_to_point(vec3(1.0f)), vec3(3.0f, 4.0f, 5.0f));
    expect_vec(t.unapply_to_point(vec3(3.0f, 4.0f, 5.0f)), vec3(1.0f));
    expect_vec(t.apply_to_vector(vec3(1.0f)), vec3(2.0f));
    expect_vec(t.unapply_to_vector(vec3(2.0f)), vec3(1.0f));
    expect_vec(t.apply_rotation(vec3(1.0f)), vec3(1.0f));
}

// Scale comes before rotation: (1, 0, 0) scaled by (2, 3, 4) is (2, 0, 0), which the rotation
// turns into (0, 2, 0). Rotating first would have picked up the y scale and given (0, 3, 0).
// Adding the position then gives (10, 2, 0).
TEST(math_types, rotation_is_applied_after_scale_and_undone_by_the_conjugate) {
    // 90 degrees about z: x -> y.
    const float h = std::sqrt(0.5f);
    const transform t(vec3(10.0f, 0.0f, 0.0f), quaternion(h, 0.0f, 0.0f, h), vec3(2.0f, 3.0f, 4.0f));
    expect_vec(t.apply_rotation(vec3(1.0f, 0.0f, 0.0f)), vec3(0.0f, 1.0f, 0.0f));
    expect_vec(t.apply_to_vector(vec3(1.0f, 0.0f, 0.0f)), vec3(0.0f, 2.0f, 0.0f));
    expect_vec(t.apply_to_point(vec3(1.0f, 0.0f, 0.0f)), vec3(10.0f, 2.0f, 0.0f));
    const vec3 p(0.3f, -1.2f, 2.0f);
    expect_vec(t.unapply_to_point(t.apply_to_point(p)), p);
    expect_vec(t.unapply_to_vector(t.apply_to_vector(p)), p);
    expect_vec(t.unapply_rotation(t.apply_rotation(p)), p);
}

// The rotation is divided by its norm: (0, 0, 3, 4) has norm 5 and becomes y 0.6 and z 0.8, and a
// doubled identity becomes identity. A zero quaternion has no norm and is stored as identity.
TEST(math_types, rotation_is_stored_normalised) {
    const transform doubled(vec3(0.0f), quaternion(2.0f, 0.0f, 0.0f, 0.0f), vec3(1.0f));
    EXPECT_EQ(doubled.rotation, quaternion(1.0f, 0.0f, 0.0f, 0.0f));
    const transform zero(vec3(0.0f), quaternion(0.0f, 0.0f, 0.0f, 0.0f), vec3(1.0f));
    EXPECT_EQ(zero.rotation, quaternion(1.0f, 0.0f, 0.0f, 0.0f));
    const transform tilted(vec3(0.0f), quaternion(0.0f, 0.0f, 3.0f, 4.0f), vec3(1.0f));
    EXPECT_FLOAT_EQ(tilted.rotation.y, 0.6f);
    EXPECT_FLOAT_EQ(tilted.rotation.z, 0.8f);
}

// inverted() undoes apply_to_point. inverted_simple() only negates the position, inverts the scale
// and conjugates the rotation; it does not rotate or scale the position, as (-1, 2, -0.5) shows.
TEST(math_types, inverted_undoes_apply_for_uniform_scale) {
    const float h = std::sqrt(0.5f);
    const transform t(vec3(1.0f, -2.0f, 0.5f), quaternion(h, h, 0.0f, 0.0f), vec3(2.0f));
    const transform inverse = t.inverted();
    const vec3 p(0.7f, 0.1f, -3.0f);
    expect_vec(inverse.apply_to_point(t.apply_to_point(p)), p);
    const transform simple = t.inverted_simple();
    expect_vec(simple.position, vec3(-1.0f, 2.0f, -0.5f));
    expect_vec(simple.scale, vec3(0.5f));
    EXPECT_EQ(simple.rotation, glm::conjugate(t.rotation));
}

// Unapplying divides by the zero x scale, so the result is an IEEE infinity or NaN rather than an
// error.
TEST(math_types, zero_scale_unapply_gives_ieee_values) {
    const transform t(vec3(0.0f), quaternion(1.0f, 0.0f, 0.0f, 0.0f), vec3(0.0f, 1.0f, 1.0f));
    const vec3 r = t.unapply_to_vector(vec3(1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(std::isinf(r.x) || std::isnan(r.x));
}

// Floats, doubles and vectors need a difference strictly below the tolerance, so equal values fail
// at tolerance 0. Vectors are compared per component: (0.05, -0.05, 0.09) passes at 0.1 even
// though its length is about 0.114. Quaternions are compared as rotations, so q, -q and 3q all
// match, and identical ones match even at tolerance 0; identity and a half-turn about x do not.
TEST(math_types, approx_equal_is_strict_except_for_quaternions) {
    EXPECT_FALSE(approx_equal(1.0f, 1.0f, 0.0f));
    EXPECT_TRUE(approx_equal(1.0f, 1.0000001f, 1e-6f));
    EXPECT_FALSE(approx_equal(1.0f, 1.1f, 0.05f));
    EXPECT_TRUE(approx_equal(1.0, 1.04, 0.05));
    EXPECT_FALSE(approx_equal(1.0, 1.06, 0.05));
    EXPECT_FALSE(approx_equal(vec3(1.0f), vec3(1.0f), 0.0f));
    EXPECT_FALSE(approx_equal(vec3(0.0f, 0.0f, 0.0f), vec3(0.0f, 0.0f, 0.2f), 0.1f));
    EXPECT_TRUE(approx_equal(vec3(0.0f, 0.0f, 0.0f), vec3(0.05f, -0.05f, 0.09f), 0.1f));

    const quaternion q(0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(approx_equal(q, -q, 1e-6f));
    EXPECT_TRUE(approx_equal(q, q * 3.0f, 1e-6f));
    EXPECT_TRUE(approx_equal(quaternion(1.0f, 0.0f, 0.0f, 0.0f), quaternion(1.0f, 0.0f, 0.0f, 0.0f), 0.0f));
    EXPECT_FALSE(approx_equal(quaternion(1.0f, 0.0f, 0.0f, 0.0f), quaternion(0.0f, 1.0f, 0.0f, 0.0f), 0.5f));
}

}  // namespace
}  // namespace corvane::core::math
