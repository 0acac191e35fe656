/*
 * Implements the reader's chunk handling. Bytes are gathered in a fixed buffer until feed sees
 * END. The chunk is then SLIP-decoded and its trailing checksum checked. Each outcome is counted,
 * and the good frame is classified. Counters are logged and cleared at most once per statistics
 * period, and short frames are logged sparsely.
 */
#include "protocol/firmware/wireless_zelvo_grip/frame_reader.hpp"

#include <cmath>
#include <cstring>

#include "core/log.hpp"

namespace corvane::protocol {

namespace {
// A stream of short frames is reported on the first one and then every this many.
constexpr std::uint64_t SHORT_FRAME_LOG_EVERY = 1000;
}  // namespace

wzg_frame_reader::wzg_frame_reader(std::string port_name, now_function now)
    : _port_name(std::move(port_name)), _now(now) {
    _decoded.reserve(DECODED_RESERVE);
}

void wzg_frame_reader::clear_statistics() {
    _checksum_ok = 0;
    _checksum_ko = 0;
    _decode_failures = 0;
    _checksums_total = 0;
}

void wzg_frame_reader::append(std::span<const std::uint8_t> piece) {
    // If the bytes already held plus this piece pass 255, the held bytes are dropped. For example,
    // 250 held plus a 10-byte piece gives 260, so the piece starts a fresh chunk.
    if (_chunked_data_length + piece.size() > CHUNK_CAPACITY) {
        LOG_WARNING("Could not read a message with SLIP end marker within chunked buffer length({}) ",
                    CHUNK_CAPACITY);
        _chunked_data_length = 0;
        // A single piece longer than the buffer keeps only its newest bytes.
        if (piece.size() > CHUNK_CAPACITY) {
            // A 300-byte piece keeps only its last 255 bytes.
            piece = piece.last(CHUNK_CAPACITY);
        }
    }
    if (!piece.empty()) {
        std::memcpy(_chunked_data.data() + _chunked_data_length, piece.data(), piece.size());
        _chunked_data_length += piece.size();
    }
}

void wzg_frame_reader::evaluate_statistics() {
    const clock::time_point now = _now();
    if (now - _last_statistics_time <= STATISTICS_PERIOD) {
        return;
    }
    _last_statistics_time = now;
    const std::uint64_t total = _checksums_total.load();
    const std::uint64_t ok = _checksum_ok.load();
    const std::uint64_t ko = _checksum_ko.load();
    const std::uint64_t failures = _decode_failures.load();
    // For example, a total of 200 with 1 KO and 0 decode failures gives 0.5%, which is logged. A
    // period with no bad chunks gives 0% and is not logged.
    const double percentage =
        total == 0 ? 0.0 : static_cast<double>(ko + failures) / static_cast<double>(total) * 100.0;
    if (std::fabs(percentage) >= 0.05) {
        LOG_INFO("current checksum statistics for port({}): error percentage({:0.1f}%) and total checksum "
                 "checked({}), OK({}), KO({}), DecodeFailure({})",
                 _port_name, percentage, total, ok, ko, failures);
    }
    // Clearing after each evaluation means each logged line covers only the chunks since the
    // previous evaluation.
    clear_statistics();
}

wzg_frame_kind wzg_frame_reader::finish_chunk() {
    _decoded.clear();
    const std::span<const std::uint8_t> chunk(_chunked_data.data(), _chunked_data_length);
    // The length is reset before decoding so the next bytes begin a new chunk. The span still
    // views the buffer, which nothing refills until this returns.
    _chunked_data_length = 0;

    // The evaluation runs before this chunk is counted, so a logged figure leaves out the chunk
    // that triggered it.
    evaluate_statistics();
    ++_checksums_total;

    if (!slip_decode(chunk, _decoded)) {
        ++_decode_failures;
        // A decode failure is reported as too_short, the same "no frame" result as a short frame.
        return wzg_frame_kind::too_short;
    }
    // A chunk that is not empty and does not end in ESC always decodes to a byte or more.
    if (_decoded.empty() || additive_checksum(_decoded) != _decoded.back()) {
        ++_checksum_ko;
        return wzg_frame_kind::too_short;
    }
    ++_checksum_ok;

    const wzg_frame_kind kind = wzg_classify_frame(_decoded);
    if (kind == wzg_frame_kind::too_short) {
        const std::uint64_t count = ++_short_frames;
        // The warning fires on the 1st, 1001st, 2001st dropped frame, and so on.
        if (count % SHORT_FRAME_LOG_EVERY == 1) {
            LOG_WARNING("serial port({}) dropped a frame with header({}) of {} bytes, too short for its fields "
                        "({} dropped so far)",
                        _port_name, _decoded[0], _decoded.size(), count);
        }
    }
    return kind;
}

}  // namespace corvane::protocol
