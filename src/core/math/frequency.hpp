#pragma once
// corvane::core::frequency: a rate in hertz and its period in milliseconds, microseconds and
// nanoseconds, fixed at construction (immutable, safe to share). A rate or period of 0 gives the
// largest period of each unit; integer division truncates. Nothing here fails or divides by zero.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/math/frame_time.hpp"

namespace corvane::core {

class frequency {
public:
    explicit frequency(std::uint32_t hz);

    static frequency from_period(std::chrono::milliseconds period);
    static frequency from_period(std::chrono::microseconds period);
    static frequency from_period(std::chrono::nanoseconds period);
    // Narrowed to the low 32 bits.
    static frequency from_hz(std::uint64_t hz);
    // Kilohertz times 1000, truncated toward zero, then narrowed to the low 32 bits; a value out
    // of the 64-bit range (or not a number) gives 0 Hz.
    static frequency from_khz(double khz);

    std::uint32_t hz() const { return _hz; }
    std::chrono::milliseconds period_ms() const { return _period_ms; }
    std::chrono::microseconds period_us() const { return _period_us; }
    std::chrono::nanoseconds period_ns() const { return _period_ns; }

    // "16000Hz"
    std::string to_string() const;

    bool operator==(const frequency&) const = default;

private:
    frequency(std::uint32_t hz, std::chrono::milliseconds ms, std::chrono::microseconds us,
              std::chrono::nanoseconds ns);

    template <typename Duration>
    static frequency from_any_period(Duration period);

    std::uint32_t _hz = 0;
    std::chrono::milliseconds _period_ms;
    std::chrono::microseconds _period_us;
    std::chrono::nanoseconds _period_ns;
};

}  // namespace corvane::core
