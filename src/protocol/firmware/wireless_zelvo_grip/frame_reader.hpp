#pragma once
// Read side of the transceiver link without the port: cuts the byte stream into chunks at
// END, decodes and checks each chunk, keeps the checksum statistics (logged every period)
// and classifies each good frame. The byte path (feed) belongs to one thread at a time
// (the read completion); the counters are atomic so that other threads may clear them.
// Problems are counted and logged, never thrown.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/firmware/wireless_zelvo_grip/frames.hpp"
#include "protocol/slip.hpp"

namespace corvane::protocol {

class wzg_frame_reader {
public:
    using clock = std::chrono::steady_clock;
    using now_function = clock::time_point (*)();

    static constexpr std::size_t CHUNK_CAPACITY = 255;
    static constexpr std::size_t DECODED_RESERVE = WZG_EXTENDED_STATUS_LENGTH;
    static constexpr std::chrono::seconds STATISTICS_PERIOD{5};

    explicit wzg_frame_reader(std::string port_name, now_function now = &clock::now);

    // Feeds received bytes; calls on_frame(kind, frame) for every chunk that decodes to a
    // frame with a good checksum and is not too short for its kind. `frame` is valid
    // during the call only. An on_frame that returns bool stops the feed by returning false
    // (the reader, or the bytes, may be gone); nothing is touched after that.
    template <typename on_frame_t>
    void feed(std::span<const std::uint8_t> bytes, on_frame_t&& on_frame) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != SLIP_END) {
                continue;
            }
            append(bytes.subspan(start, i - start));
            start = i + 1;
            const wzg_frame_kind kind = finish_chunk();
            if (kind == wzg_frame_kind::too_short) {
                continue;
            }
            const std::span<const std::uint8_t> frame(_decoded);
            if constexpr (std::is_same_v<std::invoke_result_t<on_frame_t, wzg_frame_kind, decltype(frame)>, bool>) {
                if (!on_frame(kind, frame)) {
                    return;
                }
            } else {
                on_frame(kind, frame);
            }
        }
        if (start < bytes.size()) {
            append(bytes.subspan(start));
        }
    }

    // Drops a partly assembled frame (a fresh start of the link).
    void discard_chunk() { _chunked_data_length = 0; }
    void clear_statistics();

    std::uint64_t checksum_ok() const { return _checksum_ok.load(); }
    std::uint64_t checksum_ko() const { return _checksum_ko.load(); }
    std::uint64_t decode_failures() const { return _decode_failures.load(); }
    std::uint64_t checksums_total() const { return _checksums_total.load(); }
    // Checked frames dropped because they are shorter than the fields of their kind.
    std::uint64_t short_frames() const { return _short_frames.load(); }

private:
    void append(std::span<const std::uint8_t> piece);
    // Handles the gathered chunk; too_short also stands for "no frame to hand out".
    wzg_frame_kind finish_chunk();
    void evaluate_statistics();

    std::string _port_name;
    now_function _now;
    clock::time_point _last_statistics_time{};
    std::atomic<std::uint64_t> _checksum_ok{0};
    std::atomic<std::uint64_t> _checksum_ko{0};
    std::atomic<std::uint64_t> _decode_failures{0};
    std::atomic<std::uint64_t> _checksums_total{0};
    std::atomic<std::uint64_t> _short_frames{0};
    std::array<std::uint8_t, CHUNK_CAPACITY> _chunked_data{};
    std::size_t _chunked_data_length = 0;
    std::vector<std::uint8_t> _decoded;
};

}  // namespace corvane::protocol
