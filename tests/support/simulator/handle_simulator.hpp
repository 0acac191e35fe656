#pragma once
// A wired ZelvoGrip handle on a pseudo-terminal, for tests and benchmarks. It speaks the wire
// bytes from its own tables (independent of the client's message types): 0x0A is answered
// with the 7-byte device info D0, each 5-byte DB with a 26-byte DA state, each 3-byte EA
// query with a 4-byte EA reply. Bytes that start no request are recorded and skipped.
// Faults are scripted per request with `push`: silence, a reply split into pieces with gaps,
// a reply that stops after its header, raw bytes in place of the reply, hang-up.
// One thread of its own serves the line; every public call is thread-safe.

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
#include "support/simulator/arm_simulator.hpp"

namespace corvane::test {

class handle_simulator {
public:
    using bytes = std::vector<std::uint8_t>;

    struct identity {
        std::uint16_t id = 0x0201;
        std::uint8_t model = 3;
        std::uint8_t hardware_version = 2;
        std::uint8_t firmware_version = 9;
    };

    // What the next DA state carries.
    struct handle_state {
        std::uint8_t error = 0;
        std::uint8_t hall = 0;
        std::array<float, 4> orientation_wxyz{1.0F, 0.0F, 0.0F, 0.0F};
        std::uint8_t count = 2;  // the button byte counts only when count > 1
        bool button = false;
    };

    // Scripted fault of one request, the same as the arm simulator's.
    using behaviour = arm_simulator::behaviour;

    handle_simulator();
    explicit handle_simulator(const identity& who);
    ~handle_simulator();
    handle_simulator(const handle_simulator&) = delete;
    handle_simulator& operator=(const handle_simulator&) = delete;

    bool is_ready() const { return !_port_name.empty(); }
    const std::string& port_name() const { return _port_name; }

    void set_identity(const identity& who);
    void set_state(const handle_state& state);

    // Scripts the next requests, one behaviour each, in order; afterwards requests are answered.
    void push(behaviour next);
    // Writes bytes on the line unasked.
    void send_unsolicited(const bytes& raw);

    // Every complete request read so far, in order (unknown bytes are not requests).
    std::vector<bytes> requests() const;
    std::size_t request_count() const;
    std::size_t count_of(std::uint8_t header) const;
    // Bytes read that started no request.
    std::vector<std::uint8_t> stray_bytes() const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    // The reply bytes the handle gives to a request, for tests that compare wire bytes.
    bytes device_info_reply() const;
    bytes state_reply() const;

private:
    void serve();
    bool read_request(bytes& request);
    bytes answer(const bytes& request) const;
    void deliver(const bytes& reply, const behaviour& how);
    behaviour next_behaviour();

    pty _line;
    std::string _port_name;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    identity _identity;
    handle_state _state;
    std::deque<behaviour> _script;
    std::vector<bytes> _requests;
    std::vector<std::uint8_t> _stray;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

}  // namespace corvane::test
