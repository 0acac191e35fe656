#include "core/math/frequency.hpp"

#include <fmt/format.h>

namespace corvane::core {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

frequency::frequency(std::uint32_t hz) : _hz(hz) {
    if (hz == 0) {
        _period_ms = milliseconds::max();
        _period_us = microseconds::max();
        _period_ns = nanoseconds::max();
        return;
    }
    _period_ms = milliseconds(1000u / hz);
    _period_us = microseconds(1000000u / hz);
    _period_ns = nanoseconds(1000000000u / hz);
}

frequency::frequency(std::uint32_t hz, milliseconds ms, microseconds us, nanoseconds ns)
    : _hz(hz), _period_ms(ms), _period_us(us), _period_ns(ns) {}

namespace {

// duration_cast that saturates at the target's range instead of overflowing when the target
// unit is finer than the source unit.
template <typename To, typename From>
To saturating_cast(From period) {
    using ratio = std::ratio_divide<typename From::period, typename To::period>;
    if constexpr (ratio::den == 1 && ratio::num > 1) {
        constexpr auto LIMIT = To::max().count() / ratio::num;
        if (period.count() > LIMIT) {
            return To::max();
        }
        if (period.count() < -LIMIT) {
            return To::min();
        }
    }
    return std::chrono::duration_cast<To>(period);
}

}  // namespace

template <typename Duration>
frequency frequency::from_any_period(Duration period) {
    const std::int64_t count = period.count();
    if (count == 0) {
        return frequency(0u);
    }
    // Divided in 64 bits: a period of 2^32 units or more is a rate of 0 Hz, never a division by
    // a narrowed zero.
    constexpr std::int64_t PER_SECOND = Duration::period::den / Duration::period::num;
    const std::uint32_t hz = count > 0 ? static_cast<std::uint32_t>(PER_SECOND / count) : 0u;
    return frequency(hz, saturating_cast<milliseconds>(period), saturating_cast<microseconds>(period),
                     saturating_cast<nanoseconds>(period));
}

frequency frequency::from_period(milliseconds period) { return from_any_period(period); }

frequency frequency::from_period(microseconds period) { return from_any_period(period); }

frequency frequency::from_period(nanoseconds period) { return from_any_period(period); }

frequency frequency::from_hz(std::uint64_t hz) { return frequency(static_cast<std::uint32_t>(hz)); }

frequency frequency::from_khz(double khz) {
    const double hz = khz * 1000.0;
    // Only values inside the signed 64-bit range convert without undefined behaviour.
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    if (!(hz > -LIMIT && hz < LIMIT)) {
        return frequency(0u);
    }
    return from_hz(static_cast<std::uint64_t>(static_cast<std::int64_t>(hz)));
}

std::string frequency::to_string() const { return fmt::format("{}Hz", _hz); }

}  // namespace corvane::core
