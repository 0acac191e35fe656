#pragma once
// corvane::core::math::angles3: three joint angles (or angular velocities, torques) of an arm,
// a0 to a2, in radians. Plain value.

namespace corvane::core::math {

struct angles3 {
    float a0 = 0.0F;
    float a1 = 0.0F;
    float a2 = 0.0F;

    bool operator==(const angles3&) const = default;
};

}  // namespace corvane::core::math
