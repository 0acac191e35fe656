/*
 * Carries out the guard's byte-at-a-time state machine. feed moves through the header, extended
 * length, masking key and payload stages, and skips mask and payload bytes without reading them.
 * accept_frame_length applies the cap once a frame's length is known. begin_payload and end_frame
 * move from one frame to the next, and end_frame records a finished close frame.
 */
#include "service/network/detail/websocket_frame_guard.hpp"

#include <algorithm>

namespace corvane::service::network::detail {

namespace {
// The WebSocket frame layout: the opcode is the low nibble of the first byte, and opcodes from 0x8
// up are control frames. The second byte holds the mask flag and a 7-bit length, where 126 or 127
// announces a 2-byte or 8-byte big-endian length.
constexpr std::uint8_t OPCODE_MASK = 0x0F;
constexpr std::uint8_t OPCODE_CONTINUATION = 0x0;
constexpr std::uint8_t FIRST_CONTROL_OPCODE = 0x8;
constexpr std::uint8_t OPCODE_CLOSE = 0x8;
constexpr std::uint8_t MASK_BIT = 0x80;
constexpr std::uint8_t FIN_BIT = 0x80;
constexpr std::uint8_t LENGTH_MASK = 0x7F;
constexpr std::uint8_t LENGTH_16_BIT = 126;
constexpr std::uint8_t LENGTH_64_BIT = 127;
constexpr std::size_t MASKING_KEY_SIZE = 4;
}  // namespace

websocket_frame_guard::websocket_frame_guard(std::uint64_t max_message_size)
    : _max_message_size(max_message_size) {}

// A control frame is checked against the cap but leaves the size of the message under way
// unchanged. With a cap of 100, a 60-byte frame without FIN followed by a 50-byte continuation
// adds up to 110, which trips the guard.
void websocket_frame_guard::accept_frame_length(std::uint64_t length) {
    const std::uint8_t opcode = _header[0] & OPCODE_MASK;
    if (length > _max_message_size) {
        _tripped = true;
    }
    if (opcode < FIRST_CONTROL_OPCODE) {
        // A data frame starts a new message, a continuation adds to the current one.
        _message_size = opcode == OPCODE_CONTINUATION ? _message_size + length : length;
        if (_message_size > _max_message_size) {
            _tripped = true;
        }
        // FIN on the frame closes the message; without it the next data frame is expected to
        // continue it.
        _message_open = (_header[0] & FIN_BIT) == 0;
    }
    _length = length;
    // A masked frame carries a 4-byte key before its payload.
    _mask_bytes_left = _masked ? MASKING_KEY_SIZE : 0;
    _stage = stage::mask;
}

void websocket_frame_guard::begin_payload() {
    _payload_left = _length;
    _stage = stage::payload;
    // Ending at once matters because the feed loop only runs while bytes remain. Without this, a
    // zero-length close frame at the very end of the input would stay unfinished.
    if (_payload_left == 0) {
        end_frame();
    }
}

void websocket_frame_guard::end_frame() {
    if ((_header[0] & OPCODE_MASK) == OPCODE_CLOSE) {
        _close_received = true;
    }
    _stage = stage::header;
    _header_bytes = 0;
}

bool websocket_frame_guard::feed(const std::uint8_t* data, std::size_t size, time_point now) {
    std::size_t at = 0;
    while (at < size) {
        switch (_stage) {
        case stage::header:
            // The start time is taken only at the first header byte of a new message, so
            // continuation frames keep the start time of their message.
            if (!mid_message()) {
                _started_at = now;
            }
            _header[_header_bytes++] = data[at++];
            if (_header_bytes == 2) {
                _masked = (_header[1] & MASK_BIT) != 0;
                const std::uint8_t short_length = _header[1] & LENGTH_MASK;
                // Cleared because the extended length bytes are shifted into it.
                _length = 0;
                if (short_length == LENGTH_16_BIT || short_length == LENGTH_64_BIT) {
                    _length_bytes_left = short_length == LENGTH_16_BIT ? 2 : 8;
                    _stage = stage::extended_length;
                } else {
                    accept_frame_length(short_length);
                }
            }
            break;
        case stage::extended_length:
            // Big-endian: length code 126 followed by 0x01 0x00 gives 256.
            _length = (_length << 8) | data[at++];
            if (--_length_bytes_left == 0) {
                accept_frame_length(_length);
            }
            break;
        case stage::mask: {
            // Key bytes are counted but not kept, and they may be split across feed calls.
            const std::size_t take = std::min(_mask_bytes_left, size - at);
            at += take;
            _mask_bytes_left -= take;
            break;
        }
        case stage::payload: {
            // The minimum is taken in 64 bits because a payload may be larger than size_t.
            const std::uint64_t take = std::min<std::uint64_t>(_payload_left, size - at);
            at += static_cast<std::size_t>(take);
            _payload_left -= take;
            if (_payload_left == 0) {
                end_frame();
            }
            break;
        }
        }
        // Checked after every step, so an unmasked frame goes straight to its payload without
        // using up a byte, and a key that ends exactly at the end of the input still begins the
        // payload.
        if (_stage == stage::mask && _mask_bytes_left == 0) {
            begin_payload();
        }
    }
    // Also false for every later call once tripped, while the stages keep following the frames.
    return !_tripped;
}

}  // namespace corvane::service::network::detail
