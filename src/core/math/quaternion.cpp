/*
 * Normalisation and orientation comparison for glm quaternions.
 */
#include "core/math/quaternion.hpp"

#include <cmath>

namespace corvane::core::math {

core::quaternion normalized(const core::quaternion& q) {
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // The comparison is negated so that a NaN length also gives the identity.
    if (!(length > 0.0f)) {
        return core::quaternion(1.0f, 0.0f, 0.0f, 0.0f);
    }
    return core::quaternion(q.w / length, q.x / length, q.y / length, q.z / length);
}

bool approx_equal(const core::quaternion& a, const core::quaternion& b, float tolerance) {
    // The absolute dot of unit quaternions is 1 for the same orientation.
    return std::fabs(glm::dot(normalized(a), normalized(b))) >= 1.0f - tolerance;
}

}  // namespace corvane::core::math
