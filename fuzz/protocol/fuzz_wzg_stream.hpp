#pragma once
// One fuzz input through the transceiver read path: the stream is fed to the frame reader in
// reads of 1 to 20 bytes (the first input byte picks the size), every handed-out frame is
// classified again and its payload read; the whole input also goes through slip_decode, and
// through encode/decode, which must give it back. Shared by the libFuzzer target and the
// corpus replay test. Traps on a broken invariant.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/firmware/wireless_zelvo_grip/frame_reader.hpp"
#include "protocol/firmware/wireless_zelvo_grip/frames.hpp"
#include "protocol/slip.hpp"

namespace corvane::fuzz {

inline int run_wzg_stream_input(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::protocol;
    if (size == 0) {
        return 0;
    }
    const std::size_t read_size = 1 + data[0] % 20;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    wzg_frame_reader reader("fuzz");
    std::uint64_t handed_out = 0;
    unsigned sink = 0;  // keeps the payload reads alive
    auto on_frame = [&](wzg_frame_kind kind, std::span<const std::uint8_t> frame) {
        ++handed_out;
        if (frame.empty() || wzg_classify_frame(frame) != kind || additive_checksum(frame) != frame.back()) {
            __builtin_trap();
        }
        switch (kind) {
        case wzg_frame_kind::status:
        case wzg_frame_kind::extended_status: {
            const auto p = wzg_read_payload<wireless_zelvo_grip_status_payload>(frame);
            sink += wzg_decode_hall(p.status) + wzg_decode_buttons(p.status) + p.handle_id;
            sink += static_cast<unsigned>(wzg_battery_level(wzg_battery_voltage(p.battery)) * 10.0f);
            sink += static_cast<unsigned>(wzg_decode_quaternion_component(p.w) + 2.0f);
            break;
        }
        case wzg_frame_kind::handle_info:
        case wzg_frame_kind::handle_info_error:
        case wzg_frame_kind::multiple_handles:
            sink += wzg_read_payload<wireless_zelvo_grip_handle_info_payload>(frame).handle_id;
            break;
        case wzg_frame_kind::transceiver_info:
            sink += wzg_read_payload<wireless_zelvo_grip_transceiver_info_payload>(frame).major_version;
            break;
        case wzg_frame_kind::error_response:
            sink += frame[0] + frame[1];
            break;
        case wzg_frame_kind::too_short:  // never handed out
            __builtin_trap();
        case wzg_frame_kind::unknown:
            break;
        }
    };
    for (std::size_t at = 0; at < stream.size(); at += read_size) {
        reader.feed(stream.subspan(at, std::min(read_size, stream.size() - at)), on_frame);
    }
    const std::uint64_t ends = static_cast<std::uint64_t>(std::count(stream.begin(), stream.end(), SLIP_END));
    if (reader.checksums_total() != ends ||
        reader.checksum_ok() + reader.checksum_ko() + reader.decode_failures() != ends ||
        handed_out + reader.short_frames() != reader.checksum_ok()) {
        __builtin_trap();
    }

    std::vector<std::uint8_t> input(stream.begin(), stream.end());
    std::vector<std::uint8_t> decoded;
    (void)slip_decode(input, decoded);
    std::vector<std::uint8_t> encoded;
    slip_encode(input, encoded);
    encoded.pop_back();
    decoded.clear();
    if (!input.empty() && (!slip_decode(encoded, decoded) || decoded != input)) {
        __builtin_trap();
    }
    __asm__ volatile("" : : "r"(sink) : "memory");  // the payload reads must happen
    return 0;
}

}  // namespace corvane::fuzz
