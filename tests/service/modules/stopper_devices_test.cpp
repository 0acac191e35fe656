// The handle-drop stopper over real devices: a wired handle simulator turned upright locks a real arm
// (the arm simulator receives position holds) and closes the session gate; laid down, the arm is
// released after the hold. A wireless handle tilted about all three axes locks only in the pose its
// mapped orientation calls upright.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "service/manager/devices_manager.hpp"
#include "service/modules/vantor_ux/vantor_ux_module.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"
#include "support/simulator/transceiver_simulator.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;

// Compared with the first byte of each request the arm simulator records, to count and find cursor
// position commands.
constexpr std::uint8_t CURSOR_POSITION = 0x2C;

// Advanced only while waiting for the release, so the stopper's hold time can pass.
core::time_point g_now{std::chrono::seconds(70)};
core::time_point fake_now() { return g_now; }

using test::eventually;

// Empty requests are skipped before their first byte is read.
std::size_t count_of(const test::arm_simulator& sim, std::uint8_t code) {
    const auto requests = sim.requests();
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [code](const auto& r) { return !r.empty() && r[0] == code; }));
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A hall reading of 40 and a turn about x by asin(ez), so the orientation's ez equals the
// argument; e.g. 1 gives a quarter turn and the quaternion (cos 45°, sin 45°, 0, 0).
test::handle_simulator::handle_state handle_at(float ez) {
    test::handle_simulator::handle_state state;
    state.hall = 40;
    const float half = std::asin(ez) / 2.0F;
    state.orientation_wxyz = {std::cos(half), std::sin(half), 0.0F, 0.0F};
    return state;
}

TEST(stopper_on_real_devices, upright_handle_holds_the_arm_and_closes_the_gate_until_laid_down) {
    test::io_thread io;
    config::engine_config cfg;
    devices_manager manager(cfg.devices, io.io());
    test::arm_simulator::identity who;
    who.id = 0x1002;
    test::arm_simulator arm_sim(who);
    arm_sim.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    test::handle_simulator handle_sim;
    handle_sim.set_state(handle_at(0.0F));
    const vantor3_port_map arm_ports{{arm_sim.port_name(), vantor3_port{true, devices::vantor3_kind::vantor3}}};
    const port_availability handle_ports{{handle_sim.port_name(), true}};
    // Polls the manager until the arm with id 1002 and a wired handle are both ready, for up to 30
    // s.
    ASSERT_TRUE(eventually(
        [&] {
            manager.update(arm_ports, handle_ports, {});
            return contains(manager.vantor3_ids(true), "1002") && !manager.zelvo_grip_ids(true).empty();
        },
        30s))
        << "the devices never became ready";
    std::shared_ptr<devices::vantor3> arm;
    ASSERT_TRUE(manager.find_vantor3("1002", arm));
    // A first command puts the arm in the cartesian domain.
    arm->set_cursor_force(0.0F, 0.0F, 0.0F);
    ASSERT_TRUE(eventually([&] { return arm->get_state(false).control_domain == devices::control_domain::cartesian; }));

    cfg.extensions.zelvo_grip_stopper.enable = true;
    context ctx(cfg.other, cfg.extensions);
    // The stopper reads its enable from cfg, set above before the context is built from it.
    zelvo_grip_stopper stopper(cfg.extensions.zelvo_grip_stopper, &ctx, &manager, &fake_now);
    stopper.update();
    EXPECT_FALSE(stopper.is_locked());

    handle_sim.set_state(handle_at(1.0F));
    // The handle's new state reaches the manager asynchronously, so the lock may take several
    // updates.
    ASSERT_TRUE(eventually([&] {
        stopper.update();
        return stopper.is_locked();
    }));
    EXPECT_FALSE(ctx.session_commands_enable.load());
    // The target captured at the lock; the hold sent on a later update must carry these exact
    // values.
    const auto held_at = stopper.hold_targets().at(0).target;
    const auto positions_before = count_of(arm_sim, CURSOR_POSITION);
    stopper.update();
    ASSERT_TRUE(eventually([&] { return count_of(arm_sim, CURSOR_POSITION) > positions_before; }));
    const auto hold = arm_sim.requests();
    // The latest cursor position request is the hold sent after the lock.
    const auto last = std::find_if(hold.rbegin(), hold.rend(), [](const auto& r) { return r[0] == CURSOR_POSITION; });
    std::array<float, 3> values{};
    // The three floats follow the request code byte; copying their bytes makes exact equality the
    // right check.
    std::memcpy(values.data(), last->data() + 1, sizeof(values));
    EXPECT_EQ(values[0], held_at.x);
    EXPECT_EQ(values[1], held_at.y);
    EXPECT_EQ(values[2], held_at.z);

    handle_sim.set_state(handle_at(0.0F));
    ASSERT_TRUE(eventually([&] {
        // Each poll advances the clock 1 ms so the hold before release can run out.
        g_now += 1ms;
        stopper.update();
        return !stopper.is_locked();
    }));
    EXPECT_TRUE(ctx.session_commands_enable.load());
}

TEST(stopper_on_real_devices, a_wireless_handle_locks_only_when_its_mapped_orientation_is_upright) {
    struct row {
        const char* name;
        std::array<float, 4> sent_wxyz;  // in the handle's own axes; the device mirrors x and y
        bool locks;
    };
    const std::vector<row> rows = {
        // Stored (0.5, 0.5, 0.5, 0.5): ez = 2(yz + wx) = 1.
        {"upright once x and y are mirrored", {0.5F, -0.5F, -0.5F, 0.5F}, true},
        // Stored (0.5, 0.5, -0.5, 0.5): ez = 0.
        {"level once y is mirrored", {0.5F, -0.5F, 0.5F, 0.5F}, false},
    };
    test::io_thread io;
    config::engine_config cfg;
    cfg.extensions.zelvo_grip_stopper.enable = true;
    devices_manager manager(cfg.devices, io.io());
    test::transceiver_simulator transceiver;
    transceiver.stream_status(5ms, true);
    const port_availability wireless_ports{{transceiver.port_name(), true}};
    ASSERT_TRUE(eventually(
        [&] {
            manager.update({}, {}, wireless_ports);
            return contains(manager.wireless_zelvo_grip_ids(true), "4660");
        },
        30s))
        << "the handle never became ready";
    std::shared_ptr<devices::wireless_zelvo_grip> handle;
    ASSERT_TRUE(manager.find_wireless_zelvo_grip("4660", handle));

    std::uint8_t hall = 20;  // above the default threshold
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test::transceiver_simulator::handle pose;
        pose.status = ++hall;  // tells this row's statuses from the last row's
        for (std::size_t i = 0; i < 4; ++i) {
            pose.orientation_wxyz[i] = test::transceiver_simulator::raw_component(r.sent_wxyz[i]);
        }
        transceiver.set_handle(pose);
        // Waiting for this row's distinct hall value ensures the stopper reads this row's pose,
        // not the last one.
        ASSERT_TRUE(eventually([&] { return handle->get_state().hall == hall; }));
        context ctx(cfg.other, cfg.extensions);
        // A new context and stopper per row, so one update decides the lock from the pose alone
        // and no lock carries over.
        zelvo_grip_stopper stopper(cfg.extensions.zelvo_grip_stopper, &ctx, &manager, &fake_now);
        stopper.update();
        EXPECT_EQ(stopper.is_locked(), r.locks);
        EXPECT_EQ(ctx.session_commands_enable.load(), !r.locks);
    }
}

}  // namespace
}  // namespace corvane::service
