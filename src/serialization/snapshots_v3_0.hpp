/*
 * Records mirror the 3.0 wire layout. all holds three id-keyed maps of full records. The arm's
 * full nests config (with device_info), state and status (with initialization_received), while
 * both grip kinds are a single flat record. The record macros at the end list the members each
 * struct serializes.
 */
#pragma once
// Snapshot of all ready devices for a schema 3.0 client (full and streaming alike): per
// device kind an object keyed by device id, in ascending byte order. Filled by
// to_devices_v3_0, written compact by serializer<0>::serialize; never read. Plain
// aggregates: every member is written, whatever its value.

#include <cstdint>
#include <map>
#include <string>

#include "serialization/wire_values.hpp"

namespace corvane::serialization {

namespace vantor3::v3_0 {

struct device_info {
    // Filled from the state's minor_version, and hardware_version below from its major_version.
    std::uint8_t firmware_version = 0;
    std::uint8_t hardware_version = 0;
    std::uint8_t major_version = 0;
    std::uint8_t minor_version = 0;
    std::string id;
    // Holds the same raw model number as device_type.
    std::uint8_t model = 0;
    std::uint8_t device_type = 0;  // the raw model number, not a name
    std::string uuid;
};

struct config {
    serialization::device_type type = serialization::device_type::none;
    v3_0::device_info device_info;
    std::string extended_device_id;
    std::string extended_firmware_version;
    vantor3::gravity_compensation gravity_compensation;
    vantor_handedness handedness = vantor_handedness::unknown;
    vantor3::torque_scaling torque_scaling;
};

// Motion values and readiness flags together; power_supply comes from the state's is_powered.
struct state {
    core::math::angles3 angular_position;
    core::math::angles3 angular_velocity;
    // Identity by default, so a record left unfilled still holds a proper rotation.
    core::quaternion body_orientation = IDENTITY_ROTATION;
    bool calibrated = false;
    core::vec3 cursor_position{0.0F, 0.0F, 0.0F};
    core::vec3 cursor_velocity{0.0F, 0.0F, 0.0F};
    bool in_use = false;
    // Set through to_vantor_mode from control_domain, never copied directly.
    vantor3::mode mode = vantor3::mode::idle;
    serialization::control_domain control_domain = serialization::control_domain::undefined;
    serialization::control_mode control_mode = serialization::control_mode::idle;
    bool power_supply = false;
    bool ready = false;
    bool started = false;
};

// One flag per initialization item, copied from the state's matching *_received flag.
struct initialization_received {
    bool body_orientation = false;
    bool device_handedness = false;
    bool device_info = false;
    bool extended_device_id = false;
    bool extended_firmware_version = false;
    bool gravity_compensation = false;
    bool torque_scaling = false;
};

struct status {
    v3_0::initialization_received initialization_received;
    // The device's port name; in 3.1 it moves to config.
    std::string port;
};

struct full {
    v3_0::config config;
    std::string device_id;
    v3_0::state state;
    v3_0::status status;
};

}  // namespace vantor3::v3_0

namespace zelvo_grip::v3_0 {

// Flat: no config or status sub-records; error sits beside the state values.
struct full {
    std::string device_id;
    bool button = false;
    std::uint8_t error = 0;
    std::uint8_t hall = 0;
    core::quaternion orientation = IDENTITY_ROTATION;
};

}  // namespace zelvo_grip::v3_0

namespace wireless_zelvo_grip::v3_0 {

struct full {
    std::string device_id;
    // Filled from the state's battery_percentage.
    float battery_level = 0.0F;
    wireless_zelvo_grip::buttons buttons;
    std::uint8_t hall = 0;
    core::quaternion orientation = IDENTITY_ROTATION;
};

}  // namespace wireless_zelvo_grip::v3_0

namespace devices::v3_0 {

// Filled by to_devices_v3_0; wireless entries include custom handles, since 3.0 has no separate
// list.
struct all {
    // std::map keeps ids sorted, and a repeated id would share one entry.
    std::map<std::string, vantor3::v3_0::full> vantor3;
    std::map<std::string, zelvo_grip::v3_0::full> zelvo_grip;
    std::map<std::string, wireless_zelvo_grip::v3_0::full> wireless_zelvo_grip;
};

}  // namespace devices::v3_0

}  // namespace corvane::serialization

// The lists follow each struct's declaration order.
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_0::device_info, firmware_version, hardware_version,
                    major_version, minor_version, id, model, device_type, uuid);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_0::config, type, device_info, extended_device_id,
                    extended_firmware_version, gravity_compensation, handedness, torque_scaling);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_0::state, angular_position, angular_velocity, body_orientation,
                    calibrated, cursor_position, cursor_velocity, in_use, mode, control_domain, control_mode,
                    power_supply, ready, started);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_0::initialization_received, body_orientation,
                    device_handedness, device_info, extended_device_id, extended_firmware_version,
                    gravity_compensation, torque_scaling);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_0::status, initialization_received, port);
// config is listed before device_id, as declared in full.
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_0::full, config, device_id, state, status);
CORVANE_JSON_RECORD(corvane::serialization::zelvo_grip::v3_0::full, device_id, button, error, hall, orientation);
CORVANE_JSON_RECORD(corvane::serialization::wireless_zelvo_grip::v3_0::full, device_id, battery_level, buttons, hall,
                    orientation);
CORVANE_JSON_RECORD(corvane::serialization::devices::v3_0::all, vantor3, zelvo_grip, wireless_zelvo_grip);
