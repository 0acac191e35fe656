/*
 * Converts values between a device's axes and a session's client frame using a workspace config,
 * and formats values as log text. Into the frame, a position first gains the cursor offset
 * (workspace-centre origin only), then the transform, then the basis. Velocity and orientation
 * skip the offset step. Out of the frame, the same steps run inverted in reverse order: basis,
 * then transform, then offset. Each step is skipped when its enable flag is off.
 */
#include "service/manager/session_frame.hpp"

#include <fmt/format.h>

namespace corvane::service {

bool is_workspace_center(const config::vantor_workspace_config& workspace) {
    return workspace.coordinate_origin == config::coordinate_origin::workspace_center;
}

core::vec3 cursor_position_to_frame(const config::vantor_workspace_config& workspace, const core::vec3& position) {
    core::vec3 v = position;
    if (is_workspace_center(workspace)) {
        v += workspace.cursor_offset;
    }
    if (workspace.transform_enabled) {
        v = workspace.transform.apply_to_point(v);
    }
    if (workspace.basis_converter_enabled) {
        v = workspace.basis.to_basis(v);
    }
    return v;
}

// A velocity is a vector, not a point, so it takes apply_to_vector and no offset.
core::vec3 cursor_velocity_to_frame(const config::vantor_workspace_config& workspace, const core::vec3& velocity) {
    core::vec3 v = velocity;
    if (workspace.transform_enabled) {
        v = workspace.transform.apply_to_vector(v);
    }
    if (workspace.basis_converter_enabled) {
        v = workspace.basis.to_basis(v);
    }
    return v;
}

core::quaternion orientation_to_frame(const config::zelvo_grip_workspace_config& workspace,
                                      const core::quaternion& orientation) {
    core::quaternion q = orientation;
    if (workspace.transform_enabled) {
        // Only the rotation part of the transform is used, multiplied on the left of the
        // orientation.
        q = workspace.transform.rotation * q;
    }
    if (workspace.basis_converter_enabled) {
        q = workspace.basis.to_basis(q);
    }
    return q;
}

core::vec3 cursor_position_from_frame(const config::vantor_workspace_config& workspace, const core::vec3& position) {
    core::vec3 v = position;
    if (workspace.basis_converter_enabled) {
        v = workspace.basis.from_basis(v);
    }
    if (workspace.transform_enabled) {
        // The transform is undone before the offset is subtracted, mirroring
        // cursor_position_to_frame, which adds the offset first.
        v = workspace.transform.unapply_to_point(v);
    }
    if (is_workspace_center(workspace)) {
        v -= workspace.cursor_offset;
    }
    return v;
}

// A force never takes the offset; the session scales it later.
core::vec3 cursor_force_from_frame(const config::vantor_workspace_config& workspace, const core::vec3& force) {
    core::vec3 v = force;
    if (workspace.basis_converter_enabled) {
        v = workspace.basis.from_basis(v);
    }
    if (workspace.transform_enabled) {
        v = workspace.transform.unapply_to_vector(v);
    }
    return v;
}

core::math::transform transform_from_frame(bool basis_enabled, const core::basis_converter& basis,
                                           const core::math::transform& transform) {
    // With the basis disabled, the transform passes through unchanged.
    return basis_enabled ? basis.from_basis(transform) : transform;
}

core::math::transform transform_to_frame(bool basis_enabled, const core::basis_converter& basis,
                                         const core::math::transform& transform) {
    return basis_enabled ? basis.to_basis(transform) : transform;
}

std::string log_text(const core::vec3& v) { return fmt::format("vec3({:.3f}, {:.3f}, {:.3f})", v.x, v.y, v.z); }

std::string log_text(const core::quaternion& q) {
    return fmt::format("quat({:.3f}, {:.3f}, {:.3f}, {:.3f})", q.x, q.y, q.z, q.w);
}

std::string log_text(const core::basis_converter& basis) {
    return fmt::format("basis(permutation=\"{}\")", basis.permutation_to_string());
}

std::string log_text(const core::math::transform& t) {
    return fmt::format("transform(pos={}, rot={}, scale={})", log_text(t.position), log_text(t.rotation),
                       log_text(t.scale));
}

// Both enum values are named. Any other value falls out of the switch and yields an empty string.
std::string log_text(config::coordinate_origin origin) {
    switch (origin) {
        case config::coordinate_origin::device_base:
            return "device_base";
        case config::coordinate_origin::workspace_center:
            return "workspace_center";
    }
    return {};
}

}  // namespace corvane::service
