#pragma once
// Reading an arm simulator's log as motion commands: the code byte, the three floats after it
// and the time the arm read them. For tests that judge what force or position an arm had on
// its line after an event, and for how long.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "support/simulator/arm_simulator.hpp"

namespace corvane::test {

inline constexpr std::uint8_t ARM_JOINTS_TORQUE = 0x1A;
inline constexpr std::uint8_t ARM_JOINTS_ANGLES = 0x1C;
inline constexpr std::uint8_t ARM_CURSOR_FORCE = 0x2A;
inline constexpr std::uint8_t ARM_CURSOR_POSITION = 0x2C;

inline bool is_arm_motion_code(std::uint8_t code) {
    return code == ARM_JOINTS_TORQUE || code == ARM_JOINTS_ANGLES || code == ARM_CURSOR_FORCE ||
           code == ARM_CURSOR_POSITION;
}

struct arm_motion {
    std::uint8_t code = 0;
    std::array<float, 3> values{};
    std::chrono::steady_clock::time_point at;
};

// The three floats of a 13-byte motion request (code byte, then x, y, z); zeros when shorter.
inline std::array<float, 3> motion_values(const bytes& request) {
    std::array<float, 3> out{};
    if (request.size() >= 13) std::memcpy(out.data(), request.data() + 1, sizeof(out));
    return out;
}

// The motion requests of one code (or of every motion code when `code` is empty: joint torques,
// joint angles, cursor force, cursor position) read from index `from` of the log on.
inline std::vector<arm_motion> arm_motions(const arm_simulator& arm, std::optional<std::uint8_t> code,
                                           std::size_t from = 0) {
    std::vector<arm_motion> out;
    for (const auto& r : arm.timed_requests(from)) {
        if (r.data.size() < 13) continue;
        const std::uint8_t c = r.data[0];
        if (code ? c != *code : !is_arm_motion_code(c)) continue;
        out.push_back({c, motion_values(r.data), r.at});
    }
    return out;
}

}  // namespace corvane::test
