/*
 * Serves the simulated transceiver: the serving thread splits incoming bytes at END into chunks,
 * unescapes and checks each, logs it and answers info requests, and streams status frames at the
 * set period between reads. Outgoing frames are the payload plus an 8-bit additive checksum,
 * escaped and closed with END by encode(). Settings live under _mutex; _stream_mutex is taken
 * before _mutex everywhere both are held, so stream_status() cannot change the period while a
 * streamed frame is decided and written.
 */
#include "support/simulator/transceiver_simulator.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::test {

namespace {

constexpr std::uint8_t END = 0xC0;
constexpr std::uint8_t ESC = 0xDB;
constexpr std::uint8_t ESC_END = 0xDC;
constexpr std::uint8_t ESC_ESC = 0xDD;

constexpr std::uint8_t TRANSCEIVER_INFO = 0xC2;
constexpr std::uint8_t HANDLE_INFO = 0xD0;
constexpr std::uint8_t STATUS = 0xDA;

// Sums the first `count` bytes modulo 256, since the cast wraps at each step: {0xF0, 0x20} sums to
// 0x10.
std::uint8_t sum_of(const transceiver_simulator::bytes& frame, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    return sum;
}

// The frame with its checksum appended; a wrong one (off by one) when not `good`.
transceiver_simulator::bytes checksummed(transceiver_simulator::bytes frame, bool good) {
    // A bad checksum is the good one plus one, wrapping, so 0xFF becomes 0x00.
    frame.push_back(static_cast<std::uint8_t>(sum_of(frame, frame.size()) + (good ? 0 : 1)));
    return frame;
}

// Strict unescaping: false for a dangling or unknown escape.
bool unescape(const transceiver_simulator::bytes& chunk, transceiver_simulator::bytes& out) {
    out.clear();
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] != ESC) {
            out.push_back(chunk[i]);
            continue;
        }
        if (i + 1 >= chunk.size()) {
            return false;
        }
        const std::uint8_t next = chunk[++i];
        if (next == ESC_END) {
            out.push_back(END);
        } else if (next == ESC_ESC) {
            out.push_back(ESC);
        } else {
            return false;
        }
    }
    // An empty result also counts as failure, so callers can use frame.back().
    return !out.empty();
}

}  // namespace

transceiver_simulator::transceiver_simulator() { start(); }

transceiver_simulator::~transceiver_simulator() { stop(); }

// END and ESC inside the frame become two-byte escapes, so END appears only as the terminator:
// {0x01, 0xC0, 0xDB} becomes 01 DB DC DB DD C0.
transceiver_simulator::bytes transceiver_simulator::encode(const bytes& frame) {
    bytes out;
    out.reserve(frame.size() * 2 + 1);
    for (const std::uint8_t b : frame) {
        if (b == END) {
            out.insert(out.end(), {ESC, ESC_END});
        } else if (b == ESC) {
            out.insert(out.end(), {ESC, ESC_ESC});
        } else {
            out.push_back(b);
        }
    }
    out.push_back(END);
    return out;
}

transceiver_simulator::bytes transceiver_simulator::with_checksum(bytes frame) {
    return checksummed(std::move(frame), true);
}

void transceiver_simulator::set_handle_info_flags(std::uint8_t error, std::uint8_t extra_handles) {
    std::lock_guard lock(_mutex);
    _info_error = error;
    _info_extra = extra_handles;
}

// Takes _stream_mutex before _mutex, in the same order as serve(), so the two cannot deadlock.
void transceiver_simulator::stream_status(std::chrono::milliseconds period, bool extended) {
    std::lock_guard stream_lock(_stream_mutex);  // no streamed frame is on its way after this
    std::lock_guard lock(_mutex);
    _status_period = period;
    _status_extended = extended;
}

void transceiver_simulator::send_frame(const bytes& frame_without_checksum, bool good_checksum) {
    write(encode(checksummed(frame_without_checksum, good_checksum)));
}

void transceiver_simulator::send_status(bool extended) {
    write(encode(status_frame(extended)));
    // Counted whether or not the write succeeded, for streamed and one-off frames alike.
    ++_status_sent;
}

void transceiver_simulator::send_error_response(std::uint8_t header, std::uint8_t query_index) {
    send_frame({header, query_index, 0x01, 0x01});
}

void transceiver_simulator::send_lone_end() { write({END}); }

// With no END among them, the client receives one unterminated run of `count` bytes.
void transceiver_simulator::send_garbage(std::size_t count) {
    bytes garbage(count);
    for (std::size_t i = 0; i < count; ++i) {
        garbage[i] = static_cast<std::uint8_t>(0x20 + i % 64);  // never END or ESC
    }
    write(garbage);
}

