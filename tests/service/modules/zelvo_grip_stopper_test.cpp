/*
 * Tests the handle-drop stopper against fake arms, fake wired and wireless handles and a fake
 * clock. A ready handle standing upright with enough hall reading locks the arms and closes the
 * session gate; holding then sends each arm its position or angles captured at the lock on later
 * ticks. A laid-down handle allows the release, which happens once more than 200 whole
 * milliseconds have passed since the first tick that allowed it. The fixture enables the stopper,
 * and make must follow any config change because it reads cfg.
 */
#include "service/modules/vantor_ux/zelvo_grip_stopper.hpp"

#include <chrono>
#include <cmath>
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
using test::fake_handle;

// Shared by every test and only moved forward, so timings are measured from the value found at the
// test's start.
core::time_point g_now{std::chrono::seconds(100)};
core::time_point fake_now() { return g_now; }

using stopper = basic_zelvo_grip_stopper<test::fake_devices_manager, fake_arm, fake_handle, fake_handle>;

// A handle turned about its x axis so that ez = sin(angle) = e.
core::quaternion pose(float e) {
    const float angle = std::asin(e);
    // The half angle in the quaternion gives a turn of the full angle about x.
    return core::quaternion(std::cos(angle / 2.0F), std::sin(angle / 2.0F), 0.0F, 0.0F);
}

struct stopper_fixture : ::testing::Test {
    stopper_fixture() { ctx.set_zelvo_grip_stopper_enable(true); }

    stopper& make() {
        s = std::make_unique<stopper>(cfg.extensions.zelvo_grip_stopper, &ctx, &devices, &fake_now);
        return *s;
    }
    // The handle goes into the wireless or the wired map under its id; the returned pointer lets
    // the test change its state later.
    std::shared_ptr<fake_handle> add_handle(const std::string& id, bool wireless, float e = 0.0F) {
        auto h = std::make_shared<fake_handle>();
        h->state.id = id;
        h->state.orientation = pose(e);
        (wireless ? devices.wireless : devices.wired)[id] = h;
        return h;
    }
    void tick(std::chrono::nanoseconds advance = 0ns) {
        g_now += advance;
        s->update();
    }
    // The session gate is open when session commands are enabled; a lock closes it.
    bool gate() const { return ctx.session_commands_enable.load(); }
    // One arm held by an upright wired handle that has just been laid down (not yet ticked).
    std::shared_ptr<fake_handle> lock_then_lay_down() {
        devices.add_arm("0001");
        auto handle = add_handle("H1", false, 1.0F);
        make();
        // One tick with the upright handle locks at once.
        tick();
        EXPECT_TRUE(s->is_locked());
        handle->state.orientation = pose(0.0F);
        return handle;
    }

    // Declared before ctx because ctx is built from its members.
    config::engine_config cfg;
    context ctx{cfg.other, cfg.extensions};
    test::fake_devices_manager devices;
    // Declared last so it is destroyed first, while the context and devices it points to still
    // exist.
    std::unique_ptr<stopper> s;
};

TEST_F(stopper_fixture, handle_pose_hall_and_readiness_decide_lock_and_release) {
    struct row {
        std::string name;
        float ez;
        std::uint8_t hall;
        bool ready;
        std::uint32_t threshold;
        bool triggers;
        bool allows_release;
    };
    // Between 0.9 and 0.98 the pose neither locks nor releases; a hall reading equal to the
    // threshold counts, a threshold of 0 drops the hall test, and a handle that is not ready never
    // locks.
    const std::vector<row> rows = {
        {"upright", 1.0F, 40, true, 17, true, false},
        {"just above the trigger", 0.98F, 40, true, 17, true, false},
        {"between the two", 0.9F, 40, true, 17, false, false},
        {"below the release", 0.8F, 40, true, 17, false, true},
        {"lying flat", 0.0F, 40, true, 17, false, true},
        {"hall below the threshold", 1.0F, 16, true, 17, false, true},
        {"hall at the threshold", 1.0F, 17, true, 17, true, false},
        {"no hall test", 1.0F, 0, true, 0, true, false},
        {"not ready", 1.0F, 40, false, 17, false, true},
    };
    for (const auto& r : rows) {
        for (const bool wireless : {false, true}) {
            SCOPED_TRACE(r.name + (wireless ? " wireless" : " wired"));
            cfg.extensions.zelvo_grip_stopper.hall = r.threshold;
            // A fresh context for each row, built after the row's hall threshold is set.
            context hall_ctx(cfg.other, cfg.extensions);
            devices.wired.clear();
            devices.wireless.clear();
            auto h = add_handle("H1", wireless, r.ez);
            h->state.hall = r.hall;
            h->state.ready = r.ready;
            // should_lock and should_release are asked directly without update, so only the
            // handle's state decides.
            stopper st(cfg.extensions.zelvo_grip_stopper, &hall_ctx, &devices, &fake_now);
            EXPECT_EQ(st.should_lock(), r.triggers);
            EXPECT_EQ(st.should_release(), r.allows_release);
        }
    }
}

