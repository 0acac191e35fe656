// Ovra against a real arm: the devices manager starts a device on an arm simulator's pty, the
// command handler binds a channel to it, and the forces of the per-tick step arrive on the wire.
#include <chrono>
#include <algorithm>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "service/manager/devices_manager.hpp"
#include "service/modules/Ovra/ovra_module.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/simulator/arm_simulator.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t CURSOR_FORCE = 0x2A;

core::time_point g_now{std::chrono::seconds(50)};
core::time_point fake_now() { return g_now; }

using test::eventually;

float force_z(const test::bytes& request) {
    float z = 0.0F;
    std::memcpy(&z, request.data() + 9, sizeof(z));
    return z;
}

std::vector<float> forces_on_wire(const test::arm_simulator& sim) {
    std::vector<float> out;
    for (const auto& r : sim.requests()) {
        if (r.size() >= 13 && r[0] == CURSOR_FORCE) out.push_back(force_z(r));
    }
    return out;
}

TEST(ovra_on_a_real_arm, oscillator_forces_reach_the_arm_until_the_channel_is_released) {
    test::io_thread io;
    config::engine_config cfg;
    devices_manager manager(cfg.devices, io.io());
    test::arm_simulator::identity who;
    who.id = 0x1001;
    test::arm_simulator sim(who);
    sim.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    const vantor3_port_map ports{{sim.port_name(), vantor3_port{true, devices::vantor3_kind::vantor3}}};
    ASSERT_TRUE(eventually([&] {
        manager.update(ports, {}, {});
        const auto ids = manager.vantor3_ids(true);
        return std::find(ids.begin(), ids.end(), "1001") != ids.end();
    }, 30s)) << "the arm never became ready";  // it waits 5 s after its wake-up

    const context ctx(cfg.other, cfg.extensions);
    audio_vibration vibration(&ctx, &fake_now, false);
    command_handler handler(&vibration, &manager);
    handler.handle_command(nullptr, 1, "1001", ovra::SET_OSCILLATOR,
                           R"({"oscillator":1,"shape":"square_wave","amplitude":0.5,"frequency":50})");
    // 50 Hz square: 160 samples of +0.5, then 160 of -0.5.
    audio_vibration::device_data_callback(vibration.playback_device(), 160);
    vibration.update(10e-3);
    ASSERT_TRUE(eventually([&] { return !forces_on_wire(sim).empty(); }));
    EXPECT_EQ(forces_on_wire(sim).front(), 0.5F);
    audio_vibration::device_data_callback(vibration.playback_device(), 160);
    vibration.update(10e-3);
    ASSERT_TRUE(eventually([&] { return forces_on_wire(sim).back() == -0.5F; }));

    // Amplitude 0: quiet samples are still sent for 100 ms, then the channel lets go.
    handler.handle_command(nullptr, 1, "1001", ovra::SET_OSCILLATOR, R"({"oscillator":1,"amplitude":0})");
    for (int i = 0; i < 10; ++i) {
        g_now += 10ms;
        audio_vibration::device_data_callback(vibration.playback_device(), 160);
        vibration.update(10e-3);
        EXPECT_TRUE(vibration.subsystems()[0].is_bound()) << i;
    }
    g_now += 1ms;
    audio_vibration::device_data_callback(vibration.playback_device(), 160);
    vibration.update(10e-3);
    EXPECT_FALSE(vibration.subsystems()[0].is_bound());
    EXPECT_TRUE(eventually([&] { return forces_on_wire(sim).back() == 0.0F; }));
}

}  // namespace
}  // namespace corvane::service
