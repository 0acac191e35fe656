#pragma once
// The three frames the service sends to the transceiver, as packed message objects (header
// byte, then the payload record ending in the checksum), and how each is staged. Plain
// values and pure functions; the client serialises access to its staged copies.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/firmware/wireless_zelvo_grip/frames.hpp"
#include "protocol/firmware_message.hpp"
#include "protocol/slip.hpp"

namespace corvane::protocol {

using wzg_handle_info_request_message =
    outgoing_firmware_message_with_payload<wireless_zelvo_grip_device_handle_info_request, WZG_HANDLE_INFO_HEADER>;
using wzg_transceiver_info_request_message =
    outgoing_firmware_message_with_payload<wireless_zelvo_grip_device_transceiver_info_request,
                                           WZG_TRANSCEIVER_INFO_HEADER>;
using wzg_set_extension_data_message =
    outgoing_firmware_message_with_payload<wireless_zelvo_grip_set_extension_data_payload, WZG_STATUS_HEADER>;

static_assert(sizeof(wzg_handle_info_request_message) == 6);
static_assert(sizeof(wzg_transceiver_info_request_message) == 4);
static_assert(sizeof(wzg_set_extension_data_message) == 28);

// Whole message as bytes (header first).
template <typename payload_t, std::uint8_t... codes_v>
std::span<std::uint8_t> frame_span(outgoing_firmware_message_with_payload<payload_t, codes_v...>& message) {
    return {reinterpret_cast<std::uint8_t*>(&message), sizeof(message)};
}

template <typename payload_t, std::uint8_t... codes_v>
std::vector<std::uint8_t> frame_bytes(const outgoing_firmware_message_with_payload<payload_t, codes_v...>& message) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(&message);
    return {begin, begin + sizeof(message)};
}

// Sum of every byte but the last, stored in the last (the record's checksum).
template <typename payload_t, std::uint8_t... codes_v>
void update_checksum(outgoing_firmware_message_with_payload<payload_t, codes_v...>& message) {
    update_checksum(frame_span(message));
}

inline void stage_transceiver_info_request(wzg_transceiver_info_request_message& message) {
    update_checksum(message);
}

inline void stage_handle_info_request(wzg_handle_info_request_message& message, std::uint16_t handle_id) {
    wireless_zelvo_grip_device_handle_info_request payload;
    payload.query_index = 0;
    payload.data_length = 2;
    payload.handle_id = handle_id;
    payload.checksum = 0;
    message.set_payload(payload);
    update_checksum(message);
}

// Steady-clock milliseconds since the clock's epoch, low 16 bits.
inline std::uint16_t wzg_time_stamp(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(ms) & 0xFFFFu);
}

inline void stage_set_extension_data(wzg_set_extension_data_message& message, std::uint16_t extension_word,
                                     std::uint16_t time_stamp,
                                     const std::array<std::uint8_t, WZG_EXTENSION_DATA_SIZE>& data) {
    wireless_zelvo_grip_set_extension_data_payload payload;
    payload.query_index = 0;
    payload.data_length = 0x18;
    payload.extension_word = extension_word;
    payload.time_stamp = time_stamp;
    payload.data = data;
    payload.checksum = 0;
    message.set_payload(payload);
    update_checksum(message);
}

}  // namespace corvane::protocol
