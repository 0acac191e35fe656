/*
 * Tests basis_converter, which maps vectors, quaternions and transforms between device axes and a
 * target basis. The mapping is a permutation of three indices, where 0 to 2 name X, Y and Z and 3
 * to 5 their negatives. It covers the text form both ways, the fallback on unparsable text, the
 * warnings for repeated axes and round trips through to_basis and from_basis.
 */
#include "core/math/basis_converter.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/log_capture.hpp"

namespace corvane::core {
namespace {

using math::approx_equal;

// Parsing errors only log, so the helper always returns a usable converter.
basis_converter parsed(const std::string& text) {
    basis_converter converter;
    converter.permutation_from_string(text);
    return converter;
}

TEST(basis_converter, text_forms_parse_and_print) {
    // Letters are case-insensitive, "+" is optional, and "-" or "_" negates the next axis.
    // Printing always uppercases and drops "+", so "_xYz" prints as "-XYZ".
    const struct {
        const char* text;
        basis_permutation permutation;
        const char* printed;
    } cases[] = {
        {"XYZ", {0, 1, 2}, "XYZ"},
        {"xyz", {0, 1, 2}, "XYZ"},
        {"+X+Y+Z", {0, 1, 2}, "XYZ"},
        {"-XYZ", {3, 1, 2}, "-XYZ"},
        {"_xYz", {3, 1, 2}, "-XYZ"},
        {"YZX", {1, 2, 0}, "YZX"},
        {"Y-ZX", {1, 5, 0}, "Y-ZX"},
        {"-z-y-x", {5, 4, 3}, "-Z-Y-X"},
    };
    test::log_capture log;
    for (const auto& c : cases) {
        const auto converter = parsed(c.text);
        EXPECT_EQ(converter.permutation(), c.permutation) << c.text;
        EXPECT_EQ(converter.permutation_to_string(), c.printed) << c.text;
    }
    EXPECT_TRUE(log.records().empty());
}

TEST(basis_converter, text_outside_the_pattern_logs_and_falls_back_to_identity) {
    // Each text is rejected for its length, its spaces, a digit, another letter or two signs in a
    // row.
    const char* texts[] = {"", "XY", "XYZW", "X Y Z", "1XYZ", "AXYZ", "X1YZ", "+-XYZ", "XYZ ", " XYZ", "XY+"};
    for (const char* text : texts) {
        test::log_capture log;
        // Starting from -ZYX shows that a rejected text resets the converter to identity instead
        // of keeping the earlier permutation.
        auto converter = parsed("-ZYX");
        converter.permutation_from_string(text);
        EXPECT_EQ(converter.permutation(), (basis_permutation{0, 1, 2})) << text;
        EXPECT_EQ(converter.to_basis(vec3(1.0f, 2.0f, 3.0f)), vec3(1.0f, 2.0f, 3.0f)) << text;
        const auto entries = log.records();
        ASSERT_EQ(entries.size(), 1u) << text;
        EXPECT_EQ(entries[0].level, log::severity::error);
        EXPECT_EQ(entries[0].function, "corvane::core::basis_converter::permutation_from_string");
        EXPECT_EQ(entries[0].message, std::string("Invalid basis permutation: ") + text +
                                          ", expected [+-_]?[xXyYzZ]{3}, using default");
    }
}

TEST(basis_converter, repeated_axis_is_warned_and_kept) {
    test::log_capture log;
    const auto converter = parsed("XXY");
    // A repeated axis only warns, and the permutation is kept exactly as parsed.
    EXPECT_EQ(converter.permutation(), (basis_permutation{0, 0, 1}));
    const auto entries = log.records();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, log::severity::warning);
    EXPECT_EQ(entries[0].message, "Invalid basis permutation: XXY");
    // One axis of the result stays zero.
    EXPECT_EQ(converter.to_basis(vec3(1.0f, 2.0f, 3.0f)), vec3(3.0f, 3.0f, 0.0f));
    // X and -X name the same axis too.
    EXPECT_EQ(parsed("X-XY").permutation(), (basis_permutation{0, 3, 1}));
}

TEST(basis_converter, constructor_reports_invalid_permutations) {
    test::log_capture log;
    // {4,2,0} names -Y, Z and X, each axis once, so nothing is logged.
    const basis_converter valid(basis_permutation{4, 2, 0});
    EXPECT_TRUE(log.records().empty());
    // {0,3,2} names X twice, as X and -X, which logs but is kept as given.
    const basis_converter invalid(basis_permutation{0, 3, 2});
    const auto entries = log.records();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Invalid basis permutation");
    EXPECT_EQ(entries[0].function, "corvane::core::basis_converter::basis_converter");
    EXPECT_EQ(invalid.permutation(), (basis_permutation{0, 3, 2}));
    // Values of 6 and more read as axis modulo 3, negative.
    EXPECT_EQ(basis_converter(basis_permutation{6, 1, 2}).to_basis(vec3(1.0f, 2.0f, 3.0f)), vec3(-1.0f, 2.0f, 3.0f));
}

TEST(basis_converter, vectors_move_between_bases) {
    const struct {
        const char* text;
        vec3 device, basis;
    } cases[] = {
        {"XYZ", {1, 2, 3}, {1, 2, 3}},
        {"-XYZ", {1, 2, 3}, {-1, 2, 3}},
        {"YZX", {1, 2, 3}, {3, 1, 2}},
        {"Y-ZX", {1, 2, 3}, {3, 1, -2}},
    };
    for (const auto& c : cases) {
        const auto converter = parsed(c.text);
        EXPECT_EQ(converter.to_basis(c.device), c.basis) << c.text;
        // from_basis undoes to_basis exactly for every case.
        EXPECT_EQ(converter.from_basis(c.basis), c.device) << c.text;
    }
}

TEST(basis_converter, quaternions_keep_proper_rotations) {
    const float h = std::sqrt(0.5f);
    const quaternion about_x(h, h, 0.0f, 0.0f), about_y(h, 0.0f, h, 0.0f), about_z(h, 0.0f, 0.0f, h);
    const quaternion identity(1.0f, 0.0f, 0.0f, 0.0f);
    // The list includes mirrored bases such as -XYZ and -X-Y-Z, and the checks still hold for
    // them.
    for (const char* text : {"XYZ", "-XYZ", "YZX", "Y-ZX", "ZYX", "-X-Y-Z"}) {
        const auto converter = parsed(text);
        EXPECT_TRUE(approx_equal(converter.to_basis(identity), identity, 1e-6f)) << text;
        // Converting a rotation commutes with converting the vector it rotates.
        const quaternion q = glm::normalize(quaternion(0.9f, 0.2f, -0.3f, 0.25f));
        const vec3 v(0.4f, -1.0f, 2.0f);
        const vec3 lhs = converter.to_basis(q) * converter.to_basis(v);
        const vec3 rhs = converter.to_basis(q * v);
        EXPECT_TRUE(approx_equal(lhs, rhs, 1e-5f)) << text;
        EXPECT_TRUE(approx_equal(converter.from_basis(converter.to_basis(q)), q, 1e-6f)) << text;
    }
    // Mirroring X keeps a rotation about X and negates rotations about Y and Z, as a reflection
    // does to rotation axes.
    const auto mirror = parsed("-XYZ");
    EXPECT_TRUE(approx_equal(mirror.to_basis(about_x), about_x, 1e-6f));
    EXPECT_TRUE(approx_equal(mirror.to_basis(about_y), quaternion(h, 0.0f, -h, 0.0f), 1e-6f));
    EXPECT_TRUE(approx_equal(mirror.to_basis(about_z), quaternion(h, 0.0f, 0.0f, -h), 1e-6f));
}

TEST(basis_converter, transforms_convert_part_by_part) {
    const auto mirror = parsed("-XYZ");
    // A reflection cannot be held by a rotation, so a default transform comes back with an
    // identity rotation and scale (-1,1,1).
    const math::transform converted = mirror.to_basis(math::transform());
    EXPECT_EQ(converted.position, vec3(0.0f));
    EXPECT_TRUE(approx_equal(converted.rotation, quaternion(1.0f, 0.0f, 0.0f, 0.0f), 1e-6f));
    EXPECT_EQ(converted.scale, vec3(-1.0f, 1.0f, 1.0f));

    const auto rotate = parsed("YZX");
    const math::transform t(vec3(1.0f, 2.0f, 3.0f), quaternion(1.0f, 0.0f, 0.0f, 0.0f), vec3(4.0f, 5.0f, 6.0f));
    const math::transform back = rotate.from_basis(rotate.to_basis(t));
    // The position converts like a vector: under YZX, (1,2,3) becomes (3,1,2).
    EXPECT_EQ(rotate.to_basis(t).position, vec3(3.0f, 1.0f, 2.0f));
    EXPECT_EQ(back.position, t.position);
    EXPECT_EQ(back.scale, t.scale);
}

}  // namespace
}  // namespace corvane::core
