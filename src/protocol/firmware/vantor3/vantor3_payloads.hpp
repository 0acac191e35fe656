#pragma once
// Payload structs of the Vantor3 messages, packed (alignment 1) so that their bytes are the
// wire bytes after the code bytes: little-endian fields, IEEE 754 binary32 floats. Vectors
// and quaternions are held as wire_vec3 / wire_quaternion (plain packed floats) so that no
// reference to a misaligned glm object is ever formed; both convert to and from the core
// math types. Plain values, no failure.

#include <array>
#include <cstdint>

#include "core/math/quaternion.hpp"
#include "core/math/vector.hpp"

namespace corvane::protocol {

// Values of enable_or_disable and left_or_right.
inline constexpr std::uint8_t config_disabled = 0;
inline constexpr std::uint8_t config_enabled = 1;
inline constexpr std::uint8_t left_handed_device = 0;
inline constexpr std::uint8_t right_handed_device = 1;

#pragma pack(push, 1)

// Three floats x, y, z (for joint values: joint 0, 1, 2).
struct wire_vec3 {
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;

    wire_vec3() = default;
    wire_vec3(float x_value, float y_value, float z_value) : x(x_value), y(y_value), z(z_value) {}
    wire_vec3(const core::vec3& v) : x(v.x), y(v.y), z(v.z) {}  // NOLINT: implicit on purpose
    operator core::vec3() const { return {x, y, z}; }            // NOLINT
};

// Four floats in the order w, x, y, z.
struct wire_quaternion {
    float w = 0.0F;
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;

    wire_quaternion() = default;
    wire_quaternion(float w_value, float x_value, float y_value, float z_value)
        : w(w_value), x(x_value), y(y_value), z(z_value) {}
    wire_quaternion(const core::quaternion& q) : w(q.w), x(q.x), y(q.y), z(q.z) {}  // NOLINT
    operator core::quaternion() const {                                             // NOLINT
        core::quaternion q;
        q.w = w;
        q.x = x;
        q.y = y;
        q.z = z;
        return q;
    }
};

// ---- Host to device ----

struct vantor3_device_config_gravity_compensation_request_payload {
    std::uint8_t enable_or_disable = config_disabled;
    float scaling_factor = 0.0F;
};

struct vantor3_device_config_torque_scaling_request_payload {
    std::uint8_t enable_or_disable = config_disabled;
};

struct vantor3_device_config_device_handedness_request_payload {
    std::uint8_t left_or_right = left_handed_device;
};

struct vantor3_device_config_imu_orientation_request_payload {
    std::uint8_t enable_or_disable = config_disabled;
    wire_quaternion orientation;
    wire_vec3 vector;
};

struct vantor3_device_config_haptic_cue_request_payload {
    std::uint8_t enable_or_disable = config_disabled;
};

struct vantor3_device_config_max_velocity_dampening_request_payload {
    std::uint8_t enable_or_disable = config_disabled;
};

struct vantor3_device_config_return_home_request_payload {
    std::uint8_t enable_or_disable = config_disabled;
};

struct vantor3_joints_torque_payload {
    wire_vec3 torques;
};

struct vantor3_joints_angles_payload {
    wire_vec3 angles;
};

struct vantor3_end_effector_force_payload {
    wire_vec3 force;
};

struct vantor3_end_effector_position_payload {
    wire_vec3 position;
};

struct vantor3_motion_state_request_payload {
    std::uint8_t value = 1;
};

// ---- Device to host ----

struct vantor3_device_info_payload {
    std::uint16_t device_id = 0;
    std::uint8_t model = 0;
    std::uint8_t major_version = 0;
    std::uint8_t minor_version = 0;
    std::array<std::uint8_t, 16> uuid{};
};

struct vantor3_body_orientation_payload {
    wire_quaternion orientation;
};

struct vantor3_extended_id_payload {
    std::uint8_t length = 0;
    std::array<std::uint8_t, 16> data{};
};

struct vantor3_extended_firmware_version_payload {
    std::uint8_t length = 0;
    std::array<std::uint8_t, 16> data{};
};

struct vantor3_save_configuration_response_payload {
    std::uint8_t data = 0;
};

// The configuration replies carry the arm's current value in the layout of the request.
struct vantor3_device_config_gravity_compensation_response_payload
    : vantor3_device_config_gravity_compensation_request_payload {};
struct vantor3_device_config_torque_scaling_response_payload : vantor3_device_config_torque_scaling_request_payload {};
struct vantor3_device_config_device_handedness_response_payload
    : vantor3_device_config_device_handedness_request_payload {};
struct vantor3_device_config_imu_orientation_response_payload
    : vantor3_device_config_imu_orientation_request_payload {};
struct vantor3_device_config_haptic_cue_response_payload : vantor3_device_config_haptic_cue_request_payload {};
struct vantor3_device_config_max_velocity_dampening_response_payload
    : vantor3_device_config_max_velocity_dampening_request_payload {};
struct vantor3_device_config_return_home_response_payload : vantor3_device_config_return_home_request_payload {};

struct vantor3_joints_state_payload {
    wire_vec3 angles;
    wire_vec3 angular_velocities;
};

struct vantor3_end_effector_state_payload {
    wire_vec3 position;
    wire_vec3 velocity;
};

struct vantor3_code_aa_payload {
    float value = 0.0F;
};

struct vantor3_code_ab_payload {
    std::array<std::uint8_t, 12> data{};
};

struct vantor3_code_ac_payload {
    std::uint8_t data = 0;
};

struct vantor3_code_ad_1_payload {
    std::array<std::uint8_t, 3> data{};
};

struct vantor3_code_ad_2_payload {
    std::array<std::uint8_t, 2> data{};
};

struct vantor3_code_ad_3_payload {
    std::array<std::uint8_t, 2> data{};
};

struct vantor3_motion_state_payload {
    std::uint8_t value = 1;
    wire_vec3 angles;
    wire_vec3 angular_velocities;
    wire_vec3 position;
    wire_vec3 velocity;
};

// count 2: the refused command had a header and a subcode; otherwise only the header.
struct vantor3_command_not_recognized_payload {
    std::uint8_t count = 1;
    std::uint8_t header = 0;
    std::uint8_t subcode = 0;
};

#pragma pack(pop)

}  // namespace corvane::protocol