TEST_F(stopper_fixture, dropped_handle_holds_each_arm_in_its_domain_and_closes_the_gate) {
    test::log_capture logs;
    auto cartesian = devices.add_arm("0001", {0.1F, 0.2F, 0.3F});
    auto angular = devices.add_arm("0002");
    // The arm in control domain 2 is held through angle commands instead of positions.
    angular->state.control_domain = 2;
    angular->state.angular_position = {0.4F, 0.5F, 0.6F};
    auto handle = add_handle("H1", true, 0.0F);
    make();
    tick();
    EXPECT_TRUE(s->is_started());
    EXPECT_FALSE(s->is_locked());
    handle->state.orientation = pose(1.0F);
    tick();
    EXPECT_TRUE(s->is_locked());
    EXPECT_FALSE(gate());
    // The lock itself sends nothing; holding starts on the next tick.
    EXPECT_TRUE(cartesian->calls.empty());
    // Moving the cursor after the lock does not change the hold, which keeps the position read at
    // the lock.
    cartesian->state.cursor_position = {0.9F, 0.9F, 0.9F};
    tick(1ms);
    EXPECT_EQ(cartesian->positions, (std::vector<vec3>{{0.1F, 0.2F, 0.3F}}));
    EXPECT_EQ(angular->angles, (std::vector<vec3>{{0.4F, 0.5F, 0.6F}}));
    EXPECT_TRUE(angular->positions.empty());
    // An arm the screensaver has is not held.
    cartesian->spoofing = true;
    tick(1ms);
    EXPECT_EQ(cartesian->positions.size(), 1u);
    EXPECT_EQ(angular->angles.size(), 2u);
    // Arms that come later are not held.
    auto late = devices.add_arm("0003");
    tick(1ms);
    EXPECT_TRUE(late->calls.empty());
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"--- starting the zelvo grip stopper extension",
                                                         "[Start] Locking vantor3s in place"}));
}

TEST_F(stopper_fixture, release_counts_from_the_first_tick_that_allowed_it) {
    auto handle = lock_then_lay_down();
    ASSERT_TRUE(s->is_locked());
    tick(10ms);  // release seen: the timer starts
    EXPECT_TRUE(s->is_locked());
    handle->state.orientation = pose(1.0F);
    tick(100ms);  // back in the dropped pose: the timer keeps running
    EXPECT_TRUE(s->is_locked());
    handle->state.orientation = pose(0.0F);
    tick(100ms);  // 200 ms since first seen: not more than the hold
    EXPECT_TRUE(s->is_locked());
    EXPECT_FALSE(gate());
    tick(999us);  // 200.999 ms: still 200 whole milliseconds
    EXPECT_TRUE(s->is_locked());
    tick(1us);
    // 201 ms since the release was first seen is past the 200 ms hold.
    EXPECT_FALSE(s->is_locked());
    EXPECT_TRUE(gate());
}

