#pragma once
// A Vantor3-family arm on a pseudo-terminal, for tests and benchmarks. It speaks the
// wire bytes from its own tables (independent of the client's message types), reads
// exactly the request sizes the arm firmware expects and answers each request with its
// reply; what it does not know it answers with 0xEA. Motion commands move its state;
// configuration sets are echoed by later queries.
// Faults are scripted per request with `push`: silence, a reply split into pieces with
// gaps, a reply that stops after its header, raw bytes in place of the reply, hang-up.
// One thread of its own serves the line; every public call is thread-safe, except that
// send_unsolicited must not race a scripted hang-up (the line is gone after it).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty.hpp"

namespace corvane::test {

using bytes = std::vector<std::uint8_t>;

class arm_simulator {
public:
    struct identity {
        std::uint16_t id = 0x1234;
        std::uint8_t model = 5;  // 5 Vantor3x, 6 Pellox, other Vantor3
        std::uint8_t major_version = 7;
        std::uint8_t minor_version = 2;
        std::array<std::uint8_t, 16> uuid{};
        std::array<std::uint8_t, 16> extended_id{};
        std::array<std::uint8_t, 16> extended_firmware_version{};
    };

    // What happens to one request.
    struct behaviour {
        enum class kind { reply, silence, split, header_only, raw, hang_up };
        kind what = kind::reply;
        std::vector<std::size_t> pieces;          // split: piece sizes (the rest goes last)
        std::chrono::milliseconds gap{10};        // split: pause between pieces
        bytes raw;                                // raw: sent in place of the reply

        static behaviour silence() { return {kind::silence, {}, {}, {}}; }
        static behaviour split(std::vector<std::size_t> pieces, std::chrono::milliseconds gap) {
            return {kind::split, std::move(pieces), gap, {}};
        }
        static behaviour header_only() { return {kind::header_only, {}, {}, {}}; }
        static behaviour send(bytes raw) { return {kind::raw, {}, {}, std::move(raw)}; }
        static behaviour hang_up() { return {kind::hang_up, {}, {}, {}}; }
    };

    arm_simulator();
    explicit arm_simulator(const identity& who);
    ~arm_simulator();
    arm_simulator(const arm_simulator&) = delete;
    arm_simulator& operator=(const arm_simulator&) = delete;

    // False when no pseudo-terminal could be opened.
    bool is_ready() const { return !_port_name.empty(); }
    // The device path for the client.
    const std::string& port_name() const { return _port_name; }

    void set_identity(const identity& who);
    void set_power(bool present);
    void set_calibrated(bool calibrated);
    void set_body_orientation(std::array<float, 4> wxyz);

    // Scripts the next requests, one behaviour each, in order; afterwards requests are answered.
    void push(behaviour next);
    // Writes bytes on the line unasked.
    void send_unsolicited(const bytes& raw);

    // Every complete request read so far, in order.
    std::vector<bytes> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests were read.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until the simulator has no more bytes to send for the requests read so far.
    bool wait_idle(std::chrono::milliseconds timeout) const;

    // Current arm state, as it answers it.
    std::array<float, 3> position() const;
    std::array<float, 3> velocity() const;
    std::array<float, 3> angles() const;
    std::array<float, 3> angular_velocities() const;

    // Size on the wire of a request that starts with these code bytes (header, subcode);
    // 0 when the arm does not know it. Exposed for tests that build raw traffic.
    static std::size_t request_size(std::uint8_t header, std::uint8_t subcode);

private:
    void serve();
    bool read_request(bytes& request);
    bytes answer(const bytes& request);
    void deliver(const bytes& reply, const behaviour& how);
    behaviour next_behaviour();

    pty _line;
    std::string _port_name;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    identity _identity;
    bool _powered = true;
    bool _calibrated = true;
    std::array<float, 4> _body_orientation{1.0F, 0.0F, 0.0F, 0.0F};
    std::array<float, 3> _position{};
    std::array<float, 3> _velocity{};
    std::array<float, 3> _angles{};
    std::array<float, 3> _angular_velocities{};
    std::array<bytes, 8> _config;  // index by subcode - 0xE0: current payload of each setting
    std::deque<behaviour> _script;
    std::vector<bytes> _requests;
    std::size_t _answered = 0;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _hung_up{false};
    std::thread _thread;
};

}  // namespace corvane::test
