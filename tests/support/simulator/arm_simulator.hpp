#pragma once
// A Vantor3-family arm on a pseudo-terminal, for tests and benchmarks. It speaks the
// wire bytes from its own tables (independent of the client's message types), reads
// exactly the request sizes the arm firmware expects and answers each request with its
// reply; what it does not know it answers with 0xEA. Motion commands move its state;
// configuration sets are echoed by later queries.
// Faults are scripted per request with `push` (see scripted_simulator).
// One thread of its own serves the line; every public call is thread-safe.

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "support/simulator/serial_simulator.hpp"

namespace corvane::test {

class arm_simulator : public scripted_simulator {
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

    arm_simulator();
    explicit arm_simulator(const identity& who);
    ~arm_simulator() override;

    void set_identity(const identity& who) { set_locked(_identity, who); }
    void set_power(bool present) { set_locked(_powered, present); }
    void set_calibrated(bool calibrated) { set_locked(_calibrated, calibrated); }
    void set_body_orientation(std::array<float, 4> wxyz) { set_locked(_body_orientation, wxyz); }

    // Every complete request read so far, in order; waits for at least `count` of them.
    using serial_simulator::requests;
    using serial_simulator::timed_requests;
    using serial_simulator::timed_request;
    using serial_simulator::request_count;
    using serial_simulator::wait_for_requests;
    using serial_simulator::count_of;
    using serial_simulator::wait_for_request;
    // Waits until the simulator has no more bytes to send for the requests read so far.
    using scripted_simulator::wait_idle;
    using scripted_simulator::wait_answered;
    // How late its replies went out: the longest gap from a request read to its reply written.
    using serial_simulator::longest_reply_gap;

    // Current arm state, as it answers it.
    std::array<float, 3> position() const { return get_locked(_position); }
    std::array<float, 3> velocity() const { return get_locked(_velocity); }
    std::array<float, 3> angles() const { return get_locked(_angles); }
    std::array<float, 3> angular_velocities() const { return get_locked(_angular_velocities); }

    // Size on the wire of a request that starts with these code bytes (header, subcode);
    // 0 when the arm does not know it. Exposed for tests that build raw traffic.
    static std::size_t request_size(std::uint8_t header, std::uint8_t subcode);

private:
    bool read_request(bytes& request) override;
    bytes answer(const bytes& request) override;

    // guarded by _mutex
    identity _identity;
    bool _powered = true;
    bool _calibrated = true;
    std::array<float, 4> _body_orientation{1.0F, 0.0F, 0.0F, 0.0F};
    std::array<float, 3> _position{};
    std::array<float, 3> _velocity{};
    std::array<float, 3> _angles{};
    std::array<float, 3> _angular_velocities{};
    std::array<bytes, 8> _config;  // index by subcode - 0xE0: current payload of each setting
};

}  // namespace corvane::test
