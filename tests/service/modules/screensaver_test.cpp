/*
 * Drives the screensaver extension through its states with fake arms and a fake clock: an arm
 * resting past the delay is taken over (idle_detection to zeroing_force), sent one zero force, has
 * its onboarding planned, is walked onto its loop and along it, and is handed back through
 * offboarding when moved, switched off or lost. Each tick moves g_now forward and then calls
 * update, so time passes only when a test says so. The extension must be built with make after the
 * config is set, because make reads cfg and the fake clock at construction. Arms may be added to
 * the fake manager before or after make, and status only works once the extension has an entry for
 * that id.
 */
#include "service/modules/vantor_ux/screensaver.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/modules/fake_devices.hpp"
#include "support/log_capture.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;
using core::vec3;
using test::fake_arm;

// Shared by every test in this binary and only ever moved forward, so each test measures its
// timings from the value it finds here, never from 100 s itself.
core::time_point g_now{std::chrono::seconds(100)};
// Handed to the extension as its clock, so the extension sees no time pass except through tick.
core::time_point fake_now() { return g_now; }

using extension = basic_screensaver_extension<test::fake_devices_manager, fake_arm>;

// The first point of the loop each test expects to be chosen by model and handedness, used as the
// end of onboarding and as a starting position that needs no onboarding.
const vec3 LEFT_START{-0.025F, -0.2F, 0.15F};
const vec3 RIGHT_START{0.15F, -0.15F, 0.2F};
const vec3 PELLOX_START{0.04F, -0.1F, 0.06F};

// Compares each component separately, because the expected points come from float arithmetic such
// as normalize and can differ in the last bits.
void expect_near(const vec3& a, const vec3& b, float tolerance = 1e-5F) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

struct screensaver_fixture : ::testing::Test {
    // Every test starts enabled; the switch-off tests turn the screensaver off through the same
    // context.
    screensaver_fixture() { ctx.set_screensaver_enable(true); }

    // Replaces any extension built before, which the row tests rely on to start each row with no
    // entries; config edits must come before this call to take effect.
    extension& make() {
        saver = std::make_unique<extension>(cfg.extensions.screensaver, &ctx, &devices, &fake_now);
        return *saver;
    }
    // Uses at, so asking about an id the extension has no entry for throws instead of returning a
    // state.
    screensaver_status status(const std::string& id) const { return saver->arms().at(id).status; }
    // With the default of zero the update runs at the same instant, which the tests use for steps
    // that need a tick but no time.
    void tick(std::chrono::nanoseconds advance = 0ns) {
        g_now += advance;
        saver->update();
    }
    // Rests until taken over: reference tick, then past the delay.
    void rest_until_taken(const std::string& id) {
        // The first tick records the reference position; 5001 ms later is past the delay, since
        // the first test shows exactly 5000 ms is not enough and 1 ns more is.
        tick();
        tick(5001ms);
        // A failed ASSERT here returns only from this helper, so the calling test carries on after
        // the failure is recorded.
        ASSERT_EQ(status(id), screensaver_status::zeroing_force);
    }

    // Declared before ctx because ctx is built from its members.
    config::engine_config cfg;
    context ctx{cfg.other, cfg.extensions};
    test::fake_devices_manager devices;
    // Declared last so it is destroyed first, while the context and fake devices it points to
    // still exist.
    std::unique_ptr<extension> saver;
};

