/*
 * Points are scaled, then rotated, then translated, and the unapply operations undo these steps in
 * reverse order. Vectors skip the translation.
 */
#include "core/math/transform.hpp"

#include <cmath>

namespace corvane::core::math {

// Zero position, identity rotation and unit scale, so every apply operation returns its input.
transform::transform() : transform(core::vec3(0.0f), core::quaternion(1.0f, 0.0f, 0.0f, 0.0f), core::vec3(1.0f)) {}

transform::transform(const core::vec3& position_, const core::quaternion& rotation_, const core::vec3& scale_)
    : position(position_), rotation(normalized(rotation_)), scale(scale_) {}

core::vec3 transform::apply_to_point(const core::vec3& v) const { return position + rotation * (scale * v); }

core::vec3 transform::apply_to_vector(const core::vec3& v) const { return rotation * (scale * v); }

core::vec3 transform::apply_rotation(const core::vec3& v) const { return rotation * v; }

core::vec3 transform::unapply_to_point(const core::vec3& v) const {
    // Subtracting the position first undoes the translation that apply_to_point added last.
    return (glm::conjugate(rotation) * (v - position)) / scale;
}

core::vec3 transform::unapply_to_vector(const core::vec3& v) const { return (glm::conjugate(rotation) * v) / scale; }

core::vec3 transform::unapply_rotation(const core::vec3& v) const { return glm::conjugate(rotation) * v; }

transform transform::inverted() const {
    const core::quaternion inverse_rotation = glm::conjugate(rotation);
    const core::vec3 inverse_scale = core::vec3(1.0f) / scale;
    // Example: position (2, 0, 0), no rotation and scale 2 give position (-1, 0, 0) and scale 0.5,
    // and 0.5 * (2v + (2, 0, 0)) - (1, 0, 0) is v.
    return transform(inverse_rotation * (inverse_scale * -position), inverse_rotation, inverse_scale);
}

transform transform::inverted_simple() const {
    return transform(-position, glm::conjugate(rotation), core::vec3(1.0f) / scale);
}



}  // namespace corvane::core::math
