#pragma once
// Frames of the wireless ZelvoGrip link behind the USB transceiver: codes, lengths, the
// packed payload records (the frame from byte 1 on, little-endian), the field decoders
// and the classification of a checked frame. Plain data and pure functions: any thread.
// Frame = header, query index, data length, data, checksum (sum of all bytes before it).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::protocol {

static_assert(std::endian::native == std::endian::little, "payload records mirror little-endian wire bytes");

// One row per frame kind: the header byte and the shortest decoded frame (checksum included)
// that holds every field its reader touches.
inline constexpr std::uint8_t WZG_TRANSCEIVER_INFO_HEADER = 0xC2;  // 194
inline constexpr std::uint8_t WZG_HANDLE_INFO_HEADER = 0xD0;       // 208
inline constexpr std::uint8_t WZG_STATUS_HEADER = 0xDA;            // 218

inline constexpr std::size_t WZG_TRANSCEIVER_INFO_MIN_LENGTH = 7;
inline constexpr std::size_t WZG_HANDLE_INFO_MIN_LENGTH = 12;
inline constexpr std::size_t WZG_STATUS_MIN_LENGTH = 19;
inline constexpr std::size_t WZG_EXTENDED_STATUS_LENGTH = 31;
inline constexpr std::size_t WZG_ERROR_RESPONSE_LENGTH = 5;
inline constexpr std::uint8_t WZG_ERROR_RESPONSE_MARK = 1;  // byte 3 of an error response

inline constexpr std::size_t WZG_EXTENSION_DATA_SIZE = 20;    // bytes a set-extension-data frame carries
inline constexpr std::size_t WZG_STATUS_EXTENSION_SIZE = 12;  // bytes an extended status carries
inline constexpr std::uint8_t WZG_CUSTOM_HANDLE_TYPE = 'c';

#pragma pack(push, 1)

// Outgoing payload records: everything after the header byte, checksum last.
struct wireless_zelvo_grip_device_handle_info_request {
    std::uint8_t query_index = 0;
    std::uint8_t data_length = 2;
    std::uint16_t handle_id = 0;
    std::uint8_t checksum = 0;
};

struct wireless_zelvo_grip_device_transceiver_info_request {
    std::uint8_t query_index = 0;
    std::uint8_t data_length = 0;
    std::uint8_t checksum = 0;
};

struct wireless_zelvo_grip_set_extension_data_payload {
    std::uint8_t query_index = 0;
    std::uint8_t data_length = 0;
    std::uint16_t extension_word = 0;
    std::uint16_t time_stamp = 0;
    std::array<std::uint8_t, WZG_EXTENSION_DATA_SIZE> data{};
    std::uint8_t checksum = 0;
};

// Incoming payload records. Bytes the service does not read are `unused_*`.
struct wireless_zelvo_grip_status_payload {
    std::uint8_t query_index = 0;
    std::uint8_t data_length = 0;
    std::uint8_t unused_2 = 0;
    std::uint8_t status = 0;  // bits 0-4 hall, bit 5 button a, bit 6 button b, bit 7 button c
    std::uint16_t handle_id = 0;
    std::array<std::uint8_t, 2> unused_6{};
    std::uint16_t w = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t z = 0;
    std::uint8_t battery = 0;
    std::array<std::uint8_t, WZG_STATUS_EXTENSION_SIZE> extension_data{};  // extended status only
    std::uint8_t checksum = 0;
};

struct wireless_zelvo_grip_handle_info_payload {
    std::uint8_t query_index = 0;
    std::uint8_t data_length = 0;
    std::uint8_t error = 0;
    std::uint8_t extra_handles = 0;
    std::uint16_t handle_id = 0;
    std::uint8_t handle_type = 0;
    std::uint8_t hardware_version = 0;
    std::uint8_t major_version = 0;
    std::uint8_t minor_version = 0;
    std::uint8_t checksum = 0;
};

struct wireless_zelvo_grip_transceiver_info_payload {
    std::uint8_t query_index = 0;
    std::uint8_t data_length = 0;
    std::uint8_t unused_2 = 0;
    std::uint8_t major_version = 0;
    std::uint8_t minor_version = 0;
    std::uint8_t checksum = 0;
};

#pragma pack(pop)

static_assert(sizeof(wireless_zelvo_grip_device_handle_info_request) + 1 == 6);
static_assert(sizeof(wireless_zelvo_grip_device_transceiver_info_request) + 1 == 4);
static_assert(sizeof(wireless_zelvo_grip_set_extension_data_payload) + 1 == 28);
static_assert(sizeof(wireless_zelvo_grip_status_payload) + 1 == WZG_EXTENDED_STATUS_LENGTH);
// Header, the record up to the battery byte, then the checksum.
static_assert(1 + offsetof(wireless_zelvo_grip_status_payload, battery) + 1 + 1 == WZG_STATUS_MIN_LENGTH);
static_assert(sizeof(wireless_zelvo_grip_handle_info_payload) + 1 == WZG_HANDLE_INFO_MIN_LENGTH);
static_assert(sizeof(wireless_zelvo_grip_transceiver_info_payload) + 1 == WZG_TRANSCEIVER_INFO_MIN_LENGTH);

// Field decoders.
std::uint8_t wzg_decode_hall(std::uint8_t status);
std::uint8_t wzg_decode_buttons(std::uint8_t status);  // bit 0 a, bit 1 b, bit 2 c
float wzg_battery_voltage(std::uint8_t raw);
float wzg_battery_level(float voltage);  // fraction 0..1
float wzg_decode_quaternion_component(std::uint16_t raw);

// What a checked frame is, by its header, its length and its flag bytes.
enum class wzg_frame_kind {
    error_response,     // 5 bytes with byte 3 == 1, whatever the header
    extended_status,    // 0xDA, 31 bytes
    status,             // 0xDA, 19 bytes or more (not 31)
    handle_info,        // 0xD0, no error, one handle
    handle_info_error,  // 0xD0 with its error flag
    multiple_handles,   // 0xD0 with its extra-handles byte
    transceiver_info,   // 0xC2
    too_short,          // a known header, shorter than the fields it carries
    unknown,            // any other header
};

wzg_frame_kind wzg_classify_frame(std::span<const std::uint8_t> frame);

// Copies the frame from byte 1 on into a zeroed record; bytes beyond the frame stay zero.
template <typename payload_t>
payload_t wzg_read_payload(std::span<const std::uint8_t> frame) {
    payload_t payload{};
    auto* out = reinterpret_cast<std::uint8_t*>(&payload);
    std::size_t count = frame.size() > 1 ? frame.size() - 1 : 0;
    if (count > sizeof(payload_t)) {
        count = sizeof(payload_t);
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = frame[i + 1];
    }
    return payload;
}

}  // namespace corvane::protocol
