#pragma once
// Vocabulary shared by the snapshot and command records of both schema versions: the
// schema version, the arm's mode, the small value records and their JSON forms, and short
// names for the device enumerations (named in devices/device_state_json.hpp). The vector,
// quaternion, angles, transform, basis and coordinate-origin forms are the configuration
// file's (core/math_json.hpp, core/config/coordinate_origin.hpp). Plain values; metadata
// only, nothing here reads or writes text by itself.

#include <cstdint>

#include "core/config/coordinate_origin.hpp"
#include "core/json/meta.hpp"
#include "core/math_json.hpp"
#include "devices/device_state_json.hpp"
#include "devices/device_types.hpp"

namespace corvane::serialization {

// Schema version of a session port: 0 is "3.0", 1 is "3.1".
enum class version : std::int32_t { v3_0 = 0, v3_1 = 1 };

using coordinate_origin = service::config::coordinate_origin;
using device_type = ::corvane::devices::device_type;
using vantor_handedness = ::corvane::devices::vantor_handedness;
using streaming_mode = ::corvane::devices::streaming_mode;
using control_domain = ::corvane::devices::control_domain;
using control_mode = ::corvane::devices::control_mode;

// The identity rotation (glm takes w first).
inline const core::quaternion IDENTITY_ROTATION{1.0F, 0.0F, 0.0F, 0.0F};

namespace vantor3 {

// What the arm is driven in, derived from its control domain.
enum class mode : std::int32_t { idle = 0, position = 1, angular = 2 };

struct gravity_compensation {
    bool enabled = false;
    float scaling_factor = 0.0F;
};

struct torque_scaling {
    bool enabled = false;
};

}  // namespace vantor3

namespace wireless_zelvo_grip {

struct buttons {
    bool a = false;
    bool b = false;
    bool c = false;
};

}  // namespace wireless_zelvo_grip

}  // namespace corvane::serialization

CORVANE_JSON_ENUM(corvane::serialization::vantor3::mode, idle, position, angular);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::gravity_compensation, enabled, scaling_factor);
CORVANE_JSON_RECORD(corvane::serialization::vantor3::torque_scaling, enabled);
CORVANE_JSON_RECORD(corvane::serialization::wireless_zelvo_grip::buttons, a, b, c);
