/*
 * Checks two JSON forms: the indented text of device states written to the log, and the compact
 * one-line text of the device connect and disconnect events. pretty serializes with
 * layout::pretty, and the expected raw strings fix both the three-blank indent and the member
 * order of each state type. The state texts use the state structs' own member names, such as
 * button_pressed and hall_effect_sensor_level, rather than the schema names. Each event is built
 * from its data and serialized by its to_json.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json_serializer.hpp"
#include "device_fixtures.hpp"
#include "devices/device_state_json.hpp"
#include "service/events/event_types.hpp"

namespace {

using corvane::serialization::serializer;
using corvane::serialization::json::layout;

// Unlike json_of in the snapshot tests, this serializes with the pretty layout.
template <class T>
std::string pretty(const T& record) {
    std::string out;
    EXPECT_TRUE(serializer<0>::serialize<layout::pretty>(record, out));
    return out;
}

// The device-state lines of the log, written by hand: 3 blanks per level, one member per line.
TEST(state_json, wired_handle_state_in_its_indented_form) {
    // Array and object members each take a line of their own; nested objects indent one more level
    // of three blanks.
    EXPECT_EQ(pretty(corvane::test::known_wired_handle()), R"({
   "device_id": "513",
   "port_name": "/dev/ttyUSB1",
   "button_pressed": true,
   "error": 3,
   "hall_effect_sensor_level": 17,
   "orientation": {
      "x": 0,
      "y": 0,
      "z": 0,
      "w": 1
   },
   "ready": true,
   "started": true
})");
}

TEST(state_json, wireless_handle_state_in_its_indented_form) {
    // handle_type 'c' is written as the number 99; members the fixture leaves unset appear with
    // their defaults of 0 or false.
    EXPECT_EQ(pretty(corvane::test::known_custom_handle()), R"({
   "port_name": "/dev/ttyACM0",
   "device_id": "7",
   "major_version": 2,
   "minor_version": 0,
   "hardware_version": 1,
   "handle_type": 99,
   "dongle_major_version": 0,
   "dongle_minor_version": 0,
   "streaming_mode": "USB",
   "filter_enabled": false,
   "hall": 0,
   "button_a": false,
   "button_b": false,
   "button_c": false,
   "battery_voltage": 4.2,
   "battery_percentage": 0.25,
   "orientation": {
      "x": 0,
      "y": 0,
      "z": 0,
      "w": 1
   },
   "data_payload": [
      1,
      2,
      3,
      4,
      5,
      6,
      7,
      8,
      9,
      10,
      11,
      12
   ],
   "started": true,
   "awake": false,
   "ready": true
})");
}

TEST(state_json, arm_state_in_its_indented_form) {
    auto arm = corvane::test::known_arm();
    // Control mode 3 has no name, so it is written as 3.
    arm.control_mode = static_cast<corvane::devices::control_mode>(3);
    // A NaN becomes null, and the cleared uuid becomes "".
    arm.gravity_comp_scaling = std::numeric_limits<float>::quiet_NaN();
    arm.uuid.clear();
    EXPECT_EQ(pretty(arm), R"({
   "id": "00A1",
   "port_name": "/dev/ttyUSB0",
   "type": "vantor3x",
   "model": 7,
   "major_version": 8,
   "minor_version": 2,
   "uuid": "",
   "extended_device_id": "EXT",
   "extended_firmware_version": "FW",
   "gravity_comp_enabled": true,
   "gravity_comp_scaling": null,
   "handedness": "left",
   "streaming_mode": "Radio",
   "torque_scaling_enabled": true,
   "control_domain": "cartesian",
   "control_mode": 3,
   "body_orientation": {
      "x": 0.5,
      "y": -0.5,
      "z": 0.5,
      "w": 0.5
   },
   "cursor_position": {
      "x": 0.25,
      "y": -1,
      "z": 1.0E-7
   },
   "cursor_velocity": {
      "x": 0,
      "y": -0,
      "z": 3.0E12
   },
   "angular_position": {
      "a0": 1,
      "a1": 0.5,
      "a2": -0.125
   },
   "angular_velocity": {
      "a0": 0,
      "a1": 2,
      "a2": 0
   },
   "ready": true,
   "started": true,
   "is_powered": true,
   "in_use": false,
   "calibrated": true,
   "wakeup_sent": true,
   "device_info_received": true,
   "body_orientation_received": true,
   "extended_id_received": false,
   "extended_firmware_version_received": true,
   "gravity_compensation_received": true,
   "torque_scaling_received": false,
   "device_handedness_received": true
})");
}

// The two device events as clients of the events port receive them.
TEST(device_event_json, connected_and_disconnected_events_in_their_compact_form) {
    using namespace corvane::service::events;
    // A compact object with name, category, level, data and an empty message; the device family is
    // written by name.
    EXPECT_EQ(event<device_connected_event_data>({device_family::vantor, "00A1"}).to_json(),
              R"({"name":"device-connected","category":"device","level":"notice",)"
              R"("data":{"device_family":"vantor","device_id":"00A1"},"message":""})");
    EXPECT_EQ(event<device_disconnected_event_data>({device_family::zelvo_grip, "4660"}).to_json(),
              R"({"name":"device-disconnected","category":"device","level":"notice",)"
              R"("data":{"device_family":"zelvo_grip","device_id":"4660"},"message":""})");
    // An id is escaped the same way here as in the snapshot texts.
    EXPECT_EQ(event<device_disconnected_event_data>({device_family::vantor, "a\"b\\c"}).to_json(),
              R"({"name":"device-disconnected","category":"device","level":"notice",)"
              R"("data":{"device_family":"vantor","device_id":"a\"b\\c"},"message":""})");
}

}  // namespace
