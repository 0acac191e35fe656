/*
 * Decodes the fields of wireless ZelvoGrip frames and sorts a checked frame into a kind by its
 * header, length and flag bytes. The status byte splits into hall bits and button bits. A raw
 * battery step becomes volts, then a 0..1 fraction. Quaternion components are signed 16-bit values
 * scaled by 1/32768.
 */
#include "protocol/firmware/wireless_zelvo_grip/frames.hpp"

#include <algorithm>

namespace corvane::protocol {

namespace {
constexpr float BATTERY_VOLTS_PER_STEP = 0.005f;
constexpr float BATTERY_EMPTY_VOLTS = 3.0f;
constexpr float BATTERY_LOW_VOLTS = 3.6f;
constexpr float BATTERY_FULL_VOLTS = 4.2f;
}  // namespace

std::uint8_t wzg_decode_hall(std::uint8_t status) { return static_cast<std::uint8_t>(status & 0x1F); }

std::uint8_t wzg_decode_buttons(std::uint8_t status) { return static_cast<std::uint8_t>((status >> 5) & 0x07); }

// Example: raw 120 gives 3.6 V (level 0), raw 240 gives 4.2 V (level 1), raw 255 gives 4.275 V,
// clamped to 1.
float wzg_battery_voltage(std::uint8_t raw) {
    return static_cast<float>(raw) * BATTERY_VOLTS_PER_STEP + BATTERY_EMPTY_VOLTS;
}

float wzg_battery_level(float voltage) {
    // Single precision on purpose: the divisor is the float difference 0.5999999.
    const float span = BATTERY_FULL_VOLTS - BATTERY_LOW_VOLTS;
    const float clamped = std::clamp(voltage, BATTERY_LOW_VOLTS, BATTERY_FULL_VOLTS);
    return std::clamp((clamped - BATTERY_LOW_VOLTS) / span, 0.0f, 1.0f);
}

float wzg_decode_quaternion_component(std::uint16_t raw) {
    float value = static_cast<float>(raw);
    // Two's complement by hand: 0xFFFF gives -1/32768, 0x8000 gives -1.0, 0x7FFF gives about
    // 0.99997.
    if (raw > 32767) {
        value -= 65536.0f;
    }
    return static_cast<float>(static_cast<double>(value) / 32768.0);
}

wzg_frame_kind wzg_classify_frame(std::span<const std::uint8_t> frame) {
    const std::size_t length = frame.size();
    if (length == 0) {
        return wzg_frame_kind::too_short;
    }
    // Tested before the header switch, so this shape wins over any header; length 5 makes byte 3
    // readable.
    if (length == WZG_ERROR_RESPONSE_LENGTH && frame[3] == WZG_ERROR_RESPONSE_MARK) {
        return wzg_frame_kind::error_response;
    }
    switch (frame[0]) {
    case WZG_TRANSCEIVER_INFO_HEADER:
        return length < WZG_TRANSCEIVER_INFO_MIN_LENGTH ? wzg_frame_kind::too_short
                                                        : wzg_frame_kind::transceiver_info;
    case WZG_HANDLE_INFO_HEADER:
        if (length < WZG_HANDLE_INFO_MIN_LENGTH) {
            return wzg_frame_kind::too_short;
        }
        // The 12-byte minimum keeps bytes 3 and 4 (error, extra handles) in range.
        if (frame[3] != 0) {
            return wzg_frame_kind::handle_info_error;
        }
        return frame[4] != 0 ? wzg_frame_kind::multiple_handles : wzg_frame_kind::handle_info;
    case WZG_STATUS_HEADER:
        // Tested first because 31 also passes the 19-byte minimum.
        if (length == WZG_EXTENDED_STATUS_LENGTH) {
            return wzg_frame_kind::extended_status;
        }
        return length < WZG_STATUS_MIN_LENGTH ? wzg_frame_kind::too_short : wzg_frame_kind::status;
    default:
        return wzg_frame_kind::unknown;
    }
}

}  // namespace corvane::protocol