TEST_F(screensaver_fixture, arm_resting_longer_than_the_delay_is_taken_over) {
    test::log_capture logs;
    // The reference is taken at the first tick, so 5000 ms later the arm has rested exactly the
    // delay and is still watched; 1 ns more takes it over and turns spoofing on.
    auto arm = devices.add_arm("0001", {0.1F, 0.0F, 0.0F});
    make();
    tick();  // reference taken
    tick(5000ms);
    EXPECT_EQ(status("0001"), screensaver_status::idle_detection);
    EXPECT_FALSE(arm->spoofing);
    tick(1ns);
    EXPECT_EQ(status("0001"), screensaver_status::zeroing_force);
    EXPECT_TRUE(arm->spoofing);
    EXPECT_EQ(logs.count("detecting device(0001) is idle at the same position: starting screensaver"), 1u);
    // Next tick: a zero force, then planning.
    tick();
    // The zeroing step sends exactly one force, of zero, before planning begins.
    EXPECT_EQ(arm->forces, (std::vector<vec3>{{0, 0, 0}}));
    EXPECT_EQ(status("0001"), screensaver_status::planning_onboarding);
}

TEST_F(screensaver_fixture, a_move_beyond_the_threshold_restarts_the_wait) {
    struct row {
        std::string name;
        vec3 moved_to;
        bool taken_at_first_deadline;
    };
    const std::vector<row> rows = {
        {"move of exactly the threshold", {0.01F, 0, 0}, true},
        {"small drift", {0.005F, 0.005F, 0}, true},
        {"move beyond the threshold", {0.0101F, 0, 0}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Clearing the fake arms and rebuilding the extension gives each row a single new arm with
        // no leftover entry or reference.
        devices.arms.clear();
        auto arm = devices.add_arm("0001");
        make();
        tick();
        tick(3000ms);
        arm->state.cursor_position = r.moved_to;
        // This tick sees the moved position; a move beyond the threshold makes it the new
        // reference time, one that does not leaves the first reference in place.
        tick();
        tick(2001ms);
        // Timeline: 3000 ms plus 2001 ms is 5001 ms after the first reference, enough only when
        // the move did not reset the wait.
        EXPECT_EQ(status("0001") == screensaver_status::zeroing_force, r.taken_at_first_deadline);
        if (!r.taken_at_first_deadline) {
            // After a reset the wait counts from the move: 2001 ms plus 3000 ms is 5001 ms past
            // the new reference, so the arm is taken now.
            tick(3000ms);
            EXPECT_EQ(status("0001"), screensaver_status::zeroing_force);
        }
    }
}

TEST_F(screensaver_fixture, loop_is_chosen_by_model_then_handedness) {
    struct row {
        std::string name;
        unsigned model;
        int handedness;
        vec3 loop_start;
    };
    const std::vector<row> rows = {
        {"pellox, left-handed", 6, 1, PELLOX_START},
        {"left-handed", 0, 1, LEFT_START},
        {"right-handed", 0, 2, RIGHT_START},
        {"no handedness", 0, 0, RIGHT_START},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        devices.arms.clear();
        auto arm = devices.add_arm("0001");
        // Model 6 selects the pellox loop whatever the handedness; otherwise handedness 1 selects
        // the left loop, 2 the right one, and 0 falls back to the right loop.
        arm->state.model = r.model;
        arm->state.handedness = r.handedness;
        make();
        rest_until_taken("0001");
        tick();  // zero force
        tick();  // planning
        ASSERT_EQ(status("0001"), screensaver_status::onboarding);
        // Walking the onboarding path at 0.05 per second ends on the loop's first point.
        for (int i = 0; i < 200 && status("0001") == screensaver_status::onboarding; ++i) {
            tick(50ms);
        }
        EXPECT_EQ(status("0001"), screensaver_status::on_path);
        // The last commanded position is where onboarding ended, which must be the loop's first
        // point.
        expect_near(arm->positions.back(), r.loop_start);
    }
}

TEST_F(screensaver_fixture, arm_already_at_its_loop_start_goes_straight_onto_the_loop_and_walks_it) {
    // Starting close to the loop start, planning puts the arm on the path without onboarding, so
    // no position has been sent yet.
    auto arm = devices.add_arm("0001", RIGHT_START + vec3(0.009F, -0.009F, 0.0F));
    make();
    rest_until_taken("0001");
    tick();
    tick();
    EXPECT_EQ(status("0001"), screensaver_status::on_path);
    EXPECT_TRUE(arm->positions.empty());
    const auto path_start = g_now;
    // The first tick on the path, with no time passed, commands the loop start itself.
    tick();
    expect_near(arm->positions.back(), RIGHT_START);
    // 1 s later, 0.05 along the first segment toward (0.04, -0.15, 0.28).
    for (int i = 0; i < 100; ++i) {
        tick(10ms);
    }
    ASSERT_EQ(g_now, path_start + 1s);
    // The first segment runs from the loop start toward the loop's second point.
    const vec3 direction = glm::normalize(vec3(0.04F, -0.15F, 0.28F) - RIGHT_START);
    expect_near(arm->positions.back(), RIGHT_START + direction * 0.05F, 1e-4F);
    EXPECT_TRUE(arm->spoofing);
}

TEST_F(screensaver_fixture, distracted_while_onboarding_sends_the_corrected_target_once_then_hands_back) {
    test::log_capture logs;
    auto arm = devices.add_arm("0001");
    // With follow off the fake arm keeps its position whatever it is sent, so the gap between it
    // and the onboarding target grows with time.
    arm->follow = false;  // somebody holds the arm where it is
    make();
    rest_until_taken("0001");
    tick();
    tick();
    ASSERT_EQ(status("0001"), screensaver_status::onboarding);
    // At 0.05 per second, 1.1 s puts the target 0.055 from the unmoved arm, still within the
    // allowed 0.06.
    tick(1100ms);  // 0.055 along: close enough
    EXPECT_EQ(status("0001"), screensaver_status::onboarding);
    const auto sent = arm->positions.size();
    tick(200ms);  // 0.065 along: beyond 0.06
    EXPECT_EQ(status("0001"), screensaver_status::offboarding);
    // Exactly one position is sent on the tick that detects the distraction.
    ASSERT_EQ(arm->positions.size(), sent + 1);
    // One step of 0.01 from where the arm is, toward the path.
    const vec3 toward = glm::normalize(RIGHT_START);
    expect_near(arm->positions.back(), toward * 0.01F, 1e-4F);
    EXPECT_EQ(logs.count("device(0001) has been distracted while onboarding: stopping."), 1u);
    // Hand-back: multiplier 0, zero force, spoofing off, in this order.
    EXPECT_EQ(std::vector<std::string>(arm->calls.end() - 3, arm->calls.end()),
              (std::vector<std::string>{"force scale", "force", "spoofing off"}));
    EXPECT_EQ(arm->force_scale, 0.0F);
    EXPECT_FALSE(arm->spoofing);
}

TEST_F(screensaver_fixture, distracted_on_the_loop_sends_nothing_and_hands_back) {
    test::log_capture logs;
    auto arm = devices.add_arm("0001", RIGHT_START);
    make();
    rest_until_taken("0001");
    tick();
    tick();
    tick();
    ASSERT_EQ(status("0001"), screensaver_status::on_path);
    const auto sent = arm->positions.size();
    // A move of 0.1 from the loop start while walking the loop counts as a distraction.
    arm->state.cursor_position = RIGHT_START + vec3(0.0F, 0.0F, -0.1F);
    tick(1ms);
    // Unlike onboarding, a distraction on the loop sends no corrective position.
    EXPECT_EQ(arm->positions.size(), sent);
    EXPECT_EQ(status("0001"), screensaver_status::offboarding);
    EXPECT_EQ(logs.count("device(0001) has been distracted while on the path: stopping."), 1u);
}

TEST_F(screensaver_fixture, hand_back_holds_the_multiplier_at_zero_then_restores_it_and_watches_afresh) {
    auto arm = devices.add_arm("0001", RIGHT_START);
    make();
    rest_until_taken("0001");
    tick();
    tick();
    arm->state.cursor_position = {0.5F, 0.5F, 0.5F};
    tick(1ms);
    ASSERT_EQ(status("0001"), screensaver_status::offboarding);
    // The hand-back lasts 500 ms: at exactly 500 ms it is still offboarding with the multiplier
    // held at zero, and 1 ns later it ends and the multiplier is back at 1.
    tick(500ms);
    EXPECT_EQ(status("0001"), screensaver_status::offboarding);
    EXPECT_EQ(arm->force_scale, 0.0F);
    tick(1ns);
    EXPECT_EQ(status("0001"), screensaver_status::idle_detection);
    EXPECT_EQ(arm->force_scale, 1.0F);
    // Rest detection starts from scratch: a new reference, then the full delay again.
    EXPECT_FALSE(saver->arms().at("0001").reference_set);
    // A fresh reference at this tick, then 5000 ms is not enough and 1 ms more takes the arm over
    // again.
    tick();
    tick(5000ms);
    EXPECT_EQ(status("0001"), screensaver_status::idle_detection);
    tick(1ms);
    EXPECT_EQ(status("0001"), screensaver_status::zeroing_force);
}

TEST_F(screensaver_fixture, switching_off_mid_walk_hands_back_and_the_hand_back_ends) {
    auto walking = devices.add_arm("0001", RIGHT_START);
    // The second arm rests from the same first tick, so both pass the delay together at 5001 ms.
    auto resting = devices.add_arm("0002", {0.3F, 0.3F, 0.3F});
    make();
    tick();
    tick(5001ms);
    tick();
    tick();
    ASSERT_EQ(status("0001"), screensaver_status::on_path);
    // Switching off while an arm walks its loop stops it on the next tick, spoofing off and
    // multiplier at zero.
    ctx.set_screensaver_enable(false);
    tick(1ms);
    EXPECT_EQ(status("0001"), screensaver_status::offboarding);
    EXPECT_FALSE(walking->spoofing);
    EXPECT_EQ(walking->force_scale, 0.0F);
    // Both arms were taken together; the resting one in the same state.
    EXPECT_EQ(status("0002"), screensaver_status::offboarding);
    // Still off: stopped once, not again on every tick, and the hand-back ends on time.
    const auto calls = walking->calls.size();
    tick(100ms);
    EXPECT_EQ(walking->calls.size(), calls);
    // 100 ms plus 401 ms is 501 ms since the hand-back began, past its 500 ms, so both arms get
    // their multiplier back.
    tick(401ms);
    EXPECT_EQ(status("0001"), screensaver_status::idle_detection);
    EXPECT_EQ(walking->force_scale, 1.0F);
    EXPECT_EQ(resting->force_scale, 1.0F);
    // Off, idle arms are left alone.
    tick(10s);
    EXPECT_EQ(status("0001"), screensaver_status::idle_detection);
    EXPECT_FALSE(walking->spoofing);
}

TEST_F(screensaver_fixture, rest_timer_keeps_its_reference_while_switched_off) {
    auto arm = devices.add_arm("0001");
    make();
    tick();
    ctx.set_screensaver_enable(false);
    // The reference from the enabled tick survives the 6 s switched off, so on re-enabling a tick
    // with no time passed already sees more than the delay.
    tick(6s);
    EXPECT_EQ(status("0001"), screensaver_status::idle_detection);
    ctx.set_screensaver_enable(true);
    tick();
    EXPECT_EQ(status("0001"), screensaver_status::zeroing_force);
}

TEST_F(screensaver_fixture, arm_of_no_handedness_walks_the_right_handed_loop) {
    test::log_capture logs;
    auto arm = devices.add_arm("0001", RIGHT_START);
    arm->state.handedness = 0;
    make();
    rest_until_taken("0001");
    tick();
    tick();
    ASSERT_EQ(status("0001"), screensaver_status::on_path);
    // 20 steps of 100 ms make 2 s on the loop, so at 0.05 per second the last of the 20 positions
    // is 0.1 along the first segment.
    for (int i = 0; i < 20; ++i) {
        tick(100ms);
    }
    EXPECT_EQ(status("0001"), screensaver_status::on_path);
    EXPECT_EQ(arm->positions.size(), 20u);
    const vec3 direction = glm::normalize(vec3(0.04F, -0.15F, 0.28F) - RIGHT_START);
    expect_near(arm->positions.back(), RIGHT_START + direction * 0.1F, 1e-4F);
    // The unknown handedness is logged once, though the arm was ticked many times.
    EXPECT_EQ(logs.count("unknown vantor3 handedness"), 1u);
    // Still a walk like any other: moved away, it is handed back.
    arm->state.cursor_position = {0.0F, 0.0F, 0.0F};
    tick(1ms);
    EXPECT_EQ(status("0001"), screensaver_status::offboarding);
}

TEST_F(screensaver_fixture, pellox_arm_is_not_taken_over_while_its_loop_is_refused) {
    test::log_capture logs;
    // A single point is too few for a loop, so the pellox loop is refused.
    cfg.extensions.screensaver.pellox_points = {{0.04F, -0.1F, 0.06F}};
    auto pellox = devices.add_arm("0001");
    pellox->state.model = 6;
    auto other = devices.add_arm("0002");
    make();
    tick();
    tick(6s);
    tick(6s);
    // Only the pellox arm stays watched without being taken; the other arm rests past the delay
    // and is taken as usual.
    EXPECT_EQ(status("0001"), screensaver_status::idle_detection);
    EXPECT_FALSE(pellox->spoofing);
    EXPECT_NE(status("0002"), screensaver_status::idle_detection);
    // One message per tick over three ticks: the refused loop is tried again on every update.
    EXPECT_EQ(logs.count("unable to initialize pellox path"), 3u);
}

TEST_F(screensaver_fixture, refused_left_loop_stops_every_tick_before_any_arm) {
    test::log_capture logs;
    // A refused left loop stops the whole update before any arm gets an entry, whatever the arm's
    // handedness, and both messages repeat on each of the three ticks.
    cfg.extensions.screensaver.left_handed_points = {{0.0F, 0.0F, 0.0F}};
    auto arm = devices.add_arm("0001");
    make();
    tick();
    tick(6s);
    tick(6s);
    EXPECT_TRUE(saver->arms().empty());
    EXPECT_FALSE(arm->spoofing);
    EXPECT_EQ(logs.count("unable to initialize left handed path: skipping..."), 3u);
    EXPECT_EQ(logs.count("need at least 2 points to create a path. received only (1): skipping..."), 3u);
}

TEST_F(screensaver_fixture, destroying_the_extension_hands_back_every_arm_it_holds) {
    auto walking = devices.add_arm("0001", RIGHT_START);
    make();
    rest_until_taken("0001");
    // This arm is added after make, so it gets its entry only at the next tick and is still being
    // watched when the extension is destroyed.
    auto idle = devices.add_arm("0002");
    tick();
    tick();
    ASSERT_TRUE(walking->spoofing);
    ASSERT_EQ(status("0002"), screensaver_status::idle_detection);
    // Set to zero here so the restore to 1 on destruction can be seen.
    walking->force_scale = 0.0F;
    saver.reset();
    EXPECT_FALSE(walking->spoofing);
    EXPECT_EQ(walking->force_scale, 1.0F);
    // An arm that was only watched gets no calls on destruction.
    EXPECT_TRUE(idle->calls.empty());
}

TEST_F(screensaver_fixture, arms_listed_but_not_found_are_tried_again_later) {
    make();
    // A listed id whose lookup yields no arm gets no entry and is looked up again on the next
    // tick.
    devices.arms["0001"] = nullptr;
    tick();
    EXPECT_TRUE(saver->arms().empty());
    devices.add_arm("0001");
    tick();
    EXPECT_EQ(saver->arms().count("0001"), 1u);
}

TEST_F(screensaver_fixture, only_ready_arms_with_an_id_are_watched_and_a_late_id_makes_one_entry) {
    test::log_capture logs;
    // Listed but not ready, its id not known yet.
    auto arm = devices.add_arm("0001");
    // Without an id and readiness the arm is skipped, so no entry can be made under an empty id.
    arm->state.id.clear();
    arm->state.ready = false;
    make();
    tick();
    tick(6s);
    EXPECT_TRUE(saver->arms().empty());
    // The id arrives before readiness: still not watched.
    arm->state.id = "0001";
    tick(6s);
    EXPECT_TRUE(saver->arms().empty());
    EXPECT_TRUE(arm->calls.empty());
    // Ready: one entry under its id, taken over once.
    arm->state.ready = true;
    tick();
    tick(5001ms);
    ASSERT_EQ(saver->arms().size(), 1u);
    EXPECT_EQ(status("0001"), screensaver_status::zeroing_force);
    tick();
    // The takeover sends spoofing on, then the single zero force, and nothing else.
    EXPECT_EQ(arm->calls, (std::vector<std::string>{"spoofing on", "force"}));
    EXPECT_EQ(logs.count("detecting device(0001) is idle at the same position: starting screensaver"), 1u);
    EXPECT_EQ(logs.count("detecting device() is idle at the same position: starting screensaver"), 0u);
}

TEST_F(screensaver_fixture, arm_object_that_leaves_is_handed_back_and_a_replugged_one_is_watched_afresh) {
    struct row {
        std::string name;
        // A plain function pointer, which the captureless lambdas in the rows convert to.
        void (*event)(test::fake_devices_manager&, fake_arm&);
        bool replugged;
    };
    const std::vector<row> rows = {
        {"replaced by a new object under its id", [](test::fake_devices_manager& d, fake_arm&) { d.add_arm("0001"); },
         true},
        {"removed", [](test::fake_devices_manager& d, fake_arm&) { d.arms.erase("0001"); }, false},
        {"no longer ready", [](test::fake_devices_manager&, fake_arm& a) { a.state.ready = false; }, false},
        {"stopped, its id cleared", [](test::fake_devices_manager&, fake_arm& a) { a.state.id.clear(); }, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        devices.arms.clear();
        // The old object stays alive here, as any other holder may keep it.
        auto old = devices.add_arm("0001");
        make();
        rest_until_taken("0001");
        tick();
        tick();
        ASSERT_EQ(status("0001"), screensaver_status::onboarding);
        r.event(devices, *old);
        const std::size_t calls = old->calls.size();
        // The extension lets go of the old object here without sending a move: only force scale
        // and spoofing off, unlike the distraction hand-back, which also sends a force.
        tick(10ms);
        // Let go without a move: spoofing off, force multiplier restored, and nothing after.
        EXPECT_FALSE(old->spoofing);
        EXPECT_EQ(old->force_scale, 1.0F);
        EXPECT_EQ(std::vector<std::string>(old->calls.begin() + static_cast<std::ptrdiff_t>(calls), old->calls.end()),
                  (std::vector<std::string>{"force scale", "spoofing off"}));
        // No later call reaches the old object; a replugged arm meanwhile rests 5001 ms from the
        // tick that first saw it and is taken.
        tick(5001ms);
        EXPECT_EQ(old->calls.size(), calls + 2);
        if (!r.replugged) {
            EXPECT_TRUE(saver->arms().empty());
            continue;
        }
        // The new arm has its own fresh entry and is taken over after its own rest.
        std::shared_ptr<fake_arm> fresh;
        ASSERT_TRUE(devices.find_vantor3("0001", fresh));
        // The entry must point at the new object, not at the one it replaced under the same id.
        ASSERT_EQ(saver->arms().at("0001").device, fresh);
        EXPECT_EQ(status("0001"), screensaver_status::zeroing_force);
        EXPECT_TRUE(fresh->spoofing);
        tick();
        EXPECT_EQ(fresh->forces, (std::vector<vec3>{{0, 0, 0}}));
    }
}

}  // namespace
}  // namespace corvane::service
