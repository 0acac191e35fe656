// The arm's received-message handlers: each updates the state record under _state_mutex on the
// io_context thread; the seven start-up replies decide readiness, the state replies re-send the
// last motion command of their domain while it is fresh.

#include <cmath>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "devices/vantor3/vantor3.hpp"
#include "protocol/firmware/vantor3/vantor3_protocol.hpp"

namespace corvane::devices {

namespace {

// NaN becomes 0; any other value is returned as it is.
float finite_or_zero(float value) { return std::isnan(value) ? 0.0F : value; }

// Components are cleaned one by one, so a NaN in y leaves x and z as received: (0.5, NaN, -1)
// gives (0.5, 0, -1).
core::vec3 velocity_of(const protocol::wire_vec3& v) {
    return {finite_or_zero(v.x), finite_or_zero(v.y), finite_or_zero(v.z)};
}

core::math::angles3 angular_velocity_of(const protocol::wire_vec3& v) {
    return {finite_or_zero(v.x), finite_or_zero(v.y), finite_or_zero(v.z)};
}

}  // namespace

// Called with _state_mutex held after each start-up reply. Readiness is recomputed from all seven
// received flags every time, and the ready message is logged only on the call that turns ready
// from false to true.
void vantor3::update_ready_locked() {
    const bool all = _state.device_info_received && _state.body_orientation_received &&
                     _state.extended_id_received && _state.extended_firmware_version_received &&
                     _state.gravity_compensation_received && _state.torque_scaling_received &&
                     _state.device_handedness_received;
    if (all && !_state.ready) {
        LOG_INFO("Vantor3 device on port({}) is ready", _state.port_name);
    }
    _state.ready = all;
}

void vantor3::on_device_info_received(const protocol::vantor3_device_info_payload& payload) {
    std::lock_guard lock(_state_mutex);
    _state.device_info_received = true;
    // Zero-padded upper-case hex of four digits: device_id 42 gives 002A.
    _state.id = fmt::format("{:04X}", payload.device_id);
    _state.model = payload.model;
    _state.major_version = payload.major_version;
    _state.minor_version = payload.minor_version;
    _state.uuid = core::to_hex(payload.uuid);
    // The reported model picks the kind: 5 and 6 name their own kinds, 4 keeps the kind set before
    // this reply, and any other value falls back to the plain vantor3 kind.
    switch (payload.model) {
    case 4:
        break;  // the kind that detection gave stands
    case 5:
        set_type_locked(vantor3_kind::vantor3x);
        break;
    case 6:
        set_type_locked(vantor3_kind::pellox);
        break;
    default:
        set_type_locked(vantor3_kind::vantor3);
        break;
    }
    update_ready_locked();
}

void vantor3::on_body_orientation_received(const protocol::vantor3_body_orientation_payload& payload) {
    std::lock_guard lock(_state_mutex);
    // Only a valid orientation counts toward readiness. An invalid one puts the identity
    // quaternion in place and leaves the received flag as it was, so a device still waiting for
    // this reply stays not ready until a valid one arrives.
    if (protocol::is_vantor3_body_orientation_valid(payload)) {
        const auto& q = payload.orientation;
        _state.body_orientation_received = true;
        _state.body_orientation = core::quaternion(q.w, q.x, q.y, q.z);
        update_ready_locked();
    } else {
        _state.body_orientation = core::quaternion(1.0F, 0.0F, 0.0F, 0.0F);
    }
}

void vantor3::on_extended_id_received(const protocol::vantor3_extended_id_payload& payload) {
    std::lock_guard lock(_state_mutex);
    _state.extended_id_received = true;
    _state.extended_device_id = core::to_hex(payload.data);
    update_ready_locked();
}

void vantor3::on_extended_firmware_version_received(
    const protocol::vantor3_extended_firmware_version_payload& payload) {
    std::lock_guard lock(_state_mutex);
    _state.extended_firmware_version_received = true;
    _state.extended_firmware_version = core::to_hex(payload.data);
    update_ready_locked();
}

void vantor3::on_gravity_compensation_received(
    const protocol::vantor3_device_config_gravity_compensation_response_payload& payload) {
    std::lock_guard lock(_state_mutex);
    _state.gravity_compensation_received = true;
    // Only the byte 1 enables; 0 and any other value read as disabled.
    _state.gravity_comp_enabled = payload.enable_or_disable == 1;
    _state.gravity_comp_scaling = payload.scaling_factor;
    update_ready_locked();
}

void vantor3::on_torque_scaling_received(
    const protocol::vantor3_device_config_torque_scaling_response_payload& payload) {
    std::lock_guard lock(_state_mutex);
    _state.torque_scaling_received = true;
    _state.torque_scaling_enabled = payload.enable_or_disable == 1;
    update_ready_locked();
}

void vantor3::on_device_handedness_received(
    const protocol::vantor3_device_config_device_handedness_response_payload& payload) {
    std::lock_guard lock(_state_mutex);
    _state.device_handedness_received = true;
    // 0 is left and 1 is right; anything else is recorded as unknown but still counts as received
    // for readiness.
    switch (payload.left_or_right) {
    case 0:
        _state.handedness = vantor_handedness::left;
        break;
    case 1:
        _state.handedness = vantor_handedness::right;
        break;
    default:
        _state.handedness = vantor_handedness::unknown;
        break;
    }
    update_ready_locked();
}

void vantor3::on_end_effector_state_received(const protocol::vantor3_end_effector_state_payload& payload) {
    std::lock_guard lock(_state_mutex);
    // This reply tells which domain the arm runs in. Position is stored as sent, while velocity
    // goes through the NaN cleaning.
    _state.control_domain = control_domain::cartesian;
    _state.cursor_position = {payload.position.x, payload.position.y, payload.position.z};
    _state.cursor_velocity = velocity_of(payload.velocity);
    // The re-send happens while _state_mutex is still held, in the branch of this reply's domain.
    resend_motion_locked(true);
}

void vantor3::on_joints_state_received(const protocol::vantor3_joints_state_payload& payload) {
    std::lock_guard lock(_state_mutex);
    _state.control_domain = control_domain::angular;
    _state.angular_position = {payload.angles.x, payload.angles.y, payload.angles.z};
    _state.angular_velocity = angular_velocity_of(payload.angular_velocities);
    // A joints reply re-sends only a torque or angle command, never a Cartesian one.
    resend_motion_locked(false);
}

void vantor3::resend_motion_locked(bool cartesian) {
    // Once motion is refused, nothing is re-sent whatever command is stored.
    if (_motion_refused) {
        return;  // released: the line goes quiet after the hold's answer
    }
    last_motion_command command;
    {
        // _motion_command_mutex is taken inside _state_mutex here, so code holding both must take
        // them in this order.
        std::lock_guard motion_lock(_motion_command_mutex);
        // A command older than the window is reset in place, not just skipped. It stays gone for
        // every later reply until a new command is stored.
        if (ms_since(_last_motion_command.issued_at) > MOTION_RESEND_WINDOW_MS) {
            _last_motion_command = {};
        }
        // Copied so that the sends below run without the motion lock.
        command = _last_motion_command;
    }
    const core::vec3 values{command.values[0], command.values[1], command.values[2]};
    // Force wins over position, and torque over angles, when both flags are set; a command of the
    // other domain sends nothing.
    if (cartesian) {
        if (command.is_force) {
            _client.send_end_effector_force(values);
        } else if (command.is_position) {
            _client.send_end_effector_position(values);
        }
    } else {
        if (command.is_torque) {
            _client.send_joints_torque(values);
        } else if (command.is_angles) {
            _client.send_joints_angles(values);
        }
    }
}

// Updates both domains at once, but changes neither control_domain nor re-sends a command.
void vantor3::on_motion_state_received(const protocol::vantor3_motion_state_payload& payload) {
    std::lock_guard lock(_state_mutex);
    _state.angular_position = {payload.angles.x, payload.angles.y, payload.angles.z};
    _state.angular_velocity = angular_velocity_of(payload.angular_velocities);
    _state.cursor_position = {payload.position.x, payload.position.y, payload.position.z};
    _state.cursor_velocity = velocity_of(payload.velocity);
}

void vantor3::on_code_ac_received(const protocol::vantor3_code_ac_payload& payload) {
    std::lock_guard lock(_state_mutex);
    // Any nonzero byte means powered.
    _state.is_powered = payload.data != 0;
}

void vantor3::on_code_ad_3_received(const protocol::vantor3_code_ad_3_payload& payload) {
    std::lock_guard lock(_state_mutex);
    // Only the first byte decides: nonzero means calibrated.
    _state.calibrated = payload.data[0] != 0;
}

void vantor3::on_command_not_recognized_code_received(
    const protocol::vantor3_command_not_recognized_payload& payload) {
    const std::string arm = id();
    // With count 2 the subcode is logged as well; any other count logs the header alone.
    if (payload.count == 2) {
        LOG_WARNING("[Vantor #{}] command header({:X}) subcode({:X}) not recognized.", arm, payload.header,
                    payload.subcode);
    } else {
        LOG_WARNING("[Vantor #{}] command header({:X}) not recognized.", arm, payload.header);
    }
}

}  // namespace corvane::devices
