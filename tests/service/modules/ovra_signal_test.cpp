/*
 * Checks three building blocks. sample_ring_buffer is a FIFO of at most 4096 floats: push makes
 * room by dropping the oldest samples, while write stores only what fits. oscillator is one
 * generator whose phase runs in fractions of a period from 0 to 1, and oscillator_pair sums two of
 * them. playback_clock calls a callback from its own timing with the frames due. The sample counts
 * assume 16000 samples a second, as 2000 Hz making 8 samples a period shows.
 */
#include <chrono>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/modules/Ovra/oscillator.hpp"
#include "service/modules/Ovra/playback_clock.hpp"
#include "service/modules/Ovra/sample_ring_buffer.hpp"

namespace {

// Consecutive values from first, so each popped value tells which push and which position it came
// from.
std::vector<float> ramp(std::size_t n, float first = 0.0F) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Sized to the full capacity, then trimmed to the count that pop reports.
std::vector<float> pop_all(sample_ring_buffer& ring) {
    std::vector<float> out(sample_ring_buffer::CAPACITY);
    out.resize(ring.pop(out.data(), out.size()));
    return out;
}

TEST(sample_ring_buffer, push_keeps_the_newest_samples_and_drops_the_oldest) {
    struct row {
        std::string name;
        std::size_t before;  // samples pushed first (values 0..before-1)
        std::size_t pushed;  // then these (values 10000..)
        std::size_t count;
        float oldest;
        float newest;
    };
    // Oldest values follow from the excess dropped. 5000 pushed keeps the last 4096, so 10000 +
    // 904 leads. 4050 + 100 = 4150 drops 54, so 54 leads. 10 + 4090 = 4100 drops 4, so 4 leads.
    const std::vector<row> rows = {
        {"5000 into an empty ring", 0, 5000, 4096, 10000.0F + 904, 10000.0F + 4999},
        {"exactly the capacity", 0, 4096, 4096, 10000.0F, 10000.0F + 4095},
        {"100 into 4050", 4050, 100, 4096, 54.0F, 10000.0F + 99},
        {"fits", 1000, 100, 1100, 0.0F, 10000.0F + 99},
        {"more than free and all held", 10, 4090, 4096, 4.0F, 10000.0F + 4089},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sample_ring_buffer ring;
        const auto first = ramp(r.before);
        ring.push(first.data(), first.size());
        const auto second = ramp(r.pushed, 10000.0F);
        ring.push(second.data(), second.size());
        EXPECT_EQ(ring.count(), r.count);
        // Exactly the newest samples of everything pushed, oldest first.
        std::vector<float> all = first;
        all.insert(all.end(), second.begin(), second.end());
        const std::vector<float> expected(all.end() - static_cast<std::ptrdiff_t>(r.count), all.end());
        const auto out = pop_all(ring);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(out.front(), r.oldest);
        EXPECT_EQ(out.back(), r.newest);
    }
}

// A push larger than the capacity leaves the ring full, with the read and write indexes both at
// slot 0, wherever the 17 earlier samples had moved them.
TEST(sample_ring_buffer, oversized_push_restarts_the_ring_at_slot_zero) {
    sample_ring_buffer ring;
    const auto some = ramp(17);
    ring.push(some.data(), some.size());
    const auto many = ramp(5000);
    ring.push(many.data(), many.size());
    EXPECT_EQ(ring.read_index(), 0u);
    EXPECT_EQ(ring.write_index(), 0u);
    EXPECT_EQ(ring.count(), 4096u);
}

// 4000 samples fit, then only 4096 - 4000 = 96 of the next 200. Popping 3990 leaves 106 held, with
// the write index near the end of storage for the next write.
TEST(sample_ring_buffer, write_stores_what_fits_and_pop_takes_at_most_what_is_held) {
    sample_ring_buffer ring;
    const auto a = ramp(4000);
    EXPECT_EQ(ring.write(a.data(), a.size()), 4000u);
    const auto b = ramp(200, 5000.0F);
    EXPECT_EQ(ring.write(b.data(), b.size()), 96u);
    std::vector<float> out(5000);
    EXPECT_EQ(ring.pop(out.data(), 3990), 3990u);
    // Across the end of the storage: 10 + 96 held, then 3000 more wrap to slot 0.
    const auto c = ramp(3000, 20000.0F);
    EXPECT_EQ(ring.write(c.data(), c.size()), 3000u);
    EXPECT_EQ(ring.pop(out.data(), 5000), 3106u);
    EXPECT_EQ(out[0], 3990.0F);
    EXPECT_EQ(out[10], 5000.0F);
    EXPECT_EQ(out[105], 5095.0F);
    EXPECT_EQ(out[106], 20000.0F);
    EXPECT_EQ(out[3105], 22999.0F);
    // Nothing is left, so pop returns 0.
    EXPECT_EQ(ring.pop(out.data(), 1), 0u);
    ring.clear();
    EXPECT_EQ(ring.count(), 0u);
}

// Phase is a fraction of a period. Square is +1 for the first half and -1 from 0.5; triangle peaks
// at 1/4; saw climbs from 0 to 0.75 by 3/8, then jumps to -1 at the half.
TEST(oscillator, shapes_at_quarter_periods) {
    struct row {
        oscillator_shape shape;
        std::vector<double> values;  // at phase 0, 1/8, 1/4, 3/8, 1/2, 3/4
    };
    const double r = std::sqrt(0.5);
    const std::vector<row> rows = {
        {oscillator_shape::sine_wave, {0.0, r, 1.0, r, 0.0, -1.0}},
        {oscillator_shape::square_wave, {1.0, 1.0, 1.0, 1.0, -1.0, -1.0}},
        {oscillator_shape::triangle_wave, {0.0, 0.5, 1.0, 0.5, 0.0, -1.0}},
        {oscillator_shape::saw_wave, {0.0, 0.25, 0.5, 0.75, -1.0, -0.5}},
    };
    const std::vector<double> phases = {0.0, 0.125, 0.25, 0.375, 0.5, 0.75};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.shape));
        for (std::size_t i = 0; i < phases.size(); ++i) {
            EXPECT_NEAR(oscillator::wave(row.shape, phases[i]), row.values[i], 1e-9) << phases[i];
        }
        // The generator walks the same curve at its frequency and amplitude: 2000 Hz is 8 samples a period.
        oscillator generator;
        generator.set_type(row.shape);
        generator.set_amplitude(0.5);
        generator.set_frequency(2000.0);
        std::vector<float> out(8);
        generator.read(out.data(), out.size());
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_NEAR(out[i], 0.5 * oscillator::wave(row.shape, double(i) / 8.0), 1e-6) << i;
        }
        // Eight samples of 1/8 period each bring the phase exactly round to 0 again.
        EXPECT_NEAR(generator.phase(), 0.0, 1e-9);
    }
}

