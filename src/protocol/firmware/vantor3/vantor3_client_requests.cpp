// The request operations of vantor3_client: each stages its payload and marks its message
// pending in one step, then lets write_next send whatever is due.

#include "protocol/firmware/vantor3/vantor3_client.hpp"
#include "protocol/firmware/vantor3/vantor3_protocol.hpp"

namespace corvane::protocol {

namespace out = vantor3_outgoing;

namespace {

// Turns a bool into the protocol's config_enabled or config_disabled constant. Every set_* that
// takes an enable flag goes through it, so a payload never carries the bool's own numeric value.
std::uint8_t flag(bool enable) { return enable ? config_enabled : config_disabled; }

}  // namespace

// Uses the overload of request with no stager. A BARE type has no payload, so only its pending
// mark is set before write_next runs.
void vantor3_client::send_wakeup() { request<out::wakeup>(KIND_WAKEUP); }

void vantor3_client::query_body_orientation() { request<out::body_orientation_query>(KIND_BODY_ORIENTATION); }

void vantor3_client::query_extended_id() { request<out::extended_id_query>(KIND_EXTENDED_ID); }

void vantor3_client::query_extended_firmware_version() {
    request<out::extended_firmware_version_query>(KIND_EXTENDED_FIRMWARE_VERSION);
}

// Sends two codes (CONFIGURATION, SAVE_CONFIGURATION) and no payload. It takes the
// KIND_SAVE_CONFIGURATION mutex, which it shares with no setting.
void vantor3_client::save_configuration() { request<out::save_configuration>(KIND_SAVE_CONFIGURATION); }

// A query is a DATA message like its set, so it still carries a full request payload. The query
// stages config_disabled and a 0.0F factor into it; what marks it as a query is the QUERY
// subsubcode in the message type's codes.
void vantor3_client::query_gravity_compensation() {
    request<out::gravity_compensation_query>(KIND_GRAVITY_COMPENSATION, [](auto& staged) {
        staged.set_payload(create_vantor3_device_config_gravity_compensation_request_payload(config_disabled, 0.0F));
    });
}

// The stager captures enable and scaling_factor by reference, which holds because request calls it
// before returning, under the write mutex. The set and the query stage into separate copies (one
// per type in _requests) while sharing the KIND_GRAVITY_COMPENSATION mutex.
void vantor3_client::set_gravity_compensation(bool enable, float scaling_factor) {
    request<out::gravity_compensation_set>(KIND_GRAVITY_COMPENSATION, [&](auto& staged) {
        staged.set_payload(
            create_vantor3_device_config_gravity_compensation_request_payload(flag(enable), scaling_factor));
    });
}

void vantor3_client::query_torque_scaling() {
    request<out::torque_scaling_query>(KIND_TORQUE_SCALING, [](auto& staged) {
        staged.set_payload(create_vantor3_device_config_torque_scaling_request_payload(config_disabled));
    });
}

void vantor3_client::set_torque_scaling(bool enable) {
    request<out::torque_scaling_set>(KIND_TORQUE_SCALING, [&](auto& staged) {
        staged.set_payload(create_vantor3_device_config_torque_scaling_request_payload(flag(enable)));
    });
}

// The query's filler is left_handed_device, the same value set_left_handed stages. The two differ
// only by the QUERY or SET subsubcode of their types.
void vantor3_client::query_device_handedness() {
    request<out::device_handedness_query>(KIND_DEVICE_HANDEDNESS, [](auto& staged) {
        staged.set_payload(create_vantor3_device_config_device_handedness_request_payload(left_handed_device));
    });
}

void vantor3_client::set_left_handed() {
    request<out::device_handedness_set>(KIND_DEVICE_HANDEDNESS, [](auto& staged) {
        staged.set_payload(create_vantor3_device_config_device_handedness_request_payload(left_handed_device));
    });
}

// Both handedness setters stage into the one device_handedness_set copy, so a later call replaces
// whatever payload an earlier one left there.
void vantor3_client::set_right_handed() {
    request<out::device_handedness_set>(KIND_DEVICE_HANDEDNESS, [](auto& staged) {
        staged.set_payload(create_vantor3_device_config_device_handedness_request_payload(right_handed_device));
    });
}

// Default-constructed wire_quaternion and wire_vec3 fill the query's orientation fields.
void vantor3_client::query_imu_orientation() {
    request<out::imu_orientation_query>(KIND_IMU_ORIENTATION, [](auto& staged) {
        staged.set_payload(create_vantor3_device_config_imu_orientation_request_payload(
            config_disabled, wire_quaternion{}, wire_vec3{}));
    });
}

// The core quaternion and vector are converted to their wire forms inside the stager, while the
// write mutex is held.
void vantor3_client::set_imu_orientation(bool enable, const core::quaternion& orientation, const core::vec3& vector) {
    request<out::imu_orientation_set>(KIND_IMU_ORIENTATION, [&](auto& staged) {
        staged.set_payload(create_vantor3_device_config_imu_orientation_request_payload(
            flag(enable), wire_quaternion(orientation), wire_vec3(vector)));
    });
}

void vantor3_client::query_haptic_cue() {
    request<out::haptic_cue_query>(KIND_HAPTIC_CUE, [](auto& staged) {
        staged.set_payload(create_vantor3_device_config_haptic_cue_request_payload(config_disabled));
    });
}

void vantor3_client::set_haptic_cue(bool enable) {
    request<out::haptic_cue_set>(KIND_HAPTIC_CUE, [&](auto& staged) {
        staged.set_payload(create_vantor3_device_config_haptic_cue_request_payload(flag(enable)));
    });
}

void vantor3_client::query_max_velocity_dampening() {
    request<out::max_velocity_dampening_query>(KIND_MAX_VELOCITY_DAMPENING, [](auto& staged) {
        staged.set_payload(create_vantor3_device_config_max_velocity_dampening_request_payload(config_disabled));
    });
}

void vantor3_client::set_max_velocity_dampening(bool enable) {
    request<out::max_velocity_dampening_set>(KIND_MAX_VELOCITY_DAMPENING, [&](auto& staged) {
        staged.set_payload(create_vantor3_device_config_max_velocity_dampening_request_payload(flag(enable)));
    });
}

void vantor3_client::query_return_home() {
    request<out::return_home_query>(KIND_RETURN_HOME, [](auto& staged) {
        staged.set_payload(create_vantor3_device_config_return_home_request_payload(config_disabled));
    });
}

void vantor3_client::set_return_home(bool enable) {
    request<out::return_home_set>(KIND_RETURN_HOME, [&](auto& staged) {
        staged.set_payload(create_vantor3_device_config_return_home_request_payload(flag(enable)));
    });
}

// Motion commands are DATA messages with a single header code and no subcode. The vector is turned
// into its payload by the matching create_*_payload function.
void vantor3_client::send_joints_torque(const core::vec3& torques) {
    request<out::joints_torque>(KIND_JOINTS_TORQUE, [&](auto& staged) {
        staged.set_payload(create_vantor3_joints_torque_payload(torques));
    });
}

void vantor3_client::send_joints_angles(const core::vec3& angles) {
    request<out::joints_angles>(KIND_JOINTS_ANGLES, [&](auto& staged) {
        staged.set_payload(create_vantor3_joints_angles_payload(angles));
    });
}

void vantor3_client::send_end_effector_force(const core::vec3& force) {
    request<out::end_effector_force>(KIND_END_EFFECTOR_FORCE, [&](auto& staged) {
        staged.set_payload(create_vantor3_end_effector_force_payload(force));
    });
}

void vantor3_client::send_end_effector_position(const core::vec3& position) {
    request<out::end_effector_position>(KIND_END_EFFECTOR_POSITION, [&](auto& staged) {
        staged.set_payload(create_vantor3_end_effector_position_payload(position));
    });
}

// The AA, AB and AC queries are bare single-code messages, and each has its own kind mutex.
void vantor3_client::query_code_aa() { request<out::code_aa_query>(KIND_CODE_AA); }

void vantor3_client::query_code_ab() { request<out::code_ab_query>(KIND_CODE_AB); }

void vantor3_client::query_code_ac() { request<out::code_ac_query>(KIND_CODE_AC); }

// CODE_AD queries carry a subcode. Their replies have two codes as well, so the read side reads a
// subcode after an AD header.
void vantor3_client::query_code_ad_1() { request<out::code_ad_1_query>(KIND_CODE_AD_1); }

void vantor3_client::query_code_ad_2() { request<out::code_ad_2_query>(KIND_CODE_AD_2); }

void vantor3_client::query_code_ad_3() { request<out::code_ad_3_query>(KIND_CODE_AD_3); }

// The staged payload keeps its constructed value 1.
void vantor3_client::request_motion_state() { request<out::motion_state_request>(KIND_MOTION_STATE); }

}  // namespace corvane::protocol