TEST_F(stopper_fixture, handle_dropped_again_in_the_unlocking_tick_locks_at_once) {
    auto handle = lock_then_lay_down();
    ASSERT_TRUE(s->is_locked());
    tick(1ms);  // release seen: the timer starts
    // The release test reads the handle laid down; by the lock test it lies upright again.
    handle->after_read = [](test::fake_handle_state& state) { state.orientation = pose(1.0F); };
    test::log_capture logs;
    // 201 ms after the release began the stopper unlocks and locks again in the same tick, logging
    // stop then start.
    tick(201ms);
    EXPECT_TRUE(s->is_locked());
    EXPECT_FALSE(gate());
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"[Stop] Locking vantor3s in place",
                                                         "[Start] Locking vantor3s in place"}));
}

TEST_F(stopper_fixture, no_handle_at_all_releases_after_the_hold) {
    devices.add_arm("0001");
    auto handle = add_handle("H1", true, 1.0F);
    make();
    tick();
    ASSERT_TRUE(s->is_locked());
    devices.wireless.clear();
    // With no handle listed at all the release is allowed: the timer starts here, 200 ms is not
    // enough and 1 ms more releases.
    tick(5ms);
    tick(200ms);
    EXPECT_TRUE(s->is_locked());
    tick(1ms);
    EXPECT_FALSE(s->is_locked());
}

TEST_F(stopper_fixture, listed_handle_that_cannot_be_found_blocks_the_release) {
    devices.add_arm("0001");
    add_handle("H1", true, 1.0F);
    make();
    tick();
    ASSERT_TRUE(s->is_locked());
    devices.wireless.clear();
    // A listed wired handle that cannot be found blocks the release for as long as it stays
    // listed.
    devices.missing_wired = {"H2"};
    tick(5ms);
    tick(1s);
    EXPECT_TRUE(s->is_locked());
    devices.missing_wired.clear();
    tick(1ms);  // release allowed from now on
    EXPECT_TRUE(s->is_locked());
    // The timer started at the previous tick, so 201 ms later the hold has passed.
    tick(201ms);
    EXPECT_FALSE(s->is_locked());
}

TEST_F(stopper_fixture, arm_without_a_control_domain_prevents_the_lock_and_gets_zero_force) {
    test::log_capture logs;
    auto held = devices.add_arm("0001");
    auto undefined = devices.add_arm("0002");
    undefined->state.control_domain = 0;
    add_handle("H1", false, 1.0F);
    make();
    tick();
    tick(1ms);
    EXPECT_FALSE(s->is_locked());
    EXPECT_TRUE(gate());
    // The arm without a control domain gets a zero force on each of the two ticks, while no lock
    // is made and the other arm is sent nothing.
    EXPECT_EQ(undefined->forces, (std::vector<vec3>{{0, 0, 0}, {0, 0, 0}}));
    EXPECT_TRUE(held->calls.empty());
    EXPECT_EQ(logs.count("[Start] Locking vantor3s in place"), 0u);
    undefined->state.control_domain = 1;
    tick(1ms);
    EXPECT_TRUE(s->is_locked());
    // Once the domain is set the lock takes both arms.
    EXPECT_EQ(s->hold_targets().size(), 2u);
}

TEST_F(stopper_fixture, switching_off_while_locked_unlocks_at_once) {
    devices.add_arm("0001");
    add_handle("H1", false, 1.0F);
    make();
    tick();
    ASSERT_TRUE(s->is_locked());
    test::log_capture logs;
    ctx.set_zelvo_grip_stopper_enable(false);
    tick(1ms);
    EXPECT_FALSE(s->is_locked());
    EXPECT_FALSE(s->is_started());
    EXPECT_TRUE(gate());
    // Switching off logs these three messages in this order and opens the gate in the same tick.
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"zelvo grip stopper disabled", "[Stop] Locking vantor3s in place",
                                        "--- stopping the zelvo grip stopper extension"}));
    // Off: nothing more happens, whatever the handles do.
    tick(1ms);
    EXPECT_TRUE(gate());
    EXPECT_EQ(logs.messages().size(), 3u);
}

TEST_F(stopper_fixture, destroying_a_locked_stopper_opens_the_gate) {
    devices.add_arm("0001");
    add_handle("H1", false, 1.0F);
    make();
    tick();
    ASSERT_FALSE(gate());
    // Destroying the stopper while locked reopens the session gate.
    s.reset();
    EXPECT_TRUE(gate());
}

}  // namespace
}  // namespace corvane::service
