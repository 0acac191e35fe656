/*
 * Checks the Ovra vibration channel with a fake arm and a clock the test controls. Each tick works
 * out how many samples its interval covers, pops that many from the ring and sends only the last
 * one as a z force. The channel keeps hold of its arm until samples have been quiet for more than
 * 100 ms after the last active one. The channel's `fill`, `bind` and `release` decide what the
 * ring and oscillator hold when an arm comes back, and the whole vibration object fans the
 * playback callback and the update out to every channel.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/modules/Ovra/audio_vibration.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;

// Any force with a nonzero x or y fails the test, so only z values are recorded.
struct fake_arm {
    bool spoofing = false;
    std::vector<float> forces_z;
    bool is_spoofing() const { return spoofing; }
    void set_cursor_force(float x, float y, float z) {
        EXPECT_EQ(x, 0.0F);
        EXPECT_EQ(y, 0.0F);
        forces_z.push_back(z);
    }
};

// A fake clock that tests move forward by hand, which makes release timing exact.
corvane::core::time_point g_now{std::chrono::seconds(500)};
corvane::core::time_point fake_now() { return g_now; }

using channel = basic_audio_vibration_subsystem<fake_arm>;

// Puts exactly these samples in the channel's ring.
void load(channel& c, const std::vector<float>& samples) {
    c.samples().clear();
    c.samples().push(samples.data(), samples.size());
}

// The length of one sample: each tick interval is measured against it.
constexpr double ONE_SAMPLE = 1.0 / 16000.0;

TEST(audio_vibration_subsystem, samples_due_for_a_tick_interval) {
    struct row {
        double seconds;
        std::int32_t samples;
    };
    // Intervals round to the nearest sample count. 16.7e-3 s is 267.2 samples, so 267. 1/32000 s
    // is half a sample and rounds up to 1, while 0.9 of that is 0.45 and gives 0.
    const std::vector<row> rows = {
        {62.5e-6, 1}, {16.7e-3, 267}, {10e-3, 160}, {1.0 / 32000.0, 1}, {0.9 / 32000.0, 0}, {0.0, 0}, {1.0, 16000},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ovra::samples_for_interval(r.seconds), r.samples) << r.seconds;
    }
}

TEST(audio_vibration_subsystem, tick_sends_the_last_of_the_samples_due_and_leaves_the_rest) {
    auto arm = std::make_shared<fake_arm>();
    channel c(&fake_now);
    c.bind(arm, "00A1");
    load(c, {0.1F, 0.2F, 0.3F, 0.4F, 0.5F});
    // Three samples are due and five are waiting. Three are popped, the third (0.3) is sent, and
    // 0.4 and 0.5 remain.
    c.update(3 * ONE_SAMPLE, true);
    EXPECT_EQ(arm->forces_z, (std::vector<float>{0.3F}));
    EXPECT_EQ(c.samples().count(), 2u);
    // Fewer waiting than due: the newest is sent.
    c.update(16.7e-3, true);
    EXPECT_EQ(arm->forces_z, (std::vector<float>{0.3F, 0.5F}));
    // Empty ring, or an interval that rounds to no sample: nothing is sent and nothing released.
    g_now += 1s;
    c.update(16.7e-3, true);
    load(c, {0.7F});
    c.update(0.4 * ONE_SAMPLE, true);
    EXPECT_EQ(arm->forces_z.size(), 2u);
    EXPECT_TRUE(c.is_bound());
    EXPECT_EQ(c.samples().count(), 1u);
}

TEST(audio_vibration_subsystem, activity_threshold_decides_the_release) {
    struct row {
        float sample;
        bool bound_after;
    };
    // Samples with a magnitude of 0.001 or more count as active, of either sign. 0.00099 and 0 are
    // quiet, so once the grace is over a single quiet tick lets go.
    const std::vector<row> rows = {{0.001F, true}, {-0.001F, true}, {0.5F, true}, {0.00099F, false}, {0.0F, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sample);
        auto arm = std::make_shared<fake_arm>();
        channel c(&fake_now);
        c.bind(arm, "00A1");
        g_now += 150ms;  // the grace of the binding is over
        load(c, {r.sample});
        c.update(ONE_SAMPLE, true);
        EXPECT_EQ(arm->forces_z, (std::vector<float>{r.sample}));
        EXPECT_EQ(c.is_bound(), r.bound_after);
    }
}

TEST(audio_vibration_subsystem, released_more_than_100_ms_after_the_last_active_sample) {
    auto arm = std::make_shared<fake_arm>();
    channel c(&fake_now);
    c.bind(arm, "00A1");
    load(c, {0.5F});
    c.update(ONE_SAMPLE, true);
    const auto active_at = g_now;
    EXPECT_EQ(c.last_active(), active_at);
    // Exactly 100 ms after the last active sample is still inside the window, and one nanosecond
    // more is outside it.
    g_now = active_at + 100ms;
    load(c, {0.0F});
    c.update(ONE_SAMPLE, true);
    EXPECT_TRUE(c.is_bound());
    g_now = active_at + 100ms + 1ns;
    load(c, {0.0F});
    c.update(ONE_SAMPLE, true);
    EXPECT_FALSE(c.is_bound());
    // The quiet sample of the releasing tick was still sent.
    EXPECT_EQ(arm->forces_z, (std::vector<float>{0.5F, 0.0F, 0.0F}));
    // Released: nothing more is sent.
    load(c, {0.5F});
    c.update(ONE_SAMPLE, true);
    EXPECT_EQ(arm->forces_z.size(), 3u);
}

TEST(audio_vibration_subsystem, first_command_of_an_idle_channel_is_not_released_in_its_first_tick) {
    auto arm = std::make_shared<fake_arm>();
    channel c(&fake_now);
    // The bind happens after a long gap, so a quiet tick would release at once if binding did not
    // start a grace period.
    g_now += 10s;  // long idle
    c.bind(arm, "00A1");
    c.set_oscillator(0, oscillator_shape::sine_wave, 0.5F, 100.0F);
    // Samples produced before the new settings reached the clock thread are quiet.
    load(c, {0.0F, 0.0F});
    c.update(2 * ONE_SAMPLE, true);
    EXPECT_TRUE(c.is_bound());
    g_now += 20ms;
    c.fill(160);
    c.update(10e-3, true);
    EXPECT_TRUE(c.is_bound());
    // The first force is a quiet one from the grace tick. The second is the last of 160 sine
    // samples, which must be nonzero.
    ASSERT_EQ(arm->forces_z.size(), 2u);
    EXPECT_GT(std::abs(arm->forces_z[1]), 0.001F);
    // Binding the same arm again does not extend the grace.
    const auto active = c.last_active();
    g_now += 50ms;
    c.bind(arm, "00A1");
    EXPECT_EQ(c.last_active(), active);
}

TEST(audio_vibration_subsystem, spoofed_arm_and_closed_commands_are_not_driven) {
    struct row {
        std::string name;
        bool spoofing;
        bool commands_open;
        bool sent;
    };
    const std::vector<row> rows = {
        {"free arm", false, true, true},
        {"arm taken over by the screensaver", true, true, false},
        {"commands closed by the stopper", false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto arm = std::make_shared<fake_arm>();
        arm->spoofing = r.spoofing;
        channel c(&fake_now);
        c.bind(arm, "00A1");
        load(c, {0.5F, 0.25F});
        // Two samples wait and one is due, so the ring drops to one whether or not anything is
        // sent.
        c.update(ONE_SAMPLE, r.commands_open);
        EXPECT_EQ(arm->forces_z.size(), r.sent ? 1u : 0u);
        // The samples are consumed and the channel stays bound either way.
        EXPECT_EQ(c.samples().count(), 1u);
        EXPECT_TRUE(c.is_bound());
    }
}

TEST(audio_vibration_subsystem, arm_that_goes_away_frees_the_channel) {
    auto arm = std::make_shared<fake_arm>();
    channel c(&fake_now);
    c.bind(arm, "00A1");
    EXPECT_TRUE(c.is_bound_to(arm.get()));
    arm.reset();
    // The channel does not keep the arm alive: once the last owner lets go, it reports unbound.
    EXPECT_FALSE(c.is_bound());
    load(c, {0.5F});
    c.update(ONE_SAMPLE, true);  // nothing to drive, nothing happens
    EXPECT_EQ(c.samples().count(), 1u);
}

TEST(audio_vibration_subsystem, another_arm_bound_starts_silent_and_the_same_arm_back_resumes) {
    struct row {
        std::string name;
        std::string id;
        bool same_object;
        bool resumed;
    };
    const std::vector<row> rows = {
        {"another arm", "00B2", false, false},
        {"the same arm re-plugged", "00A1", false, true},
        {"the same arm object after a release", "00A1", true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto first = std::make_shared<fake_arm>();
        const auto session = std::make_shared<int>();
        channel c(&fake_now);
        c.bind(first, "00A1");
        // At 50 Hz a period is 320 samples, so each `fill(160)` is one half: the first gives +0.5
        // and the second gives -0.5.
        c.set_oscillator(0, oscillator_shape::square_wave, 0.5F, 50.0F, session);
        c.fill(160);
        c.update(10e-3, true);
        ASSERT_EQ(first->forces_z, (std::vector<float>{0.5F}));
        // Samples shaped for the first arm wait in the ring when the channel lets go.
        c.fill(160);
        c.release();
        const auto next = r.same_object ? first : std::make_shared<fake_arm>();
        const std::size_t before = next->forces_z.size();
        c.bind(next, r.id);
        EXPECT_EQ(c.last_served(), r.id);
        // When the same arm comes back, the waiting -0.5 goes out, and the next fill starts the
        // +0.5 half. When another arm is bound, the waiting samples are not sent and the signal
        // resets to a zero-amplitude sine, so only one quiet force goes out over the two ticks.
        c.update(10e-3, true);
        c.fill(160);
        c.update(10e-3, true);
        const std::vector<float> sent(next->forces_z.begin() + static_cast<std::ptrdiff_t>(before), next->forces_z.end());
        EXPECT_EQ(sent, r.resumed ? (std::vector<float>{-0.5F, 0.5F}) : (std::vector<float>{0.0F}));
        EXPECT_EQ(c.signal().first().amplitude(), r.resumed ? 0.5 : 0.0);
        EXPECT_EQ(c.signal().first().type(), r.resumed ? oscillator_shape::square_wave : oscillator_shape::sine_wave);
        EXPECT_TRUE(c.is_bound_to(next.get()));
    }
}

TEST(audio_vibration_subsystem, fill_starts_the_ring_afresh_and_reads_long_periods_in_pieces) {
    channel c(&fake_now);
    c.set_oscillator(1, oscillator_shape::square_wave, 0.5F, 1000.0F);
    // Each fill clears the ring first, so the 100 samples are gone and only the 160 remain.
    c.fill(100);
    c.fill(160);
    EXPECT_EQ(c.samples().count(), 160u);
    // 10000 frames: the ring keeps the newest 4096, and the generator advanced over all of them.
    c.fill(10000);
    EXPECT_EQ(c.samples().count(), 4096u);
    EXPECT_NEAR(c.signal().second().phase(), 0.25, 1e-6);  // 10260 samples, 16 a period: 641.25 periods
    std::vector<float> out(4096);
    c.samples().pop(out.data(), out.size());
    // The oldest kept is sample 6164 since the first fill: a quarter into its period.
    EXPECT_EQ(out[0], 0.5F);
    // `out[4]` is position 8 of its 16-sample period, the start of the negative half. `out[12]` is
    // position 0 of the next period, so the square is positive again.
    EXPECT_EQ(out[4], -0.5F);
    EXPECT_EQ(out[11], -0.5F);
    EXPECT_EQ(out[12], 0.5F);
}

TEST(audio_vibration, callback_fills_every_channel_and_update_steps_them_with_the_gate) {
    const corvane::service::config::engine_config cfg;
    corvane::service::context ctx(cfg.other, cfg.extensions);
    basic_audio_vibration<fake_arm> vibration(&ctx, &fake_now, false);
    auto arm_a = std::make_shared<fake_arm>();
    auto arm_b = std::make_shared<fake_arm>();
    {
        auto lock = vibration.lock();
        vibration.subsystems()[0].bind(arm_a, "00A1");
        vibration.subsystems()[0].set_oscillator(0, oscillator_shape::square_wave, 1.0F, 50.0F);
        vibration.subsystems()[1].bind(arm_b, "00B2");
        vibration.subsystems()[1].set_oscillator(1, oscillator_shape::square_wave, 0.25F, 50.0F);
    }
    // One callback fills every channel with 160 samples, the first half of a 50 Hz period. Each
    // arm then gets its own amplitude as a positive force.
    basic_audio_vibration<fake_arm>::device_data_callback(vibration.playback_device(), 160);
    vibration.update(10e-3);
    EXPECT_EQ(arm_a->forces_z, (std::vector<float>{1.0F}));
    EXPECT_EQ(arm_b->forces_z, (std::vector<float>{0.25F}));
    // With the context gate closed, no channel drives its arm, even though both are still bound
    // and fed.
    ctx.session_commands_enable = false;
    basic_audio_vibration<fake_arm>::device_data_callback(vibration.playback_device(), 160);
    vibration.update(10e-3);
    EXPECT_EQ(arm_a->forces_z.size(), 1u);
    EXPECT_EQ(arm_b->forces_z.size(), 1u);
}

TEST(audio_vibration, callback_without_an_instance_logs_and_does_nothing) {
    corvane::test::log_capture logs;
    // A clock with no instance: the callback only logs an error and returns.
    playback_clock orphan([](playback_clock&, std::uint32_t) {}, nullptr);
    basic_audio_vibration<fake_arm>::device_data_callback(orphan, 160);
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"Parameter \"instance\" is null."}));
    EXPECT_EQ(logs.records()[0].level, corvane::core::log::severity::error);
}

TEST(audio_vibration, running_clock_feeds_a_bound_channel) {
    basic_audio_vibration<fake_arm> vibration(nullptr, &corvane::core::now, true);
    auto arm = std::make_shared<fake_arm>();
    {
        auto lock = vibration.lock();
        vibration.subsystems()[1].bind(arm, "00A1");
        vibration.subsystems()[1].set_oscillator(0, oscillator_shape::square_wave, 0.75F, 50.0F);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (arm->forces_z.empty() && std::chrono::steady_clock::now() < deadline) {
        // The interval is one sample per tick, and the loop runs until the real clock thread has
        // produced samples or 20 s have passed.
        vibration.update(62.5e-6);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(arm->forces_z.empty());
    // The square may be in either half when the force is read, so only its magnitude is checked.
    EXPECT_EQ(std::abs(arm->forces_z.back()), 0.75F);
}

}  // namespace
