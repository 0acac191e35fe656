/*
 * Declares how the core JSON layer writes the device enumerations and the state records of the
 * three device classes, so that a state copied out of a device can be logged as one JSON object.
 */
#pragma once
// JSON forms of the device state records and their enumerations (the device-state lines of the
// log): one key per member in declaration order, enumerations by name. Metadata only.

#include "core/json/meta.hpp"
#include "core/math_json.hpp"
#include "devices/device_types.hpp"
#include "devices/vantor3/vantor3.hpp"
#include "devices/wireless_zelvo_grip/wireless_zelvo_grip.hpp"
#include "devices/zelvo_grip/zelvo_grip.hpp"

// Each name listed must be an enumerator of device_type; the list runs through its values 0 to 6
// in order.
CORVANE_JSON_ENUM(corvane::devices::device_type, none, vantor3, vantor3x, pellox, zelvo_grip, wireless_zelvo_grip,
                  custom_zelvo_grip);
CORVANE_JSON_ENUM(corvane::devices::vantor_handedness, unknown, left, right);
// USB and Radio keep their upper-case spelling, so their JSON names are exactly the enumerator
// names.
CORVANE_JSON_ENUM(corvane::devices::streaming_mode, USB, Radio);
CORVANE_JSON_ENUM(corvane::devices::control_domain, undefined, cartesian, angular);
CORVANE_JSON_ENUM(corvane::devices::control_mode, idle, position, force);

// The record's enumeration members (type, handedness, streaming_mode, control_domain,
// control_mode) are written through the mappings above; a state member left out of this list is
// left out of the JSON.
CORVANE_JSON_RECORD(corvane::devices::vantor3::state, id, port_name, type, model, major_version, minor_version, uuid,
                    extended_device_id, extended_firmware_version, gravity_comp_enabled, gravity_comp_scaling,
                    handedness, streaming_mode, torque_scaling_enabled, control_domain, control_mode,
                    body_orientation, cursor_position, cursor_velocity, angular_position, angular_velocity, ready,
                    started, is_powered, in_use, calibrated, wakeup_sent, device_info_received,
                    body_orientation_received, extended_id_received, extended_firmware_version_received,
                    gravity_compensation_received, torque_scaling_received, device_handedness_received);
CORVANE_JSON_RECORD(corvane::devices::zelvo_grip::state, device_id, port_name, button_pressed, error,
                    hall_effect_sensor_level, orientation, ready, started);
CORVANE_JSON_RECORD(corvane::devices::wireless_zelvo_grip::state, port_name, device_id, major_version, minor_version,
                    hardware_version, handle_type, dongle_major_version, dongle_minor_version, streaming_mode,
                    filter_enabled, hall, button_a, button_b, button_c, battery_voltage, battery_percentage,
                    orientation, data_payload, started, awake, ready);
