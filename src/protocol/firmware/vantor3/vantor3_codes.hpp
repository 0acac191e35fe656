#pragma once
// The code bytes of the Vantor3 family, each written once here. The message table
// (vantor3_messages.hpp) builds every message type from these names, and the code sets that
// the validators check are derived from that table. Constants only.

#include <cstdint>

namespace corvane::protocol::vantor3_code {

// Headers.
inline constexpr std::uint8_t WAKEUP = 0x0A;
inline constexpr std::uint8_t DEVICE_INFO = 0x0B;
inline constexpr std::uint8_t BODY_ORIENTATION = 0x0C;
inline constexpr std::uint8_t EXTENDED = 0x0D;
inline constexpr std::uint8_t CONFIGURATION = 0x0E;
inline constexpr std::uint8_t JOINTS_TORQUE = 0x1A;
inline constexpr std::uint8_t JOINTS_STATE = 0x1B;
inline constexpr std::uint8_t JOINTS_ANGLES = 0x1C;
inline constexpr std::uint8_t END_EFFECTOR_FORCE = 0x2A;
inline constexpr std::uint8_t END_EFFECTOR_STATE = 0x2B;
inline constexpr std::uint8_t END_EFFECTOR_POSITION = 0x2C;
inline constexpr std::uint8_t CODE_AA = 0xAA;
inline constexpr std::uint8_t CODE_AB = 0xAB;
inline constexpr std::uint8_t CODE_AC = 0xAC;
inline constexpr std::uint8_t CODE_AD = 0xAD;
inline constexpr std::uint8_t MOTION_STATE = 0xAE;
inline constexpr std::uint8_t COMMAND_NOT_RECOGNIZED = 0xEA;

// Subcodes of EXTENDED.
inline constexpr std::uint8_t EXTENDED_ID = 0xD1;
inline constexpr std::uint8_t EXTENDED_FIRMWARE_VERSION = 0xD2;

// Subcodes of CONFIGURATION. SAVE_CONFIGURATION takes no subsubcode; the others do when sent.
inline constexpr std::uint8_t SAVE_CONFIGURATION = 0xE0;
inline constexpr std::uint8_t GRAVITY_COMPENSATION = 0xE1;
inline constexpr std::uint8_t TORQUE_SCALING = 0xE2;
inline constexpr std::uint8_t DEVICE_HANDEDNESS = 0xE3;
inline constexpr std::uint8_t IMU_ORIENTATION = 0xE4;
inline constexpr std::uint8_t HAPTIC_CUE = 0xE5;
inline constexpr std::uint8_t MAX_VELOCITY_DAMPENING = 0xE6;
inline constexpr std::uint8_t RETURN_HOME = 0xE7;

// Subcodes of CODE_AD.
inline constexpr std::uint8_t CODE_AD_1 = 0x01;
inline constexpr std::uint8_t CODE_AD_2 = 0x02;
inline constexpr std::uint8_t CODE_AD_3 = 0x03;

// Subsubcodes of the host-to-device configuration messages.
inline constexpr std::uint8_t QUERY = 0x00;
inline constexpr std::uint8_t SET = 0x01;

}  // namespace corvane::protocol::vantor3_code
