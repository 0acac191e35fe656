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
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty.hpp"

namespace corvane::test {

class transceiver_simulator {
public:
    using bytes = std::vector<std::uint8_t>;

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
    ~transceiver_simulator();
    transceiver_simulator(const transceiver_simulator&) = delete;
    transceiver_simulator& operator=(const transceiver_simulator&) = delete;

    bool is_ready() const { return !_port_name.empty(); }
    const std::string& port_name() const { return _port_name; }

    void set_handle(const handle& h);
    void set_transceiver(const transceiver& t);
    // Flags of the next handle-info replies.
    void set_handle_info_flags(std::uint8_t error, std::uint8_t extra_handles);
    // Whether requests are answered at all.
    void set_answering(bool answering);
    // Status frames every `period` (zero: off), extended (31 bytes) or plain (19 bytes).
    void stream_status(std::chrono::milliseconds period, bool extended);
    // Replies and status frames go out with a wrong checksum while set.
    void set_bad_checksums(bool bad);

    // One-off writes, in order with the served traffic.
    void send_raw(const bytes& raw);
    void send_frame(const bytes& frame_without_checksum, bool good_checksum = true);
    void send_status(bool extended);
    void send_error_response(std::uint8_t header, std::uint8_t query_index);
    void send_lone_end();
    void send_garbage(std::size_t count);  // bytes without END
    // Closes the line: the client's reads fail.
    void hang_up();

    // Decoded request frames read so far (checksum included), in order.
    std::vector<bytes> requests() const;
    std::size_t count_of(std::uint8_t header) const;
    // Chunks read whose checksum or escaping was wrong.
    std::size_t bad_requests() const;
    bool wait_for_request(std::uint8_t header, std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t status_frames_sent() const { return _status_sent.load(); }

    // Wire bytes of a frame: escaped, END after it. With the checksum appended when asked.
    static bytes encode(const bytes& frame);
    static bytes with_checksum(bytes frame);
    // Frame bytes (checksum included) of this handle's status.
    bytes status_frame(bool extended) const;

private:
    void serve();
    void handle_chunk(const bytes& chunk);
    void write(const bytes& raw);
    bytes reply_frame(bytes frame) const;  // checksum (good or bad) added

    pty _line;
    std::string _port_name;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::mutex _write_mutex;
    std::mutex _stream_mutex;  // held while a streamed status is decided and written
    handle _handle;
    transceiver _transceiver;
    std::uint8_t _info_error = 0;
    std::uint8_t _info_extra = 0;
    bool _answering = true;
    bool _bad_checksums = false;
    std::chrono::milliseconds _status_period{0};
    bool _status_extended = false;
    std::vector<bytes> _requests;
    std::size_t _bad_requests = 0;
    std::atomic<std::size_t> _status_sent{0};
    std::atomic<bool> _stop{false};
    std::atomic<bool> _hang_up{false};
    std::thread _thread;
};

}  // namespace corvane::test