std::uint16_t transceiver_simulator::raw_component(float v) {
    // Example: 0.5 gives 16384; 1.0 gives 32768, clamped to 32767; -1.0 gives -32768, sent as
    // 0x8000.
    const long raw = std::clamp(std::lround(v * 32768.0F), -32768L, 32767L);
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(raw));
}

transceiver_simulator::bytes transceiver_simulator::status_frame(bool extended) const {
    std::lock_guard lock(_mutex);
    // The third byte counts status, two id bytes, two zero bytes, eight orientation bytes and
    // battery, 14, plus 12 extension bytes for 26; with the checksum the frame is 19 or 31 bytes.
    bytes f = {STATUS, 0x00, static_cast<std::uint8_t>(extended ? 26 : 14), 0x00, _handle.status,
               static_cast<std::uint8_t>(_handle.id), static_cast<std::uint8_t>(_handle.id >> 8), 0x00, 0x00};
    for (const std::uint16_t q : _handle.orientation_wxyz) {
        f.push_back(static_cast<std::uint8_t>(q));
        f.push_back(static_cast<std::uint8_t>(q >> 8));
    }
    f.push_back(_handle.battery);
    if (extended) {
        f.insert(f.end(), _handle.extension_data.begin(), _handle.extension_data.end());
    }
    return checksummed(std::move(f), !_bad_checksums);
}

void transceiver_simulator::handle_chunk(const bytes& chunk) {
    bytes frame;
    // Malformed chunks are only counted, never logged or answered; the last byte is the checksum
    // over all bytes before it.
    if (!unescape(chunk, frame) || sum_of(frame, frame.size() - 1) != frame.back()) {
        std::lock_guard lock(_mutex);
        ++_bad_requests;
        return;
    }
    bytes reply;
    {
        std::lock_guard lock(_mutex);
        // Replies are built from one snapshot of the settings under _mutex; with answering off or
        // any other header, reply stays empty.
        if (_answering && frame[0] == TRANSCEIVER_INFO) {
            reply = checksummed({TRANSCEIVER_INFO, frame[1], 0x03, 0x00, _transceiver.major_version,
                                 _transceiver.minor_version},
                                !_bad_checksums);
        } else if (_answering && frame[0] == HANDLE_INFO) {
            reply = checksummed({HANDLE_INFO, frame[1], 0x08, _info_error, _info_extra,
                                 static_cast<std::uint8_t>(_handle.id), static_cast<std::uint8_t>(_handle.id >> 8),
                                 _handle.handle_type, _handle.hardware_version, _handle.major_version,
                                 _handle.minor_version},
                                !_bad_checksums);
        }
    }
    // Logged, checksum included, before the reply is written, so a client that saw the reply finds
    // its request in the log.
    record(frame);
    if (!reply.empty()) {
        write(encode(reply));
    }
}

void transceiver_simulator::serve() {
    using clock = std::chrono::steady_clock;
    bytes chunk;
    // Starts due, so the first status frame goes out on the first pass after streaming is turned
    // on.
    clock::time_point next_status = clock::now();
    std::uint8_t buffer[64];
    while (!stopping()) {
        if (_hang_up) {
            hang_up_line();
            return;
        }
        // Reads wait at most 10 ms, less when a status frame is due sooner: with 3 ms left the
        // read waits 3 ms, and a passed deadline clamps to zero.
        auto wait = std::chrono::milliseconds(10);
        {
            std::lock_guard stream_lock(_stream_mutex);
            std::chrono::milliseconds period;
            bool extended = false;
            {
                std::lock_guard lock(_mutex);
                period = _status_period;
                extended = _status_extended;
            }
            if (period.count() > 0) {
                const auto now = clock::now();
                if (now >= next_status) {
                    send_status(extended);
                    next_status = now + period;
                }
                wait = std::min(wait,
                                std::chrono::duration_cast<std::chrono::milliseconds>(next_status - clock::now()));
                wait = std::max(wait, std::chrono::milliseconds(0));
            }
        }
        const long n = read_some(buffer, sizeof(buffer), wait);
        if (n < 0) {
            // A failed read sleeps 5 ms unless stopping or hung up, so a gone line does not spin
            // the loop.
            if (_hang_up || stopping()) {
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Bytes accumulate across reads until END; empty chunks from back-to-back ENDs are
        // skipped.
        for (long i = 0; i < n; ++i) {
            if (buffer[i] == END) {
                if (!chunk.empty()) {
                    handle_chunk(chunk);
                }
                chunk.clear();
            } else {
                chunk.push_back(buffer[i]);
            }
        }
    }
}

}  // namespace corvane::test
