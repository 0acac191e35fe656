#pragma once
// corvane::core::quaternion: glm's single-precision quaternion, stored x, y, z, w (16 bytes),
// built from four numbers real part first (w, x, y, z). Pure helpers, no state.

#include <glm/gtc/quaternion.hpp>

namespace corvane::core {

using quaternion = glm::quat;

static_assert(sizeof(quaternion) == 16, "quaternion is four packed floats");

}  // namespace corvane::core

namespace corvane::core::math {

// Divided by its length; the identity when the length is zero or less (or not a number).
core::quaternion normalized(const core::quaternion& q);

// Same orientation: |dot(normalise(a), normalise(b))| >= 1 - tolerance (q and -q are equal).
bool approx_equal(const core::quaternion& a, const core::quaternion& b, float tolerance);

}  // namespace corvane::core::math
