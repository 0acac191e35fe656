/*
 * Records mirror the 3.1 wire layout. all and all_streaming hold one vector per device kind plus
 * one for custom wireless handles, and only all carries session_id. Each kind has a full record
 * nesting config, state and status, and a streaming record that drops config. Custom handles reuse
 * config and status but swap state for state_extended, which appends the extension bytes.
 */
#pragma once
// Snapshots of all ready devices for a schema 3.1 client: the full one (with the session id
// and each device's configuration) and the streaming one. Each device kind is a list in
// ascending id order; custom wireless handles have a list of their own. Filled by the
// conversions, then by the session (session id, workspace values), written compact by
// serializer<0>::serialize; never read. Every member starts value-initialised (session_id
// 0, basis "XYZ", default transform) and is always written.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "serialization/wire_values.hpp"

namespace corvane::serialization {

namespace vantor3::v3_1 {

// Drops 3.0's firmware_version, hardware_version and model.
struct device_info {
    std::uint8_t major_version = 0;
    std::uint8_t minor_version = 0;
    std::string id;
    std::uint8_t device_type = 0;  // the raw model number, not a name
    std::string uuid;
};

struct config {
    serialization::device_type type = serialization::device_type::none;
    v3_1::device_info device_info;
    // Port name, which 3.0 carries in status.
    std::string port;
    std::string extended_device_id;
    std::string extended_firmware_version;
    vantor3::gravity_compensation gravity_compensation;
    vantor_handedness handedness = vantor_handedness::unknown;
    // Copied from the state's streaming_mode; the USB default shows only in a record never filled.
    serialization::streaming_mode streaming_mode = serialization::streaming_mode::USB;
    vantor3::torque_scaling torque_scaling;
    // fill_vantor3_v3_1_full leaves this, coordinate_origin and basis untouched.
    core::vec3 cursor_offset{0.0F, 0.0F, 0.0F};
    serialization::coordinate_origin coordinate_origin = serialization::coordinate_origin::device_base;
    core::basis_converter basis;
};

struct state {
    core::math::angles3 angular_position;
    core::math::angles3 angular_velocity;
    core::quaternion body_orientation = IDENTITY_ROTATION;
    core::vec3 cursor_position{0.0F, 0.0F, 0.0F};
    core::vec3 cursor_velocity{0.0F, 0.0F, 0.0F};
    // Derived from control_domain by to_vantor_mode.
    vantor3::mode mode = vantor3::mode::idle;
    serialization::control_domain control_domain = serialization::control_domain::undefined;
    serialization::control_mode control_mode = serialization::control_mode::idle;
    // Not copied from the device state; keeps its default unless set after conversion.
    core::math::transform transform;
};

// Flags that 3.0 kept in state, moved into their own record.
struct status {
    bool calibrated = false;
    bool in_use = false;
    bool power_supply = false;
    bool ready = false;
    bool started = false;
};

struct full {
    std::string device_id;
    v3_1::config config;
    v3_1::state state;
    v3_1::status status;
};

// full without config; filled by to_vantor3_v3_1_streaming through the same helpers.
struct streaming {
    std::string device_id;
    v3_1::state state;
    v3_1::status status;
};

}  // namespace vantor3::v3_1

namespace zelvo_grip::v3_1 {

// type is always zelvo_grip after to_zelvo_grip_v3_1_full; basis is not set by it.
struct config {
    std::string port;
    serialization::device_type type = serialization::device_type::none;
    core::basis_converter basis;
};

struct state {
    bool button = false;
    std::uint8_t hall = 0;
    core::quaternion orientation = IDENTITY_ROTATION;
    // Not set by copy_zelvo_grip_v3_1.
    core::math::transform transform;
};

struct status {
    std::uint8_t error = 0;
    bool ready = false;
};

struct full {
    std::string device_id;
    v3_1::config config;
    v3_1::state state;
    v3_1::status status;
};

struct streaming {
    std::string device_id;
    v3_1::state state;
    v3_1::status status;
};

}  // namespace zelvo_grip::v3_1

namespace wireless_zelvo_grip::v3_1 {

// Sizes state_extended's extension bytes; it is distinct from the commands::v3_1 constant of the
// same name, which is 20.
inline constexpr std::size_t EXTENSION_DATA_SIZE = 12;

// Shared by plain and custom handles; type tells them apart (wireless_zelvo_grip or
// custom_zelvo_grip).
struct config {
    std::string port;
    serialization::device_type type = serialization::device_type::none;
    std::uint8_t major_version = 0;
    std::uint8_t minor_version = 0;
    std::uint8_t hardware_version = 0;
    serialization::streaming_mode streaming_mode = serialization::streaming_mode::USB;
    core::basis_converter basis;
};

struct state {
    float battery_voltage = 0.0F;
    // From the device's battery_percentage.
    float battery_level = 0.0F;
    wireless_zelvo_grip::buttons buttons;
    std::uint8_t hall = 0;
    core::quaternion orientation = IDENTITY_ROTATION;
    core::math::transform transform;
};

// The state of a custom handle: the plain state's members, then its extension data.
struct state_extended {
    // The members repeat state's, with the same names and order, instead of embedding it, so the
    // record stays flat and copy_wireless_v3_1_state fills both; a member added to state belongs
    // here and in both record lists too.
    float battery_voltage = 0.0F;
    float battery_level = 0.0F;
    wireless_zelvo_grip::buttons buttons;
    std::uint8_t hall = 0;
    core::quaternion orientation = IDENTITY_ROTATION;
    core::math::transform transform;
    // Zeroed by default; copy_wireless_v3_1_state fills it from data_payload.
    std::array<std::uint8_t, EXTENSION_DATA_SIZE> extension_data{};
};

struct status {
    bool connected = false;
    bool awake = false;
    bool ready = false;
};

struct full {
    std::string device_id;
    v3_1::config config;
    v3_1::state state;
    v3_1::status status;
};

// full with state_extended, used when handle_type equals CUSTOM_HANDLE_TYPE.
struct full_extended {
    std::string device_id;
    v3_1::config config;
    v3_1::state_extended state;
    v3_1::status status;
};

struct streaming {
    std::string device_id;
    v3_1::state state;
    v3_1::status status;
};

// streaming with state_extended, for custom handles.
struct streaming_extended {
    std::string device_id;
    v3_1::state_extended state;
    v3_1::status status;
};

}  // namespace wireless_zelvo_grip::v3_1

namespace devices::v3_1 {

// The vectors follow the snapshot's id order, as append_each walks it.
struct all {
    std::uint32_t session_id = 0;
    std::vector<vantor3::v3_1::full> vantor3;
    std::vector<zelvo_grip::v3_1::full> zelvo_grip;
    std::vector<wireless_zelvo_grip::v3_1::full> wireless_zelvo_grip;
    // Custom handles only; the if/else in to_devices_v3_1_lists keeps them out of
    // wireless_zelvo_grip.
    std::vector<wireless_zelvo_grip::v3_1::full_extended> custom_zelvo_grip;
};

// Same lists as all, without session_id.
struct all_streaming {
    std::vector<vantor3::v3_1::streaming> vantor3;
    std::vector<zelvo_grip::v3_1::streaming> zelvo_grip;
    std::vector<wireless_zelvo_grip::v3_1::streaming> wireless_zelvo_grip;
    std::vector<wireless_zelvo_grip::v3_1::streaming_extended> custom_zelvo_grip;
};

}  // namespace devices::v3_1

}  // namespace corvane::serialization

CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_1::device_info, major_version, minor_version, id, device_type,
                    uuid);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_1::config, type, device_info, port, extended_device_id,
                    extended_firmware_version, gravity_compensation, handedness, streaming_mode, torque_scaling,
                    cursor_offset, coordinate_origin, basis);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_1::state, angular_position, angular_velocity, body_orientation,
                    cursor_position, cursor_velocity, mode, control_domain, control_mode, transform);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_1::status, calibrated, in_use, power_supply, ready, started);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_1::full, device_id, config, state, status);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::v3_1::streaming, device_id, state, status);

CORVANE_JSON_RECORD(corvane::serialization::zelvo_grip::v3_1::config, port, type, basis);
CORVANE_JSON_RECORD(corvane::serialization::zelvo_grip::v3_1::state, button, hall, orientation, transform);
CORVANE_JSON_RECORD(corvane::serialization::zelvo_grip::v3_1::status, error, ready);
CORVANE_JSON_RECORD(corvane::serialization::zelvo_grip::v3_1::full, device_id, config, state, status);
CORVANE_JSON_RECORD(corvane::serialization::zelvo_grip::v3_1::streaming, device_id, state, status);

CORVANE_JSON_RECORD(corvane::serialization::wireless_zelvo_grip::v3_1::config, port, type, major_version,
                    minor_version, hardware_version, streaming_mode, basis);
CORVANE_JSON_RECORD(corvane::serialization::wireless_zelvo_grip::v3_1::state, battery_voltage, battery_level, buttons,
                    hall, orientation, transform);
// extension_data comes last, after the members shared with state.
CORVANE_JSON_RECORD(corvane::serialization::wireless_zelvo_grip::v3_1::state_extended, battery_voltage, battery_level,
                    buttons, hall, orientation, transform, extension_data);
CORVANE_JSON_RECORD(corvane::serialization::wireless_zelvo_grip::v3_1::status, connected, awake, ready);
CORVANE_JSON_RECORD(corvane::serialization::wireless_zelvo_grip::v3_1::full, device_id, config, state, status);
CORVANE_JSON_RECORD(corvane::serialization::wireless_zelvo_grip::v3_1::full_extended, device_id, config, state, status);
CORVANE_JSON_RECORD(corvane::serialization::wireless_zelvo_grip::v3_1::streaming, device_id, state, status);
CORVANE_JSON_RECORD(corvane::serialization::wireless_zelvo_grip::v3_1::streaming_extended, device_id, state, status);

CORVANE_JSON_RECORD(corvane::serialization::devices::v3_1::all, session_id, vantor3, zelvo_grip, wireless_zelvo_grip,
                    custom_zelvo_grip);
// No session_id here, matching the all_streaming struct.
CORVANE_JSON_RECORD(corvane::serialization::devices::v3_1::all_streaming, vantor3, zelvo_grip, wireless_zelvo_grip,
                    custom_zelvo_grip);
