#pragma once
// corvane::core::math::transform: position, unit rotation and scale placed between a client's
// workspace and a device. A plain value type; every operation is pure. A zero scale component
// makes the unapply operations divide by zero (IEEE infinities / NaN), unchecked by design.

#include "core/math/quaternion.hpp"
#include "core/math/vector.hpp"

namespace corvane::core::math {

struct transform {
    core::vec3 position;
    core::quaternion rotation;
    core::vec3 scale;

    transform();
    // The rotation is stored normalised (the identity for a zero-length rotation).
    transform(const core::vec3& position, const core::quaternion& rotation, const core::vec3& scale);

    core::vec3 apply_to_point(const core::vec3& v) const;
    core::vec3 apply_to_vector(const core::vec3& v) const;
    core::vec3 apply_rotation(const core::vec3& v) const;
    // The exact inverses of the apply operations: unrotate first, then divide by the scale.
    core::vec3 unapply_to_point(const core::vec3& v) const;
    core::vec3 unapply_to_vector(const core::vec3& v) const;
    core::vec3 unapply_rotation(const core::vec3& v) const;

    // Undoes apply_to_point for a uniform scale.
    transform inverted() const;
    // Negated position, conjugate rotation, reciprocal scale; the position is not rotated.
    transform inverted_simple() const;
};

}  // namespace corvane::core::math
