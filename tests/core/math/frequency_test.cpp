/*
 * Tests check frequency's conversions between whole-hertz rates and truncated periods in three
 * units, including zero, 64-bit and saturating edges, and its text form. They also cover the
 * per-thread frame timer and the one_euro_filter's first-sample, dropped-sample and
 * adaptive-cutoff behaviour. Every frequency case is built through one constructor or factory and
 * then read back through all four accessors by expect_rate.
 */
#include "core/math/frequency.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "core/math/one_euro_filter.hpp"

namespace corvane::core {
namespace {

using namespace std::chrono_literals;
// Largest int64 count: a zero rate reports it for every period, and finer periods saturate to it
// instead of overflowing.
constexpr auto MAX = std::numeric_limits<std::int64_t>::max();

// One row of expected readings: the rate in hertz and the period in each of three units.
struct expected_rate {
    std::uint32_t hz;
    std::int64_t ms, us, ns;
};

// Checks all four readings and tags each failure with the case label, so a failing table row names
// itself.
void expect_rate(const frequency& f, const expected_rate& e, const char* what) {
    EXPECT_EQ(f.hz(), e.hz) << what;
    EXPECT_EQ(f.period_ms().count(), e.ms) << what;
    EXPECT_EQ(f.period_us().count(), e.us) << what;
    EXPECT_EQ(f.period_ns().count(), e.ns) << what;
}

// Periods truncate: 3 Hz reads 333 ms, 333333 us and 333333333 ns, and 16000 Hz (62.5 us) reads 0
// ms and 62 us. A period given directly stays exact while the rate truncates, so 16666 us reads
// back 16666000 ns but 60 Hz, and 3 ms gives 333 Hz. 0.0009 kHz truncates to 0 Hz, and 2^32 + 60
// Hz reads 60 Hz, the value modulo 2^32.
TEST(frequency, rates_and_periods) {
    const struct {
        const char* what;
        frequency value;
        expected_rate expected;
    } cases[] = {
        {"0 Hz", frequency(0), {0, MAX, MAX, MAX}},
        {"3 Hz", frequency(3), {3, 333, 333333, 333333333}},
        {"60 Hz", frequency(60), {60, 16, 16666, 16666666}},
        {"16000 Hz", frequency(16000), {16000, 0, 62, 62500}},
        {"16666 us", frequency::from_period(16666us), {60, 16, 16666, 16666000}},
        {"2500 us", frequency::from_period(2500us), {400, 2, 2500, 2500000}},
        {"3 ms", frequency::from_period(3ms), {333, 3, 3000, 3000000}},
        {"62500 ns", frequency::from_period(62500ns), {16000, 0, 62, 62500}},
        {"0 ms", frequency::from_period(0ms), {0, MAX, MAX, MAX}},
        {"0 us", frequency::from_period(0us), {0, MAX, MAX, MAX}},
        {"0 ns", frequency::from_period(0ns), {0, MAX, MAX, MAX}},
        {"1.5 kHz", frequency::from_khz(1.5), {1500, 0, 666, 666666}},
        {"0.0009 kHz", frequency::from_khz(0.0009), {0, MAX, MAX, MAX}},
        {"2^32 + 60 Hz", frequency::from_hz((std::uint64_t{1} << 32) + 60), {60, 16, 16666, 16666666}},
    };
    for (const auto& c : cases) {
        expect_rate(c.value, c.expected, c.what);
    }
}

// A period of 2^32 us or more reads 0 Hz, while each unit still converts exactly from the full
// 64-bit count.
TEST(frequency, periods_beyond_32_bits_do_not_divide_by_zero) {
    // The low 32 bits of these counts are 0: narrowing before the division would divide by zero.
    const auto huge = std::int64_t{1} << 32;
    expect_rate(frequency::from_period(std::chrono::microseconds(huge)),
                {0, huge / 1000, huge, huge * 1000}, "2^32 us");
    expect_rate(frequency::from_period(std::chrono::milliseconds(huge)),
                {0, huge, huge * 1000, huge * 1000000}, "2^32 ms");
    expect_rate(frequency::from_period(std::chrono::nanoseconds(huge * 3)), {0, huge * 3 / 1000000,
                huge * 3 / 1000, huge * 3}, "3 * 2^32 ns");
    EXPECT_EQ(frequency::from_period(std::chrono::microseconds(MAX)).hz(), 0u);
}

// Conversion to a finer unit clamps at the int64 limits: MAX us and MAX/1000 ms both read MAX ns,
// and -MAX ms reads the minimum. Negative periods give 0 Hz but keep their sign in every unit, as
// -5 ms shows.
TEST(frequency, finer_periods_saturate_instead_of_overflowing) {
    expect_rate(frequency::from_period(std::chrono::microseconds(MAX)), {0, MAX / 1000, MAX, MAX}, "max us");
    expect_rate(frequency::from_period(std::chrono::milliseconds(MAX / 1000)), {0, MAX / 1000, MAX / 1000 * 1000, MAX},
                "max/1000 ms");
    const auto negative = frequency::from_period(std::chrono::milliseconds(-MAX));
    EXPECT_EQ(negative.hz(), 0u);
    EXPECT_EQ(negative.period_ns(), std::chrono::nanoseconds::min());
    expect_rate(frequency::from_period(std::chrono::milliseconds(-5)), {0, -5, -5000, -5000000}, "-5 ms");
}

// NaN, infinity and magnitudes far past 32 bits all give 0 Hz, the same as a zero rate.
TEST(frequency, out_of_range_kilohertz_gives_no_rate) {
    for (const double khz : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             1e300, -1e300}) {
        EXPECT_EQ(frequency::from_khz(khz).hz(), 0u) << khz;
    }
}

// The bare number followed by "Hz", with no space, zero included.
TEST(frequency, text_form) {
    EXPECT_EQ(frequency(60).to_string(), "60Hz");
    EXPECT_EQ(frequency(16000).to_string(), "16000Hz");
    EXPECT_EQ(frequency(0).to_string(), "0Hz");
}

// frame_delta_seconds is per thread: the worker's ticks leave the main thread's value at 0.0. The
// 10 ms sleep is checked against 9 ms to allow for timer rounding and against 1 s as an upper
// bound; now() must not go backwards between two calls.
TEST(frame_time, each_thread_measures_its_own_interval) {
    double first = -1.0, second = -1.0;
    std::thread worker([&] {
        std::this_thread::sleep_for(5ms);
        update_frame_time();
        first = frame_delta_seconds;
        std::this_thread::sleep_for(10ms);
        update_frame_time();
        second = frame_delta_seconds;
    });
    worker.join();
    EXPECT_GE(first, 0.0);  // since the thread's first use of its frame time
    EXPECT_GE(second, 0.009);
    EXPECT_LT(second, 1.0);
    EXPECT_EQ(frame_delta_seconds, 0.0);  // this thread never ticked
    const auto a = now();
    EXPECT_LE(a, now());
}

// The first sample passes through unchanged. Samples at the same or an earlier timestamp (1.0,
// then 0.5) are dropped and return the last output, 5. A later sample moves the output strictly
// between old and new. After reset, the next sample counts as the first again, even at timestamp
// 0.
TEST(one_euro_filter, first_sample_and_dropped_samples) {
    one_euro_filter f(0.5f, 1.8f, 1.0f);
    EXPECT_EQ(f.filter(5.0f, 1.0f), 5.0f);
    EXPECT_EQ(f.filter(9.0f, 1.0f), 5.0f);
    EXPECT_EQ(f.filter(9.0f, 0.5f), 5.0f);
    const float moved = f.filter(9.0f, 2.0f);
    EXPECT_GT(moved, 5.0f);
    EXPECT_LT(moved, 9.0f);
    f.reset();
    EXPECT_EQ(f.filter(-3.0f, 0.0f), -3.0f);
}

// alpha(1, 1) is 1 / (1 + 1 / 6.2831855), about 0.8627. With the filter primed at 0, an input of 1
// gives a, and a second input of 1 gives a + (1 - a) * a, about 0.981.
TEST(one_euro_filter, alpha_and_fixed_low_pass) {
    const float expected_alpha = 1.0f / (1.0f + 1.0f / 6.2831855f);
    EXPECT_FLOAT_EQ(one_euro_filter::alpha(1.0f, 1.0f), expected_alpha);
    EXPECT_NEAR(expected_alpha, 0.8627f, 1e-4f);
    // beta 0: the cutoff stays at min_cutoff, so x_hat = a * x + (1 - a) * x_prev.
    one_euro_filter f(1.0f, 0.0f, 1.0f);
    f.filter(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(f.filter(1.0f, 1.0f), expected_alpha);
    EXPECT_FLOAT_EQ(f.filter(1.0f, 2.0f), expected_alpha + (1.0f - expected_alpha) * expected_alpha);
}

// A jump from 0 to 10 in 1 s is a raw speed of 10, which the derivative low-pass turns into about
// 8.63. The adaptive cutoff becomes about 9.63, giving an output near 9.84, while the fixed filter
// outputs about 8.63.
TEST(one_euro_filter, speed_raises_the_cutoff) {
    one_euro_filter slow(1.0f, 0.0f, 1.0f);
    one_euro_filter adaptive(1.0f, 1.0f, 1.0f);
    slow.filter(0.0f, 0.0f);
    adaptive.filter(0.0f, 0.0f);
    // With beta 1 the derivative filter's output (a_d * 10) lifts the cutoff above 1.
    const float a_d = one_euro_filter::alpha(1.0f, 1.0f);
    const float expected = one_euro_filter::alpha(1.0f + a_d * 10.0f, 1.0f) * 10.0f;
    EXPECT_FLOAT_EQ(adaptive.filter(10.0f, 1.0f), expected);
    EXPECT_LT(slow.filter(10.0f, 1.0f), expected);
}

}  // namespace
}  // namespace corvane::core
