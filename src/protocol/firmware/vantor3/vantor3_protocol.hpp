#pragma once
// Vantor3 code validation and payload builders. The validators decide whether a byte is a
// header, a subcode or a subsubcode of the message table and whether a code sequence (1 to 3
// bytes) names a message; each logs one warning when it answers false. The configuration
// builders warn about an out-of-range enable/handedness byte and still use it unchanged; the
// other builders copy their arguments. Pure functions: no state, no throw, callable anywhere.

#include <array>
#include <cstdint>
#include <vector>

#include "core/math/quaternion.hpp"
#include "core/math/vector.hpp"
#include "protocol/firmware/vantor3/vantor3_payloads.hpp"

namespace corvane::protocol {

// ---- Validators ----

bool is_vantor3_header_valid(std::uint8_t value);
bool is_vantor3_subcode_valid(std::uint8_t value);
bool is_vantor3_subsubcode_valid(std::uint8_t value);
bool is_vantor3_codes_valid(const std::vector<std::uint8_t>& codes);

// ---- Configuration request and response builders ----

vantor3_device_config_gravity_compensation_request_payload
create_vantor3_device_config_gravity_compensation_request_payload(std::uint8_t enable_or_disable,
                                                                  float scaling_factor);
vantor3_device_config_torque_scaling_request_payload
create_vantor3_device_config_torque_scaling_request_payload(std::uint8_t enable_or_disable);
vantor3_device_config_device_handedness_request_payload
create_vantor3_device_config_device_handedness_request_payload(std::uint8_t left_or_right);
vantor3_device_config_imu_orientation_request_payload
create_vantor3_device_config_imu_orientation_request_payload(std::uint8_t enable_or_disable,
                                                             const wire_quaternion& orientation,
                                                             const wire_vec3& vector);
vantor3_device_config_haptic_cue_request_payload
create_vantor3_device_config_haptic_cue_request_payload(std::uint8_t enable_or_disable);
vantor3_device_config_max_velocity_dampening_request_payload
create_vantor3_device_config_max_velocity_dampening_request_payload(std::uint8_t enable_or_disable);
vantor3_device_config_return_home_request_payload
create_vantor3_device_config_return_home_request_payload(std::uint8_t enable_or_disable);

vantor3_device_config_gravity_compensation_response_payload
create_vantor3_device_config_gravity_compensation_response_payload(std::uint8_t enable_or_disable,
                                                                   float scaling_factor);
vantor3_device_config_torque_scaling_response_payload
create_vantor3_device_config_torque_scaling_response_payload(std::uint8_t enable_or_disable);
vantor3_device_config_device_handedness_response_payload
create_vantor3_device_config_device_handedness_response_payload(std::uint8_t left_or_right);
vantor3_device_config_imu_orientation_response_payload
create_vantor3_device_config_imu_orientation_response_payload(std::uint8_t enable_or_disable,
                                                              const wire_quaternion& orientation,
                                                              const wire_vec3& vector);
vantor3_device_config_haptic_cue_response_payload
create_vantor3_device_config_haptic_cue_response_payload(std::uint8_t enable_or_disable);
vantor3_device_config_max_velocity_dampening_response_payload
create_vantor3_device_config_max_velocity_dampening_response_payload(std::uint8_t enable_or_disable);
vantor3_device_config_return_home_response_payload
create_vantor3_device_config_return_home_response_payload(std::uint8_t enable_or_disable);

// ---- Other builders (no check) ----

vantor3_device_info_payload create_vantor3_device_info_payload(std::uint16_t device_id, std::uint8_t model,
                                                               std::uint8_t major_version,
                                                               std::uint8_t minor_version,
                                                               const std::array<std::uint8_t, 16>& uuid);
vantor3_body_orientation_payload create_vantor3_body_orientation_payload(const wire_quaternion& orientation);
vantor3_extended_id_payload create_vantor3_extended_id_payload(const std::array<std::uint8_t, 16>& data);
vantor3_extended_firmware_version_payload
create_vantor3_extended_firmware_version_payload(const std::array<std::uint8_t, 16>& data);
vantor3_save_configuration_response_payload create_vantor3_save_configuration_response_payload(std::uint8_t data);
vantor3_joints_torque_payload create_vantor3_joints_torque_payload(const core::vec3& torques);
vantor3_joints_angles_payload create_vantor3_joints_angles_payload(const core::vec3& angles);
vantor3_end_effector_force_payload create_vantor3_end_effector_force_payload(const core::vec3& force);
vantor3_end_effector_position_payload create_vantor3_end_effector_position_payload(const core::vec3& position);
vantor3_joints_state_payload create_vantor3_joints_state_payload(const core::vec3& angles,
                                                                 const core::vec3& angular_velocities);
vantor3_end_effector_state_payload create_vantor3_end_effector_state_payload(const core::vec3& position,
                                                                             const core::vec3& velocity);
vantor3_code_aa_payload create_vantor3_code_aa_payload(float value);
vantor3_code_ab_payload create_vantor3_code_ab_payload(const std::array<std::uint8_t, 12>& data);
vantor3_code_ac_payload create_vantor3_code_ac_payload(std::uint8_t data);
vantor3_code_ad_1_payload create_vantor3_code_ad_1_payload(std::uint8_t first, std::uint8_t second,
                                                           std::uint8_t third);
vantor3_code_ad_2_payload create_vantor3_code_ad_2_payload(std::uint8_t first, std::uint8_t second);
vantor3_code_ad_3_payload create_vantor3_code_ad_3_payload(std::uint8_t first, std::uint8_t second);
vantor3_motion_state_payload create_vantor3_motion_state_payload(const core::vec3& angles,
                                                                 const core::vec3& angular_velocities,
                                                                 const core::vec3& position,
                                                                 const core::vec3& velocity);

// ---- Payload tests ----

// False for the orientations (0, 0, 0, 0) and (1, 0, 0, 0) in w, x, y, z order.
bool is_vantor3_body_orientation_valid(const vantor3_body_orientation_payload& payload);
// False when the first vec3 is all (near) zero and the second all above 65534: the arm's
// "no data" pattern. Takes either state payload (both are two vec3).
bool is_vantor3_state_payload_valid(const vantor3_joints_state_payload& payload);
bool is_vantor3_state_payload_valid(const vantor3_end_effector_state_payload& payload);
// The arm's power supply is present.
bool is_vantor3_code_ac_set(const vantor3_code_ac_payload& payload);

}  // namespace corvane::protocol
