// The arm over a pseudo-terminal with the arm simulator: the ready sequence with its timing and
// attempt limit (on a settable clock, the tick driven by hand), the idle tick, the motion
// commands with their wake-up, force scale and re-send window, the stops, the dropping of values
// that are not finite and the release of an arm that the service lets go.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "support/device_fixture.hpp"
#include "devices/vantor3/vantor3.hpp"
#include "support/log_capture.hpp"
#include "support/simulator/arm_simulator.hpp"

namespace corvane::devices {
namespace {

using namespace test_support;
using bytes = corvane::test::bytes;
using behaviour = corvane::test::arm_simulator::behaviour;

// Packs the floats into bytes in host byte order, four bytes each, so three values give the
// twelve-byte payload that follows a motion code byte.
bytes floats(std::initializer_list<float> values) {
    bytes out(values.size() * sizeof(float));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// The code bytes of a request (header, subcode, subsubcode where it has them).
bytes codes_of(const bytes& request) {
    // Takes three bytes for 0x0E when it has more than two, two for 0x0D, a shorter 0x0E and 0xAD,
    // and one byte otherwise: {0x0E, 0xE1, 0x00} keeps all three, {0x0D, 0xD1} both, and a force
    // request {0x2A, twelve float bytes} only 0x2A. The request must be non-empty and hold as many
    // bytes as its code.
    const std::size_t n = request[0] == 0x0E && request.size() > 2 ? 3 : (request[0] == 0x0D || request[0] == 0x0E || request[0] == 0xAD) ? 2 : 1;
    return bytes(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<bytes> codes_of(const std::vector<bytes>& requests) {
    std::vector<bytes> out;
    for (const auto& r : requests) {
        out.push_back(codes_of(r));
    }
    // Sorted, so a comparison ignores the order the requests went out in; every expected list
    // compared with this must be sorted too.
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets its own simulator on a pseudo-terminal, an io thread, a settable clock and a
// recorder of the device's reports. The device is built lazily by make or bring_up, and TearDown
// drops it while the simulator and io thread still exist.
class arm_device : public ::testing::Test {
protected:
    void SetUp() override {
        // The {0.5, 0.5, 0.5, 0.5} orientation is one the device accepts, so the start-up queries
        // can complete; the attempt-limit test overrides it with one that is never accepted.
        ASSERT_TRUE(arm.is_ready());
        arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    }
    void TearDown() override { device.reset(); }

    void make(bool idle_body_orientation_query = false) {
        // The tick is driven by hand: its own timer waits an hour.
        device = std::make_shared<vantor3>(vantor3_kind::vantor3, arm.port_name(), idle_body_orientation_query,
                                           io.io(), vantor3_timing{clock.function(), 3'600'000});
        // The listener is held weakly; the fixture's shared_ptr keeps the recorder alive for the
        // device's whole life.
        device->add_listener(std::weak_ptr<device_update_listener>(reports));
    }

    // Calls on_repeat through run_on on the io thread instead of the test thread, after the test
    // has moved the clock as far as it needs.
    void tick() { run_on(io.io(), [this] { device->on_repeat(); }); }

    // Until the line is quiet: no request for 50 ms after the last reply went out.
    void settle() {
        // At most 100 rounds, so a line that never goes quiet still lets settle return. A failed
        // ASSERT here ends only settle, not the test that called it.
        for (int i = 0; i < 100; ++i) {
            const auto count = arm.request_count();
            ASSERT_TRUE(arm.wait_idle(2s));
            run_on(io.io(), [] {});
            if (!arm.wait_for_requests(count + 1, 50ms)) {
                return;
            }
        }
    }

    // Requests the simulator read from `from` on, once the line is quiet.
    std::vector<bytes> requests_from(std::size_t from) {
        settle();
        const auto all = arm.requests();
        // The start index is clamped to the count, so a start past the end gives an empty list:
        // from = 5 with three requests gives none.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    // Fails the calling test only through its own ASSERTs; after a failure the device may be
    // started but not ready.
    void bring_up() {
        make_if_needed();
        // Reuses a device already built with make, so a test can choose the idle-orientation
        // option first.
        ASSERT_TRUE(device->start());
        ASSERT_TRUE(eventually([&] { return device->get_state(false).device_info_received; }, 10s));
        // The five-second wait runs on the manual clock: exactly 5000 ms ends it, while 4999 ms
        // does not, as the first test shows.
        clock.advance(5000ms);
        tick();
        ASSERT_TRUE(eventually([&] { return device->is_ready(); }));
        settle();
    }

    void make_if_needed() {
        if (!device) {
            make();
        }
    }

    test::log_capture logs;
    corvane::test::arm_simulator arm;
    corvane::test::io_thread io;
    manual_clock clock;
    std::shared_ptr<report_recorder> reports = std::make_shared<report_recorder>();
    std::shared_ptr<vantor3> device;
};

TEST_F(arm_device, wakes_waits_five_seconds_then_queries_what_is_missing_and_becomes_ready) {
    make();
    ASSERT_TRUE(device->start());
    // The first request is the wake-up (0x0A), sent as soon as the device starts.
    ASSERT_TRUE(arm.wait_for_requests(1, 2s));
    ASSERT_TRUE(eventually([&] { return device->get_state(false).device_info_received; }));
    EXPECT_EQ(requests_from(0), (std::vector<bytes>{{0x0A}}));  // nothing before the wait is over
    EXPECT_TRUE(device->get_state(false).wakeup_sent);
    EXPECT_EQ(device->id(), "1234");
    EXPECT_EQ(device->get_state(false).type, device_type::vantor3x);  // the simulator's model byte 5

    clock.advance(4999ms);
    tick();
    // Index 0 is the wake-up, so starting at 1 leaves only what the tick sent.
    EXPECT_EQ(requests_from(1).size(), 0U);
    EXPECT_FALSE(device->is_ready());

    clock.advance(1ms);
    tick();
    ASSERT_TRUE(eventually([&] { return device->is_ready(); }));
    // The six queries for the replies that are still missing; with the device information already
    // in, that makes the seven start-up replies. Sorted, as codes_of returns them.
    EXPECT_EQ(codes_of(requests_from(1)), (std::vector<bytes>{{0x0C}, {0x0D, 0xD1}, {0x0D, 0xD2}, {0x0E, 0xE1, 0x00}, {0x0E, 0xE2, 0x00},
                                         {0x0E, 0xE3, 0x00}}));
    EXPECT_EQ(logs.count("Vantor3 device on port(" + arm.port_name() + ") is ready"), 1U);
    EXPECT_EQ(logs.count("Vantor3 device started on port(" + arm.port_name() + ")"), 1U);
}

TEST_F(arm_device, an_arm_that_never_completes_gets_eleven_query_passes_then_stops_with_the_error) {
    arm.set_body_orientation({1.0F, 0.0F, 0.0F, 0.0F});  // never valid
    make();
    ASSERT_TRUE(device->start());
    ASSERT_TRUE(eventually([&] { return device->get_state(false).device_info_received; }));
    const std::string error = "Could not initialize the vantor on port " + arm.port_name() +
                              " properly.\nThis can be caused by a firmware issue. Please report the bug with as much "
                              "information as possible.\nYou can try to replugging the device or restart the "
                              "service to resolve the issue.";
    clock.advance(5000ms);
    int ticks = 0;
    // The 20-tick bound keeps the loop finite if the error never appears. Settling before each
    // clock step lets a query pass finish before the next one is due.
    while (logs.count(error) == 0 && ticks < 20) {
        tick();
        ++ticks;
        settle();
        clock.advance(500ms);
    }
    // Eleven ticks each send one query pass; the twelfth gives up and logs the error.
    EXPECT_EQ(ticks, 12);
    const auto all = arm.requests();
    // Counts whole requests equal to the single byte 0x0C, one per pass.
    EXPECT_EQ(std::count(all.begin(), all.end(), bytes{0x0C}), 11);
    EXPECT_FALSE(device->is_started());
    EXPECT_FALSE(device->is_ready());
    // Giving up leads to exactly one stop report.
    EXPECT_EQ(reports->count("stopped"), 1U);
}

TEST_F(arm_device, the_idle_tick_polls_power_and_asks_calibration_and_orientation_as_configured) {
    struct row {
        const char* name;
        std::uint8_t major_version;
        bool calibrated;
        bool idle_query;
        std::vector<bytes> per_tick;
    };
    // Firmware 7 asks the calibration state (0xAD 0x03) until the arm reports itself calibrated;
    // firmware 6 never asks it. The idle-orientation option adds 0x0C to every tick. 0xAC goes out
    // on every tick in every row.
    const std::vector<row> rows = {
        {"firmware 7, not calibrated", 7, false, false, {{0xAC}, {0xAD, 0x03}}},
        {"firmware 7, calibrated, idle orientation", 7, true, true, {{0x0C}, {0xAC}}},
        {"firmware 6, not calibrated", 6, false, false, {{0xAC}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        corvane::test::arm_simulator::identity who;
        who.major_version = r.major_version;
        // The same simulator serves every row, so its identity and calibration are set again
        // before each new device.
        arm.set_identity(who);
        arm.set_calibrated(r.calibrated);
        // The device is built here with the row's option, so bring_up's make_if_needed keeps it.
        make(r.idle_query);
        bring_up();
        for (int round = 0; round < 3; ++round) {
            // From round 1 on, the round-0 calibration reply must already be stored, which is why
            // the calibration query drops out.
            if (round > 0 && r.calibrated) {
                ASSERT_TRUE(device->get_state(false).calibrated);
            }
            const auto before = arm.request_count();
            clock.advance(500ms);
            tick();
            auto expected = r.per_tick;
            // In round 0 the calibrated firmware-7 row still asks once, because the device has not
            // yet heard that it is calibrated. The list is sorted again to match codes_of.
            if (round == 0 && r.calibrated && r.major_version >= 7) {
                expected.push_back({0xAD, 0x03});  // asked once, until the arm says it is calibrated
                std::sort(expected.begin(), expected.end());
            }
            ASSERT_TRUE(arm.wait_for_requests(before + expected.size(), 2s));
            const auto sent = codes_of(requests_from(before));
            EXPECT_EQ(sent, expected) << "round " << round;
            const auto s = device->get_state(false);
            // An idle tick leaves the arm out of use and in idle control mode.
            EXPECT_FALSE(s.in_use);
            EXPECT_EQ(s.control_mode, control_mode::idle);
            EXPECT_TRUE(s.is_powered);
            EXPECT_EQ(s.calibrated, r.calibrated);
        }
        device->stop();
        device.reset();
        // Waiting for the simulator to go idle keeps a late reply from this row from being counted
        // in the next one.
        ASSERT_TRUE(arm.wait_idle(2s));  // no reply of this round reaches the next one
    }
}

TEST_F(arm_device, the_first_command_after_idle_wakes_the_arm_forces_are_scaled_and_torques_are_not) {
    bring_up();
    // A scale of 0.5 halves each force component: (2, 0, -4) goes out as (1, 0, -2).
    device->set_force_scale(0.5F);
    auto before = arm.request_count();
    device->set_cursor_force(2.0F, 0.0F, -4.0F);
    ASSERT_TRUE(arm.wait_for_requests(before + 3, 2s));  // wake-up, force, and re-sends on the replies
    clock.advance(101ms);                                 // the re-sends end with the window
    settle();
    auto sent = requests_from(before);
    ASSERT_GE(sent.size(), 3U);
    EXPECT_EQ(sent[0], bytes{0x0A});
    const bytes scaled = [] {
        bytes b{0x2A};
        const bytes f = floats({1.0F, 0.0F, -2.0F});
        b.insert(b.end(), f.begin(), f.end());
        return b;
    }();
    // Every request after the wake-up carries the same scaled bytes, so the re-sends repeat the
    // scaled force rather than scaling it again.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i], scaled) << i;
    }
    EXPECT_EQ(device->get_state(false).control_mode, control_mode::force);
    EXPECT_TRUE(device->get_state(false).in_use);

    // Still in use: no wake-up; a torque goes out unscaled and is not re-sent by a cursor reply.
    before = arm.request_count();
    device->set_angular_torque(2.0F, 0.0F, -4.0F);
    // Two requests are enough here: no wake-up is sent because the arm is still in use.
    ASSERT_TRUE(arm.wait_for_requests(before + 2, 2s));
    clock.advance(101ms);
    settle();
    sent = requests_from(before);
    bytes torque{0x1A};
    const bytes t = floats({2.0F, 0.0F, -4.0F});
    torque.insert(torque.end(), t.begin(), t.end());
    // Every request equals the torque, so a reply neither brings back the earlier cursor force nor
    // adds a wake-up.
    for (const auto& request : sent) {
        EXPECT_EQ(request, torque);
    }

    // An idle tick in between: the next command wakes the arm again.
    clock.advance(200ms);
    tick();
    EXPECT_FALSE(device->get_state(false).in_use);
    settle();
    before = arm.request_count();
    device->set_cursor_position(0.1F, 0.2F, 0.3F);
    ASSERT_TRUE(arm.wait_for_requests(before + 2, 2s));
    clock.advance(101ms);
    sent = requests_from(before);
    EXPECT_EQ(sent[0], bytes{0x0A});
    EXPECT_EQ(sent[1][0], 0x2C);
    // The cursor position in the state comes from the simulator's replies, so it is awaited rather
    // than read at once.
    ASSERT_TRUE(eventually([&] { return device->get_state(false).cursor_position == core::vec3(0.1F, 0.2F, 0.3F); }));
}

TEST_F(arm_device, a_probe_asks_one_motion_state_only_while_idle) {
    bring_up();
    auto before = arm.request_count();
    // While idle, a probe sends exactly one motion-state request, {0xAE, 0x01}.
    device->probe_positional_information();
    auto sent = requests_from(before);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], (bytes{0xAE, 0x01}));
    device->set_cursor_position(0.0F, 0.0F, 0.0F);
    // Closes the position command's re-send window, so the count taken next includes only what the
    // second probe sends.
    clock.advance(101ms);
    settle();
    before = arm.request_count();
    device->probe_positional_information();
    EXPECT_EQ(requests_from(before).size(), 0U);
}

TEST_F(arm_device, a_configuration_call_reaches_the_arm_and_its_answer_the_state) {
    bring_up();
    device->set_gravity_compensation(true, 0.5F);
    device->set_left_handed();
    device->set_torque_scaling(true);
    // The values come back through the arm's replies, so the test waits for all four to show in
    // the state.
    ASSERT_TRUE(eventually([&] {
        const auto s = device->get_state(false);
        return s.gravity_comp_enabled && s.gravity_comp_scaling == 0.5F &&
               s.handedness == vantor_handedness::left && s.torque_scaling_enabled;
    }));
}

TEST_F(arm_device, a_client_deadline_reports_the_stop_twice_and_the_arm_is_no_longer_started_or_ready) {
    bring_up();
    reports->clear();
    // The simulator stops answering from its next request on; here that is the wake-up the idle
    // arm sends before the position.
    arm.push(behaviour::silence());
    device->set_cursor_position(0.0F, 0.0F, 0.0F);
    ASSERT_TRUE(eventually([&] { return reports->count("stopped") == 2; }));
    const auto r = reports->reports();
    // The first stop report names the port and the id the device had before it stopped.
    EXPECT_EQ(r[0].port, arm.port_name());
    EXPECT_EQ(r[0].id, "1234");
    EXPECT_FALSE(device->is_started());
    EXPECT_FALSE(device->is_ready());
}

TEST_F(arm_device, a_ready_arm_that_falls_silent_is_stopped_by_the_100_ms_deadline_not_the_wake_up_one) {
    bring_up();
    reports->clear();
    arm.push(behaviour::silence());
    const auto from = arm.request_count();
    clock.advance(500ms);
    tick();  // the idle keep-alive, which the arm leaves unanswered
    ASSERT_TRUE(arm.wait_for_requests(from + 1, 2s));
    // The send time of the first request after the tick, on the real steady clock; the manual
    // clock is not moved after this, so the stop can only come from real time.
    const auto unanswered_at = arm.timed_requests(from).front().at;
    ASSERT_TRUE(eventually([&] { return reports->count("stopped") >= 1; }, 10s));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              unanswered_at);
    // About the 100 ms deadline plus scheduling; the wake-up's 5000 ms would be far beyond.
    EXPECT_LT(waited, 1500ms) << "stopped " << waited.count() << " ms after the unanswered request";
    EXPECT_FALSE(device->is_ready());
}

TEST_F(arm_device, stop_reports_once_and_a_second_start_of_a_started_arm_is_refused) {
    bring_up();
    // A second start on a started arm returns false and logs the refusal once, and the arm stays
    // started.
    EXPECT_FALSE(device->start());
    EXPECT_EQ(logs.count("Condition \"_state.started\" is true. Returning: false\nVantor3 device on port(" +
                         arm.port_name() + ") is already started: skipping..."),
              1U);
    EXPECT_TRUE(device->is_started());
    device->stop();
    EXPECT_EQ(reports->count("stopped"), 1U);
    const auto s = device->get_state(false);
    EXPECT_FALSE(s.started);
    EXPECT_FALSE(s.ready);
    // A stop clears the id but keeps the port name, which the stop log line shows only in that
    // order.
    EXPECT_TRUE(s.id.empty());
    EXPECT_EQ(s.port_name, arm.port_name());
    EXPECT_EQ(logs.count("Vantor3 device (1234) stopped on port(" + arm.port_name() + ")"), 1U);
}

}  // namespace
}  // namespace corvane::devices

namespace corvane::devices {
namespace {

// Keeps the requests whose first byte is the code, in the order they were sent (not sorted); empty
// requests are skipped.
std::vector<bytes> motions_of(const std::vector<bytes>& requests, std::uint8_t code) {
    std::vector<bytes> out;
    for (const auto& r : requests) {
        if (!r.empty() && r[0] == code) {
            out.push_back(r);
        }
    }
    return out;
}

bytes motion(std::uint8_t code, std::initializer_list<float> values) {
    bytes out{code};
    const bytes f = floats(values);
    out.insert(out.end(), f.begin(), f.end());
    return out;
}

TEST_F(arm_device, a_motion_value_that_is_not_finite_is_never_written_and_its_warning_is_counted) {
    bring_up();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // With a scale of 2 the warnings show the scaled values: a force of (1, inf, 0) is named as
    // (2, inf, 0).
    device->set_force_scale(2.0F);
    struct drop_case {
        const char* name;
        std::function<void()> command;
        const char* dropped;  // as the warning names it
    };
    const drop_case cases[] = {
        {"infinite force", [&] { device->set_cursor_force(1.0F, inf, 0.0F); }, "cursor force (2, inf, 0)"},
        {"finite force that the arm's multiplier overflows", [&] { device->set_cursor_force(3e38F, 0.0F, 0.0F); },
         "cursor force (inf, 0, 0)"},
        {"position", [&] { device->set_cursor_position(0.0F, -inf, 0.0F); }, "cursor position (0, -inf, 0)"},
        {"joint angles", [&] { device->set_angular_position(nan, 0.0F, 0.0F); }, "joint angles (nan, 0, 0)"},
        {"joint torques", [&] { device->set_angular_torque(0.0F, 0.0F, inf); }, "joint torques (0, 0, inf)"},
    };
    std::size_t drops = 0;
    for (const auto& c : cases) {
        const auto before = arm.request_count();
        c.command();
        ++drops;
        // A dropped command sends nothing at all, not even the wake-up an idle arm would otherwise
        // need first.
        EXPECT_TRUE(requests_from(before).empty()) << c.name << ": not even a wake-up";
        // Only the first drop of all is logged; the count in the message is one total shared by
        // every kind of command.
        EXPECT_EQ(logs.count(fmt::format("[Vantor #1234] {} is not finite: dropped ({} so far)", c.dropped, drops)),
                  drops == 1 ? 1U : 0U)
            << c.name << ": only the first is logged";
    }
    EXPECT_FALSE(device->get_state(false).in_use) << "a dropped command changes nothing";

    // Counted: the next warning comes with the thousandth.
    for (; drops < 999; ++drops) {
        device->set_cursor_force(nan, 0.0F, 0.0F);
    }
    EXPECT_EQ(logs.count("[Vantor #1234] cursor force (nan, 0, 0) is not finite: dropped (1000 so far)"), 0U);
    device->set_cursor_force(nan, 0.0F, 0.0F);
    EXPECT_EQ(logs.count("[Vantor #1234] cursor force (nan, 0, 0) is not finite: dropped (1000 so far)"), 1U);

    const auto before = arm.request_count();
    // 0.5 times the scale of 2 goes out as 1.0.
    device->set_cursor_force(0.5F, 0.0F, 0.0F);
    clock.advance(101ms);
    const auto sent = requests_from(before);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(motions_of(sent, 0x2A).front(), motion(0x2A, {1.0F, 0.0F, 0.0F})) << "a finite force still goes out";
}

TEST_F(arm_device, a_release_writes_the_hold_waits_for_it_and_may_refuse_later_motion_until_the_next_start) {
    bring_up();
    struct release_case {
        const char* name;
        std::function<void()> last_command;
        bool refuse_motion;
        bytes hold;
    };
    // The position row comes first: it does not refuse motion, so the force row that follows can
    // still command. In the reverse order the refusing row would block the other row's command.
    const release_case cases[] = {
        {"cartesian position control: stays where it is",
         [&] { device->set_cursor_position(0.01F, 0.02F, 0.03F); }, false, motion(0x2C, {0.01F, 0.02F, 0.03F})},
        {"force control: zero force", [&] { device->set_cursor_force(0.5F, 0.0F, 0.0F); }, true,
         motion(0x2A, {0.0F, 0.0F, 0.0F})},
    };
    for (const auto& c : cases) {
        const auto commanded = arm.request_count();
        c.last_command();
        ASSERT_TRUE(arm.wait_for_requests(commanded + 1, 5s)) << c.name;
        // The hold is chosen from the state the arm's replies bring back.
        ASSERT_TRUE(eventually([&] { return device->get_state(false).control_domain == control_domain::cartesian; }));
        settle();
        auto before = arm.request_count();
        // The position row holds its last commanded position; the force row holds zero force.
        ASSERT_TRUE(device->release(c.refuse_motion)) << c.name;
        EXPECT_TRUE(device->wait_released(std::chrono::steady_clock::now() + 5s)) << c.name;
        EXPECT_FALSE(device->release_pending()) << c.name;
        clock.advance(101ms);  // no re-send of the hold after its window
        auto sent = requests_from(before);
        ASSERT_FALSE(sent.empty()) << c.name;
        EXPECT_EQ(sent.back(), c.hold) << c.name;
        // With refusal, the hold is written exactly once and the line stays quiet after it.
        if (c.refuse_motion) {
            // A re-send already on its way may go out ahead of the hold; nothing follows it.
            EXPECT_EQ(std::count(sent.begin(), sent.end(), c.hold), 1)
                << c.name << ": the line goes quiet after the hold, not even a re-send";
        }

        before = arm.request_count();
        device->set_cursor_force(0.75F, 0.0F, 0.0F);
        clock.advance(101ms);
        sent = motions_of(requests_from(before), 0x2A);
        // After a refusing release a force sends nothing; after a non-refusing one it goes out.
        EXPECT_EQ(sent.empty(), c.refuse_motion) << c.name;
    }

    // A stop and a new start take motion again.
    device->stop();
    ASSERT_TRUE(device->start());
    const auto before = arm.request_count();
    device->set_cursor_force(0.25F, 0.0F, 0.0F);
    // Two requests: the wake-up, then the force.
    ASSERT_TRUE(arm.wait_for_requests(before + 2, 5s));
    EXPECT_EQ(motions_of(requests_from(before), 0x2A).front(), motion(0x2A, {0.25F, 0.0F, 0.0F}));
}

TEST_F(arm_device, an_arm_whose_line_its_deadline_drops_is_left_with_its_hold_written_once) {
    struct drop_case {
        const char* name;
        std::function<void()> command;
        bytes hold;
    };
    const drop_case cases[] = {
        {"force control: zero force", [&] { device->set_cursor_force(0.5F, 0.0F, 0.0F); },
         motion(0x2A, {0.0F, 0.0F, 0.0F})},
        {"cartesian position control: stays where it is", [&] { device->set_cursor_position(0.01F, 0.02F, 0.03F); },
         motion(0x2C, {0.01F, 0.02F, 0.03F})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with a new device on the same simulator; in the first row the reset does
        // nothing.
        device.reset();
        settle();  // the last row's hold is answered before the next start clears the line
        bring_up();
        c.command();
        ASSERT_TRUE(eventually([&] { return device->get_state(false).control_domain == control_domain::cartesian; }));
        // With the re-send window closed, the next request is the only one the silenced arm sees
        // before the deadline.
        clock.advance(101ms);  // the command's re-send window closes: the line goes quiet
        settle();
        reports->clear();
        logs.clear();
        arm.push(behaviour::silence());
        const auto before = arm.request_count();
        c.command();  // left unanswered
        ASSERT_TRUE(eventually([&] { return reports->count("stopped") == 2; }));
        const auto sent = requests_from(before);
        // Exactly two requests: the unanswered command, then the hold written once when the
        // deadline drops the line.
        ASSERT_EQ(sent.size(), 2U) << "the unanswered command, then the hold alone";
        EXPECT_EQ(sent.back(), c.hold);
        EXPECT_EQ(logs.count_containing("left holding"), 1U);
    }
}

TEST_F(arm_device, a_release_ends_with_its_line) {
    // The arm falls silent on its next request.
    const auto silent_wake_up = [&] {
        arm.push(behaviour::silence());
        device->set_cursor_force(0.5F, 0.0F, 0.0F);  // idle: the wake-up goes first
    };
    struct line_case {
        const char* name;
        std::function<void()> before_release;
        bool dead_before_release;
        bool hold_written;
    };
    // The first row releases after the deadline has stopped the device, the second releases before
    // it fires, and the third writes the hold before the line dies.
    const line_case cases[] = {
        {"dead before the release", silent_wake_up, true, false},
        {"dies before the hold is written", silent_wake_up, false, false},
        {"dies after the hold was written",
         [&] {
             device->set_cursor_position(0.0F, 0.0F, 0.0F);
             ASSERT_TRUE(eventually([&] { return device->get_state(false).control_domain == control_domain::cartesian; }));
             clock.advance(101ms);
             settle();
             arm.push(behaviour::silence());  // the hold itself goes unanswered
         },
         false, true},
    };
    for (const auto& c : cases) {
        device.reset();
        settle();  // a reply to the last row's hold lands before the next start clears the line
        bring_up();
        c.before_release();
        if (c.dead_before_release) {
            ASSERT_TRUE(eventually([&] { return !device->is_started(); })) << c.name;
        }
        // A release is refused only once the device has stopped; before that it is accepted even
        // if the hold is never written.
        EXPECT_EQ(device->release(true), !c.dead_before_release) << c.name;
        const auto start = std::chrono::steady_clock::now();
        // wait_released returns true only when the hold was written, even if the arm never
        // answered it.
        EXPECT_EQ(device->wait_released(start + 60s), c.hold_written) << c.name;
        // The wait ends well inside 30 s although its own deadline is 60 s, because the line's end
        // ends it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.name << ": the wait ends with the line";
        EXPECT_FALSE(device->release_pending()) << c.name;
    }
}

}  // namespace
}  // namespace corvane::devices
