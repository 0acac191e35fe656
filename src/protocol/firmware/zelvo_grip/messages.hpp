#pragma once
// Message set of the wired ZelvoGrip: one header byte per kind, fixed lengths, no framing
// or checksum, little-endian payloads. Plain packed data; the sizes below are the wire
// lengths. Used by the client (requests, receive buffers) and the wired detector.

#include <array>
#include <bit>
#include <cstdint>

#include "protocol/firmware_message.hpp"

namespace corvane::protocol {

static_assert(std::endian::native == std::endian::little, "payload records mirror little-endian wire bytes");

// Header bytes.
inline constexpr std::uint8_t ZG_WAKEUP_HEADER = 0x0A;        // host to handle
inline constexpr std::uint8_t ZG_STATE_UPDATE_HEADER = 0xDB;  // host to handle
inline constexpr std::uint8_t ZG_ERROR_HEADER = 0xEA;         // both directions
inline constexpr std::uint8_t ZG_DEVICE_INFO_HEADER = 0xD0;   // handle to host
inline constexpr std::uint8_t ZG_STATE_HEADER = 0xDA;         // handle to host

#pragma pack(push, 1)

struct zelvo_grip_error_query_payload {
    std::uint16_t value = 0;
};

struct zelvo_grip_state_update_payload {
    std::array<std::uint8_t, 4> data{};  // always zero
};

struct zelvo_grip_device_info_payload {
    std::uint8_t unused_0 = 0;
    std::uint16_t device_id = 0;
    std::uint8_t model = 0;
    std::uint8_t hardware_version = 0;
    std::uint8_t firmware_version = 0;
};

struct zelvo_grip_error_payload {
    std::uint16_t value = 0;
    std::uint8_t code = 0;
};

struct zelvo_grip_state_payload {
    std::uint16_t device_id = 0;
    std::uint8_t error = 0;
    std::uint8_t hall_effect_sensor_level = 0;
    float w = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::uint8_t count = 0;
    std::array<std::uint8_t, 4> data{};  // data[0] (byte 21) is the button when count > 1
};

#pragma pack(pop)

using zelvo_grip_wakeup_message = outgoing_firmware_message_without_payload<ZG_WAKEUP_HEADER>;
using zelvo_grip_error_query_message =
    outgoing_firmware_message_with_payload<zelvo_grip_error_query_payload, ZG_ERROR_HEADER>;
using zelvo_grip_state_update_message =
    outgoing_firmware_message_with_payload<zelvo_grip_state_update_payload, ZG_STATE_UPDATE_HEADER>;

using zelvo_grip_device_info_message = incoming_firmware_message<zelvo_grip_device_info_payload, ZG_DEVICE_INFO_HEADER>;
using zelvo_grip_error_message = incoming_firmware_message<zelvo_grip_error_payload, ZG_ERROR_HEADER>;
using zelvo_grip_state_message = incoming_firmware_message<zelvo_grip_state_payload, ZG_STATE_HEADER>;

static_assert(sizeof(zelvo_grip_wakeup_message) == 1);
static_assert(sizeof(zelvo_grip_error_query_message) == 3);
static_assert(sizeof(zelvo_grip_state_update_message) == 5);
static_assert(sizeof(zelvo_grip_device_info_message) == 7);
static_assert(sizeof(zelvo_grip_error_message) == 4);
static_assert(sizeof(zelvo_grip_state_message) == 26);

// 0x0A, 0xD0, 0xDA, 0xDB and 0xEA are the protocol's header bytes.
constexpr bool zelvo_grip_is_valid_header(std::uint8_t header) {
    return header == ZG_WAKEUP_HEADER || header == ZG_DEVICE_INFO_HEADER || header == ZG_STATE_HEADER ||
           header == ZG_STATE_UPDATE_HEADER || header == ZG_ERROR_HEADER;
}

// Of the valid headers, those that start a message from the handle.
constexpr bool zelvo_grip_is_incoming_header(std::uint8_t header) {
    return header == ZG_DEVICE_INFO_HEADER || header == ZG_STATE_HEADER || header == ZG_ERROR_HEADER;
}

}  // namespace corvane::protocol
