#pragma once
// The enumerations of the device state records (32-bit each) and the arm kind that detection
// hands to the devices manager. Plain values; their JSON names are in device_state_json.hpp.

#include <cstdint>

namespace corvane::devices {

enum class device_type : std::int32_t {
    none = 0,
    vantor3 = 1,
    vantor3x = 2,
    pellox = 3,
    zelvo_grip = 4,
    wireless_zelvo_grip = 5,
    custom_zelvo_grip = 6,
};

enum class vantor_handedness : std::int32_t { unknown = 0, left = 1, right = 2 };

enum class streaming_mode : std::int32_t { USB = 0, Radio = 1 };

enum class control_domain : std::int32_t { undefined = 0, cartesian = 1, angular = 2 };

enum class control_mode : std::int32_t { idle = 0, position = 1, force = 2 };

// What detection says sits on an arm port; the model byte may still change the arm's type.
enum class vantor3_kind : std::int32_t { vantor3 = 0, vantor3x = 1, pellox = 2 };

// vantor3 -> 1, vantor3x -> 2, pellox -> 3; anything else is a vantor3.
constexpr device_type device_type_of(vantor3_kind kind) {
    switch (kind) {
    case vantor3_kind::vantor3x:
        return device_type::vantor3x;
    case vantor3_kind::pellox:
        return device_type::pellox;
    default:
        return device_type::vantor3;
    }
}

}  // namespace corvane::devices
