#pragma once
// A wired ZelvoGrip handle on a pseudo-terminal, for tests and benchmarks. It speaks the wire
// bytes from its own tables (independent of the client's message types): 0x0A is answered
// with the 7-byte device info D0, each 5-byte DB with a 26-byte DA state, each 3-byte EA
// query with a 4-byte EA reply. Bytes that start no request are recorded and skipped.
// Faults are scripted per request with `push` (see scripted_simulator).
// One thread of its own serves the line; every public call is thread-safe.

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "support/simulator/serial_simulator.hpp"

namespace corvane::test {

class handle_simulator : public scripted_simulator {
public:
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

    handle_simulator();
    explicit handle_simulator(const identity& who);
    ~handle_simulator() override;

    void set_identity(const identity& who) { set_locked(_identity, who); }
    void set_state(const handle_state& state) { set_locked(_state, state); }

    // Every complete request read so far, in order (unknown bytes are not requests).
    using serial_simulator::requests;
    using serial_simulator::request_count;
    using serial_simulator::count_of;
    // Bytes read that started no request.
    std::vector<std::uint8_t> stray_bytes() const { return get_locked(_stray); }
    using serial_simulator::wait_for_requests;

    // The reply bytes the handle gives to a request, for tests that compare wire bytes.
    bytes device_info_reply() const;
    bytes state_reply() const;

private:
    bool read_request(bytes& request) override;
    bytes answer(const bytes& request) override;

    // guarded by _mutex
    identity _identity;
    handle_state _state;
    std::vector<std::uint8_t> _stray;
};

}  // namespace corvane::test