TEST(oscillator, pair_sums_both_generators) {
    oscillator_pair pair;
    for (auto* g : {&pair.at(0), &pair.at(1)}) {
        g->set_amplitude(1.0);
        g->set_frequency(4000.0);  // 4 samples a period: 0, 1, 0, -1
    }
    std::vector<float> out(4);
    pair.read(out.data(), out.size());
    EXPECT_NEAR(out[1], 2.0F, 1e-6);
    EXPECT_NEAR(out[3], -2.0F, 1e-6);

    // Any index other than 0 is the second generator.
    EXPECT_EQ(&pair.at(7), &pair.second());
    EXPECT_EQ(&pair.at(-3), &pair.second());
    pair.at(0).set_amplitude(0.0);
    pair.at(1).set_type(oscillator_shape::square_wave);
    pair.at(1).set_amplitude(0.25);
    pair.read(out.data(), out.size());
    // Generator 1 ended the 4000 Hz read one full period on, at phase 0, so the square starts on
    // its positive half: two samples at +0.25, then two at -0.25. The muted generator 0 adds
    // nothing.
    EXPECT_EQ(out, (std::vector<float>{0.25F, 0.25F, -0.25F, -0.25F}));
}

TEST(oscillator, changing_the_frequency_keeps_the_phase) {
    oscillator generator;
    generator.set_amplitude(1.0);
    generator.set_frequency(1000.0);
    std::vector<float> out(4);
    // 1000 Hz at 16000 samples a second is 16 samples a period, so 4 samples leave the phase at
    // 0.25.
    generator.read(out.data(), out.size());  // a quarter period
    EXPECT_NEAR(generator.phase(), 0.25, 1e-12);
    generator.set_frequency(2000.0);
    // The sample is taken at the current phase before it advances, so it reads the sine peak at
    // 0.25; the phase then moves on by 2000 / 16000 = 1/8.
    generator.read(out.data(), 1);
    // Continues from the peak, one eighth of a period further on.
    EXPECT_NEAR(out[0], 1.0F, 1e-6);
    EXPECT_NEAR(generator.phase(), 0.375, 1e-12);
    // The default is a silent 440 Hz sine.
    oscillator fresh;
    EXPECT_EQ(fresh.type(), oscillator_shape::sine_wave);
    EXPECT_EQ(fresh.amplitude(), 0.0);
    EXPECT_EQ(fresh.frequency(), 440.0);
}

// Atomics, because the clock's callback writes these from its own timing while the test thread
// polls frames.
struct clock_probe {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint32_t> calls{0};
    std::atomic<std::uint32_t> largest{0};
};

// Recovers the probe from the user data given to the clock, counting frames and calls and keeping
// the largest single delivery.
void count_frames(playback_clock& device, std::uint32_t frame_count) {
    auto* probe = static_cast<clock_probe*>(device.user_data());
    probe->frames += frame_count;
    probe->calls += 1;
    if (frame_count > probe->largest) {
        probe->largest = frame_count;
    }
}

TEST(playback_clock, delivers_the_frames_due_at_its_rate) {
    clock_probe probe;
    playback_clock clock(&count_frames, &probe);
    const auto before = std::chrono::steady_clock::now();
    clock.start();
    clock.start();  // a second start changes nothing
    const auto deadline = before + std::chrono::seconds(20);
    // 3200 frames is 0.2 s at 16000 a second. The 20 s deadline keeps a clock that delivers
    // nothing from hanging the test; the assertion below then reports it.
    while (probe.frames < 3200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    clock.stop();
    const auto after = std::chrono::steady_clock::now();
    ASSERT_GE(probe.frames.load(), 3200u);
    EXPECT_EQ(probe.frames.load(), clock.frames_delivered());
    // Never more frames than the time that passed allows.
    const double seconds = std::chrono::duration<double>(after - before).count();
    EXPECT_LE(double(probe.frames.load()), seconds * 16000.0 + 1.0);
    // One call per period of about 160 frames, more only after a late wake-up.
    EXPECT_GE(probe.calls.load(), 2u);
    EXPECT_FALSE(clock.is_started());
}

}  // namespace
