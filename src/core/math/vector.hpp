#pragma once
// corvane::core::vec3: glm's single-precision 3-vector (x, y, z, 12 bytes), plus the tolerant
// comparisons and the array conversion the devices use. Pure functions, no state.

#include <array>

#include <glm/vec3.hpp>
#include <glm/geometric.hpp>

namespace corvane::core {

using vec3 = glm::vec3;

static_assert(sizeof(vec3) == 12, "vec3 is three packed floats");

}  // namespace corvane::core

namespace corvane::core::math {

// Strict: |a - b| < tolerance (so a tolerance of 0 never matches).
bool approx_equal(float a, float b, float tolerance);
bool approx_equal(double a, double b, double tolerance);
// Strict per component.
bool approx_equal(const core::vec3& a, const core::vec3& b, float tolerance);

core::vec3 to_vec3(const std::array<float, 3>& values);

// No component is infinite or NaN.
bool is_finite(const core::vec3& v);

}  // namespace corvane::core::math
