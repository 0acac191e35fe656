/*
 * Per-component tolerant comparisons, array conversion and a finiteness check for vec3.
 */
#include "core/math/vector.hpp"

#include <cmath>

namespace corvane::core::math {

bool approx_equal(float a, float b, float tolerance) { return std::fabs(a - b) < tolerance; }

bool approx_equal(double a, double b, double tolerance) { return std::fabs(a - b) < tolerance; }

bool approx_equal(const core::vec3& a, const core::vec3& b, float tolerance) {
    // All three components must match; one differing component fails the whole vector.
    return approx_equal(a.x, b.x, tolerance) && approx_equal(a.y, b.y, tolerance) &&
           approx_equal(a.z, b.z, tolerance);
}

// Elements 0, 1 and 2 become x, y and z.
core::vec3 to_vec3(const std::array<float, 3>& values) { return {values[0], values[1], values[2]}; }

bool is_finite(const core::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace corvane::core::math
