#pragma once
// A session's frame for one device: the mapping of device-axis values into the client's workspace
// (cursor offset when the origin is the workspace centre, then the transform, then the basis) and
// of client values back into device axes (the same steps undone in the opposite order). Pure
// functions over a workspace; no state, no locks, no failures. Also the log texts of the values.

#include <string>

#include "core/config/engine_config.hpp"
#include "core/math/quaternion.hpp"
#include "core/math/vector.hpp"

namespace corvane::service {

bool is_workspace_center(const config::vantor_workspace_config& workspace);

// Device axes -> session frame.
core::vec3 cursor_position_to_frame(const config::vantor_workspace_config& workspace, const core::vec3& position);
core::vec3 cursor_velocity_to_frame(const config::vantor_workspace_config& workspace, const core::vec3& velocity);
core::quaternion orientation_to_frame(const config::zelvo_grip_workspace_config& workspace,
                                      const core::quaternion& orientation);

// Session frame -> device axes.
core::vec3 cursor_position_from_frame(const config::vantor_workspace_config& workspace, const core::vec3& position);
// Direction only: basis and transform (rotation and scale), no offset, no force scale.
core::vec3 cursor_force_from_frame(const config::vantor_workspace_config& workspace, const core::vec3& force);

// A transform sent by a client is stored in device axes: converted out of the basis in force.
core::math::transform transform_from_frame(bool basis_enabled, const core::basis_converter& basis,
                                           const core::math::transform& transform);
// The stored transform as the client sees it.
core::math::transform transform_to_frame(bool basis_enabled, const core::basis_converter& basis,
                                         const core::math::transform& transform);

// Log texts: "vec3(x, y, z)", "quat(x, y, z, w)", "basis(permutation=\"XYZ\")",
// "transform(pos=..., rot=..., scale=...)", coordinate origin by name ("" for a value without one).
std::string log_text(const core::vec3& v);
std::string log_text(const core::quaternion& q);
std::string log_text(const core::basis_converter& basis);
std::string log_text(const core::math::transform& t);
std::string log_text(config::coordinate_origin origin);

}  // namespace corvane::service
