#pragma once
// A Corvane USB transceiver with one wireless ZelvoGrip, on a pseudo-terminal, for tests and
// benchmarks. It speaks SLIP frames with additive checksums from its own code (independent
// of the client's): C2 requests are answered with the transceiver info, D0 requests with the
// handle info (error and extra-handles flags settable), DA set-extension-data frames are
// recorded. Status frames (plain 19 bytes or extended 31) stream at a settable period.
// Faults: silence, bad checksums, lone END bytes, over-long garbage, error frames, raw bytes,
// hang-up. One thread of its own serves the line; every public call is thread-safe.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "support/simulator/serial_simulator.hpp"

namespace corvane::test {

class transceiver_simulator : public serial_simulator {
public:
    struct handle {
        std::uint16_t id = 0x1234;
        std::uint8_t status = 0x00;  // bits 0-4 hall, bits 5-7 buttons a, b, c
        std::array<std::uint16_t, 4> orientation_wxyz{32767, 0, 0, 0};
        std::uint8_t battery = 180;
        std::uint8_t handle_type = 'c';
        std::uint8_t hardware_version = 2;
        std::uint8_t major_version = 1;
        std::uint8_t minor_version = 4;
        std::array<std::uint8_t, 12> extension_data{};
    };

    struct transceiver {
        std::uint8_t major_version = 3;
        std::uint8_t minor_version = 1;
    };

    transceiver_simulator();
    ~transceiver_simulator() override;

    void set_handle(const handle& h) { set_locked(_handle, h); }
    void set_transceiver(const transceiver& t) { set_locked(_transceiver, t); }
    // Flags of the next handle-info replies.
    void set_handle_info_flags(std::uint8_t error, std::uint8_t extra_handles);
    // Whether requests are answered at all.
    void set_answering(bool answering) { set_locked(_answering, answering); }
    // Status frames every `period` (zero: off), extended (31 bytes) or plain (19 bytes).
    void stream_status(std::chrono::milliseconds period, bool extended);
    // Replies and status frames go out with a wrong checksum while set.
    void set_bad_checksums(bool bad) { set_locked(_bad_checksums, bad); }

    // One-off writes, in order with the served traffic.
    void send_raw(const bytes& raw) { write(raw); }
    void send_frame(const bytes& frame_without_checksum, bool good_checksum = true);
    void send_status(bool extended);
    void send_error_response(std::uint8_t header, std::uint8_t query_index);
    void send_lone_end();
    void send_garbage(std::size_t count);  // bytes without END
    // Closes the line: the client's reads fail.
    void hang_up() { _hang_up = true; }

    // Decoded request frames read so far (checksum included), in order.
    using serial_simulator::requests;
    using serial_simulator::count_of;
    // Chunks read whose checksum or escaping was wrong.
    std::size_t bad_requests() const { return get_locked(_bad_requests); }
    using serial_simulator::wait_for_request;
    std::size_t status_frames_sent() const { return _status_sent.load(); }

    // Wire bytes of a frame: escaped, END after it. With the checksum appended when asked.
    static bytes encode(const bytes& frame);
    static bytes with_checksum(bytes frame);
    // Frame bytes (checksum included) of this handle's status.
    bytes status_frame(bool extended) const;
    // A quaternion component (-1 to 1) as the handle sends it: times 32768, as a signed 16-bit raw.
    static std::uint16_t raw_component(float v);

private:
    void serve() override;
    void handle_chunk(const bytes& chunk);

    std::mutex _stream_mutex;  // held while a streamed status is decided and written
    // guarded by _mutex
    handle _handle;
    transceiver _transceiver;
    std::uint8_t _info_error = 0;
    std::uint8_t _info_extra = 0;
    bool _answering = true;
    bool _bad_checksums = false;
    std::chrono::milliseconds _status_period{0};
    bool _status_extended = false;
    std::size_t _bad_requests = 0;

    std::atomic<std::size_t> _status_sent{0};
    std::atomic<bool> _hang_up{false};
};

}  // namespace corvane::test
