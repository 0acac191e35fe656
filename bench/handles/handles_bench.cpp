// Status frames decoded per second from a byte stream, read by read as the client sees it:
// chunking at END, SLIP decoding, checksum, classification, payload copy and field decoding.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/firmware/wireless_zelvo_grip/frame_reader.hpp"
#include "protocol/firmware/wireless_zelvo_grip/frames.hpp"
#include "protocol/slip.hpp"

namespace {

using namespace corvane::protocol;

// Builds one status frame from a fixed byte list. The extended form appends twelve counting bytes;
// then a zero byte is appended and update_checksum runs over the whole frame. The frame is
// SLIP-encoded once and its encoded bytes are repeated frames times, so the stream is identical
// frames back to back.
std::vector<std::uint8_t> status_stream(bool extended, std::size_t frames) {
    std::vector<std::uint8_t> frame = {0xDA, 0x00, static_cast<std::uint8_t>(extended ? 26 : 14), 0x00, 0x65,
                                       0x34, 0x12, 0x00, 0x00, 0xFF, 0x7F, 0xC0, 0x00, 0xDB, 0x00, 0x00, 0x80, 180};
    if (extended) {
        for (std::uint8_t i = 0; i < 12; ++i) {
            frame.push_back(i);
        }
    }
    frame.push_back(0);
    update_checksum(frame);
    std::vector<std::uint8_t> encoded;
    slip_encode(frame, encoded);
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < frames; ++i) {
        stream.insert(stream.end(), encoded.begin(), encoded.end());
    }
    return stream;
}

// Cuts the stream every read_size bytes without regard to frame boundaries, and the last cut may
// be shorter. At read 20 most frames straddle two feed calls, so the reader must carry partial
// bytes from one call to the next. The reader lives across iterations, and each pass starts on a
// frame boundary.
void decode_status_frames(benchmark::State& state) {
    const bool extended = state.range(0) != 0;
    const std::size_t read_size = static_cast<std::size_t>(state.range(1));
    constexpr std::size_t FRAMES = 1000;
    const auto stream = status_stream(extended, FRAMES);
    wzg_frame_reader reader("bench");
    float sum = 0.0f;
    std::size_t decoded = 0;
    // Frames of other kinds are neither decoded nor counted. Every decoded field is added into sum
    // so the decoding cannot be dropped as unused work.
    auto on_frame = [&](wzg_frame_kind kind, std::span<const std::uint8_t> frame) {
        if (kind != wzg_frame_kind::status && kind != wzg_frame_kind::extended_status) {
            return;
        }
        const auto p = wzg_read_payload<wireless_zelvo_grip_status_payload>(frame);
        sum += static_cast<float>(wzg_decode_hall(p.status) + wzg_decode_buttons(p.status));
        sum += wzg_battery_level(wzg_battery_voltage(p.battery));
        sum += wzg_decode_quaternion_component(p.w) + wzg_decode_quaternion_component(p.x) +
               wzg_decode_quaternion_component(p.y) + wzg_decode_quaternion_component(p.z);
        ++decoded;
    };
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += read_size) {
            const std::size_t n = std::min(read_size, stream.size() - at);
            reader.feed(std::span<const std::uint8_t>(stream.data() + at, n), on_frame);
        }
        benchmark::DoNotOptimize(sum);
    }
    // decoded accumulates over all iterations. Any dropped, merged or misclassified frame leaves
    // it short of 1000 per iteration, and the run is flagged instead of reported.
    if (decoded != FRAMES * static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("frames lost");
    }
    // Items are decoded frames and bytes are encoded stream bytes, so the two rates describe the
    // same work.
    state.SetItemsProcessed(static_cast<std::int64_t>(decoded));
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}
// Arguments: extended (0/1), read size in bytes (20 is the client's).
BENCHMARK(decode_status_frames)->ArgNames({"extended", "read"})->Args({0, 20})->Args({1, 20})->Args({0, 1});

// Decodes a single extended frame after pop_back drops its last encoded byte. reserve and clear
// keep one output buffer across iterations.
void slip_decode_status(benchmark::State& state) {
    auto stream = status_stream(true, 1);
    stream.pop_back();
    std::vector<std::uint8_t> out;
    out.reserve(64);
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(slip_decode(stream, out));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(slip_decode_status);

}  // namespace

BENCHMARK_MAIN();
