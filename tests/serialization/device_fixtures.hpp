/*
 * Each fixture builds a new state and returns it by value, so tests can change their copy freely;
 * known_snapshot puts all four into one snapshot, each under a map key equal to its id.
 */
#pragma once
// Device states with known values for the snapshot and state-JSON tests: an arm, a wired
// handle, a plain and a custom wireless handle. Each value is chosen so its text form is
// exact and different from the defaults.

#include "devices/devices_snapshot.hpp"

namespace corvane::test {

// Among the arm values, 1e-7 and 3e12 test exponent output, -0.0 tests the signed zero, and the
// *_received flags mix true and false so each one is checked at its own place in the text.
inline devices::vantor3::state known_arm() {
    devices::vantor3::state s;
    s.id = "00A1";
    s.port_name = "/dev/ttyUSB0";
    s.type = devices::device_type::vantor3x;
    s.model = 7;
    s.major_version = 8;
    s.minor_version = 2;
    s.uuid = "UUID1";
    s.extended_device_id = "EXT";
    s.extended_firmware_version = "FW";
    s.gravity_comp_enabled = true;
    s.gravity_comp_scaling = 0.75F;
    s.handedness = devices::vantor_handedness::left;
    s.streaming_mode = devices::streaming_mode::Radio;
    s.torque_scaling_enabled = true;
    s.control_domain = devices::control_domain::cartesian;
    s.control_mode = devices::control_mode::idle;
    // Serialized in x, y, z, w order as {"x":0.5,"y":-0.5,"z":0.5,"w":0.5}.
    s.body_orientation = core::quaternion{0.5F, 0.5F, -0.5F, 0.5F};  // w, x, y, z
    s.cursor_position = {0.25F, -1.0F, 1e-7F};
    // The expected texts write these values as 0, -0 and 3.0E12.
    s.cursor_velocity = {0.0F, -0.0F, 3e12F};
    s.angular_position = {1.0F, 0.5F, -0.125F};
    s.angular_velocity = {0.0F, 2.0F, 0.0F};
    s.ready = true;
    s.started = true;
    s.is_powered = true;
    s.in_use = false;
    s.calibrated = true;
    s.wakeup_sent = true;
    s.device_info_received = true;
    s.body_orientation_received = true;
    s.extended_id_received = false;
    s.extended_firmware_version_received = true;
    s.gravity_compensation_received = true;
    s.torque_scaling_received = false;
    s.device_handedness_received = true;
    return s;
}

// The orientation {1,0,0,0} is the identity that the snapshot texts write as IDENTITY.
inline devices::zelvo_grip::state known_wired_handle() {
    devices::zelvo_grip::state s;
    s.device_id = "513";
    s.port_name = "/dev/ttyUSB1";
    s.button_pressed = true;
    s.error = 3;
    s.hall_effect_sensor_level = 17;
    s.orientation = core::quaternion{1.0F, 0.0F, 0.0F, 0.0F};
    s.ready = true;
    s.started = true;
    return s;
}

// handle_type 1 is not 'c', so 3.1 lists this handle as a plain wireless handle.
inline devices::wireless_zelvo_grip::state known_wireless_handle() {
    devices::wireless_zelvo_grip::state s;
    s.port_name = "/dev/ttyACM0";
    s.device_id = "4660";
    s.major_version = 1;
    s.minor_version = 4;
    s.hardware_version = 2;
    s.handle_type = 1;
    s.dongle_major_version = 3;
    s.dongle_minor_version = 1;
    s.streaming_mode = devices::streaming_mode::Radio;
    s.filter_enabled = true;
    s.hall = 31;
    s.button_a = true;
    s.button_b = false;
    s.button_c = true;
    s.battery_voltage = 3.7F;
    // A value just below 1 checks that all seven digits 0.9999695 survive, with no rounding to 1.
    s.battery_percentage = 0.9999695F;
    s.orientation = core::quaternion{0.0F, 1.0F, 0.0F, 0.0F};
    s.started = true;
    s.awake = true;
    s.ready = true;
    return s;
}

// handle_type 'c' makes this the custom handle; the dongle versions, hall, buttons and filter are
// left at their defaults, and awake false with ready true separates awake from connected.
inline devices::wireless_zelvo_grip::state known_custom_handle() {
    devices::wireless_zelvo_grip::state s;
    s.port_name = "/dev/ttyACM0";
    s.device_id = "7";
    s.major_version = 2;
    s.minor_version = 0;
    s.hardware_version = 1;
    s.handle_type = 'c';
    s.streaming_mode = devices::streaming_mode::USB;
    s.battery_voltage = 4.2F;
    s.battery_percentage = 0.25F;
    s.orientation = core::quaternion{1.0F, 0.0F, 0.0F, 0.0F};
    // Twelve bytes that appear as extension_data in the 3.1 record and as data_payload in the
    // state JSON.
    s.data_payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    s.started = true;
    s.awake = false;
    s.ready = true;
    return s;
}

// In byte order the wireless key "4660" comes before "7", which is the order the snapshot texts
// expect.
inline service::devices_snapshot known_snapshot() {
    service::devices_snapshot snapshot;
    snapshot.vantor3["00A1"] = known_arm();
    snapshot.zelvo_grip["513"] = known_wired_handle();
    snapshot.wireless_zelvo_grip["4660"] = known_wireless_handle();
    snapshot.wireless_zelvo_grip["7"] = known_custom_handle();
    return snapshot;
}

}  // namespace corvane::test
