// The four command overloads of a session: workspace changes, device setters after the client's
// workspace has been undone, probes and extension data.
#include "core/log.hpp"
#include "service/manager/session.hpp"
#include "service/manager/session_frame.hpp"

namespace corvane::service {

// This is the shared gate of all four overloads. It logs one warning for each command that reaches
// an inactive session, so a batch of many commands logs many times.
bool session::check_active_for_command() const {
    if (!is_active()) {
        LOG_WARNING("[session #{}] session is not running: skipping command", _id);
        return false;
    }
    return true;
}

// This is true only when the id names a vantor3 that the devices manager knows and that arm is
// spoofing. An unknown id gives false, so the applier still passes plugin commands on for it.
bool session::is_spoofed_arm(const std::string& device_id) const {
    std::shared_ptr<devices::vantor3> arm;
    return _devices_manager->find_vantor3(device_id, arm) && arm->is_spoofing();
}

// Activity is checked before the skip flag, so an inactive session warns even for skipped
// commands. Any kind not listed falls through the default case silently.
void session::process_command(const session_wide_command& command) {
    if (!check_active_for_command() || command.skip) {
        return;
    }
    switch (static_cast<session_wide_kind>(command.kind)) {
        case session_wide_kind::force_render_full_state: {
            // The flag is set under the session's mutex. A command addressed here from another
            // client sets this session's flag, so the full state shows in this session's own next
            // reply.
            std::lock_guard lock(_mutex);
            _full_state_request = true;
            break;
        }
        case session_wide_kind::set_coordinate_origin:
            set_coordinate_origin_for_all(command.coordinate_origin);
            break;
        case session_wide_kind::set_basis:
            set_coordinate_system_for_all(command.basis);
            break;
        case session_wide_kind::set_transform:
            set_workspace_transform_for_all(command.transform);
            break;
        default:
            break;
    }
}

// The checks run in this order: active state, skip flag, then arm lookup (which warns on failure),
// then spoofing (which drops the command silently).
void session::process_command(const std::string& device_id, const session_vantor_command& command,
                              float force_scale) {
    if (!check_active_for_command() || command.skip) {
        return;
    }
    std::shared_ptr<devices::vantor3> arm;
    if (!_devices_manager->find_vantor3(device_id, arm)) {
        LOG_WARNING("[session #{}] vantor3 #{} not found: skipping command", _id, device_id);
        return;
    }
    // While the arm is spoofing, every kind is dropped, including frame setters and probes.
    if (arm->is_spoofing()) {
        return;
    }
    core::vec3 v = command.value;
    // The config index is found once. Without a config record, position and force go to the arm
    // unconverted.
    const auto index = find_vantor_config(device_id);
    switch (static_cast<vantor_kind>(command.kind)) {
        case vantor_kind::unknown:
            LOG_WARNING("Session received unknown command type.");
            break;
        case vantor_kind::set_coordinate_origin:
            set_vantor_coordinate_origin(device_id, command.coordinate_origin);
            break;
        case vantor_kind::set_basis:
            set_vantor_coordinate_system(device_id, command.basis);
            break;
        case vantor_kind::set_transform:
            set_vantor_workspace_transform(device_id, command.transform);
            break;
        case vantor_kind::set_cursor_position:
            // The arm is recorded as driven so that hold_arms can still hold it after disconnect,
            // even when it has no config record.
            note_driven_arm(device_id);
            if (index) {
                // Suppose the origin is workspace_center, the cursor offset is (0,0,0.1), and
                // basis and transform are off. A client position of (0,0,0.1) then reaches the arm
                // as (0,0,0).
                v = cursor_position_from_frame(_configs.vantor_configs[*index].workspace, v);
            }
            arm->set_cursor_position(v.x, v.y, v.z);
            break;
        case vantor_kind::set_cursor_force:
            note_driven_arm(device_id);
            if (index) {
                v = cursor_force_from_frame(_configs.vantor_configs[*index].workspace, v);
            }
            // The scale is applied after the frame conversion. For example, a force of (0,0,2)
            // with a scale of 0.5 is sent as (0,0,1).
            v *= force_scale;
            arm->set_cursor_force(v.x, v.y, v.z);
            break;
        case vantor_kind::set_angular_position:
            note_driven_arm(device_id);
            // Joint angles and torques bypass the frame entirely; only the torque is scaled.
            arm->set_angular_position(v.x, v.y, v.z);
            break;
        case vantor_kind::set_angular_torque:
            note_driven_arm(device_id);
            v *= force_scale;
            arm->set_angular_torque(v.x, v.y, v.z);
            break;
        case vantor_kind::probe_position:
            // A probe does not mark the arm as driven.
            arm->probe_positional_information();
            break;
        default:
            break;
    }
}

void session::process_command(const std::string& device_id, const session_zelvo_grip_command& command) {
    if (!check_active_for_command() || command.skip) {
        return;
    }
    std::shared_ptr<devices::zelvo_grip> grip;
    if (!_devices_manager->find_zelvo_grip(device_id, grip)) {
        LOG_WARNING("[session #{}] zelvo_grip #{} not found : skipping command...", _id, device_id);
        return;
    }
    // The probe_orientation kind reaches the default case and does nothing.
    switch (static_cast<zelvo_grip_kind>(command.kind)) {
        case zelvo_grip_kind::unknown:
            LOG_WARNING("Session received unknown command type.");
            break;
        case zelvo_grip_kind::set_basis:
            set_zelvo_grip_coordinate_system(device_id, command.basis);
            break;
        case zelvo_grip_kind::set_transform:
            set_zelvo_grip_workspace_transform(device_id, command.transform);
            break;
        default:
            break;
    }
}

void session::process_command(const std::string& device_id, const session_wireless_zelvo_grip_command& command) {
    if (!check_active_for_command() || command.skip) {
        return;
    }
    std::shared_ptr<devices::wireless_zelvo_grip> grip;
    if (!_devices_manager->find_wireless_zelvo_grip(device_id, grip)) {
        LOG_WARNING("[session #{}] wireless_zelvo_grip #{} not found : skipping command...", _id, device_id);
        return;
    }
    switch (static_cast<wireless_zelvo_grip_kind>(command.kind)) {
        case wireless_zelvo_grip_kind::unknown:
            LOG_WARNING("[session #{}] unknown command type.", _id);
            break;
        case wireless_zelvo_grip_kind::set_basis:
            set_zelvo_grip_coordinate_system(device_id, command.basis);
            break;
        case wireless_zelvo_grip_kind::set_transform:
            set_zelvo_grip_workspace_transform(device_id, command.transform);
            break;
        case wireless_zelvo_grip_kind::set_extension_data:
            // Extension data goes only to a custom handle. On any other handle it is dropped with
            // a warning.
            if (grip->is_custom_handle()) {
                grip->set_extension_data(command.extension_data);
            } else {
                LOG_WARNING("[session #{}] zelvo_grip #{} don't have extended data support. Dropping command...", _id,
                            device_id);
            }
            break;
        default:
            break;
    }
}

}  // namespace corvane::service
