/*
 * Declares a nested record made of plain structs, two int32 enums and two vectors of sub-records.
 * Each type is registered twice: once with nlohmann-json's macros inside the namespace, and once
 * with the project's CORVANE_JSON_* macros at global scope using fully qualified names. This lets
 * both libraries write and read the same object. Both field lists name the members in declaration
 * order. Adding or renaming a member means editing both lists, or the two libraries no longer see
 * the same fields.
 */
#pragma once
// A record the size and shape of a session snapshot (two arms with workspaces, two
// wireless handles: nested records, enums, texts, about seventy floats), declared for
// both the project's serializer and nlohmann-json so the two run on the same data.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/meta.hpp"

namespace corvane::bench {

enum class control_mode : std::int32_t { idle = 0, position = 1, force = 2 };
enum class handedness : std::int32_t { unknown = 0, left = 1, right = 2 };

struct vec {
    float x = 0, y = 0, z = 0;
};
struct quat {
    // w defaults to 1, so a default quat is the identity rotation rather than all zeros.
    float x = 0, y = 0, z = 0, w = 1;
};
struct angles {
    float a0 = 0, a1 = 0, a2 = 0;
};
struct gravity {
    bool enabled = false;
    float scaling_factor = 0;
};
struct workspace {
    bool basis_converter_enabled = false;
    // basis and scale have non-zero defaults, which are serialized whenever a filler leaves the
    // workspace untouched.
    std::string basis = "XYZ";
    vec cursor_offset;
    bool transform_enabled = false;
    vec position;
    quat rotation;
    vec scale{1, 1, 1};
};
struct arm_config {
    std::string extended_device_id;
    std::string extended_firmware_version;
    gravity gravity_compensation;
    // hand starts as unknown, the enumerator with value 0.
    handedness hand = handedness::unknown;
};
struct arm_state {
    angles angular_position;
    angles angular_velocity;
    quat body_orientation;
    vec cursor_position;
    vec cursor_velocity;
    bool calibrated = false;
    bool in_use = false;
    bool ready = false;
    control_mode mode = control_mode::idle;
};
struct arm {
    std::string device_id;
    arm_config config;
    arm_state state;
    workspace space;
};
struct buttons {
    bool a = false, b = false, c = false;
};
struct handle {
    std::string device_id;
    float battery_level = 0;
    buttons pressed;
    std::uint32_t hall = 0;
    quat orientation;
};
struct snapshot {
    std::uint32_t session_id = 0;
    // Two vectors of sub-records. With nlohmann they become JSON arrays, and an empty vector gives
    // an empty array.
    std::vector<arm> vantor3;
    std::vector<handle> wireless_zelvo_grip;
};

// nlohmann writes these enums as their listed strings. On reading, a string that is not listed
// maps to the first pair, idle here and unknown for handedness.
NLOHMANN_JSON_SERIALIZE_ENUM(control_mode, {{control_mode::idle, "idle"},
                                            {control_mode::position, "position"},
                                            {control_mode::force, "force"}})
NLOHMANN_JSON_SERIALIZE_ENUM(handedness, {{handedness::unknown, "unknown"},
                                          {handedness::left, "left"},
                                          {handedness::right, "right"}})
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(vec, x, y, z)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(quat, x, y, z, w)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(angles, a0, a1, a2)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(gravity, enabled, scaling_factor)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(workspace, basis_converter_enabled, basis, cursor_offset, transform_enabled,
                                   position, rotation, scale)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(arm_config, extended_device_id, extended_firmware_version, gravity_compensation,
                                   hand)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(arm_state, angular_position, angular_velocity, body_orientation, cursor_position,
                                   cursor_velocity, calibrated, in_use, ready, mode)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(arm, device_id, config, state, space)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(buttons, a, b, c)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(handle, device_id, battery_level, pressed, hall, orientation)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(snapshot, session_id, vantor3, wireless_zelvo_grip)

}  // namespace corvane::bench

// The project's registrations sit outside the namespace and name each type in full. Their
// enumerator and field lists mirror the nlohmann ones above.
CORVANE_JSON_ENUM(corvane::bench::control_mode, idle, position, force);
CORVANE_JSON_ENUM(corvane::bench::handedness, unknown, left, right);

CORVANE_JSON_RECORD(corvane::bench::vec, x, y, z);
CORVANE_JSON_RECORD(corvane::bench::quat, x, y, z, w);
CORVANE_JSON_RECORD(corvane::bench::angles, a0, a1, a2);
CORVANE_JSON_RECORD(corvane::bench::gravity, enabled, scaling_factor);
CORVANE_JSON_RECORD(corvane::bench::workspace, basis_converter_enabled, basis, cursor_offset, transform_enabled,
                    position, rotation, scale);
CORVANE_JSON_RECORD(corvane::bench::arm_config, extended_device_id, extended_firmware_version, gravity_compensation,
                    hand);
CORVANE_JSON_RECORD(corvane::bench::arm_state, angular_position, angular_velocity, body_orientation, cursor_position,
                    cursor_velocity, calibrated, in_use, ready, mode);
CORVANE_JSON_RECORD(corvane::bench::arm, device_id, config, state, space);
CORVANE_JSON_RECORD(corvane::bench::buttons, a, b, c);
CORVANE_JSON_RECORD(corvane::bench::handle, device_id, battery_level, pressed, hall, orientation);
CORVANE_JSON_RECORD(corvane::bench::snapshot, session_id, vantor3, wireless_zelvo_grip);
