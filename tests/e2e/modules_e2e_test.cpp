// The built program with simulators: an Ovra oscillator set by a session shakes a simulated arm until
// its amplitude goes to 0; a wireless handle stood upright with the stopper on holds the arm and
// shuts the sessions out, and laid down lets them in again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "core/json/value.hpp"
#include "core/json_serializer.hpp"
#include "e2e/service_process.hpp"
#include "support/eventually.hpp"
#include "support/simulator/arm_motion.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/transceiver_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::serialization::json::value;

constexpr std::uint8_t CURSOR_FORCE = corvane::test::ARM_CURSOR_FORCE;
constexpr std::uint8_t CURSOR_POSITION = corvane::test::ARM_CURSOR_POSITION;

std::vector<std::array<float, 3>> motions(const corvane::test::arm_simulator& arm, std::uint8_t code,
                                          std::size_t from = 0) {
    std::vector<std::array<float, 3>> out;
    for (const auto& m : corvane::test::arm_motions(arm, code, from)) out.push_back(m.values);
    return out;
}

using corvane::test::eventually;

// Sends empty batches until the schema 3.1 reply lists the arm (detection takes a few periods).
bool wait_for_arm(corvane::test::ws_client& client) {
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!client.send_text("{}")) return false;
        const auto reply = client.receive_text(5s);
        if (!reply) return false;
        value v;
        corvane::serialization::serializer<0>::deserialize(*reply, v);
        auto& arms = v["vantor3"];
        if (arms.is_array() && !arms.get_array().empty()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool send_batch(corvane::test::ws_client& client, const std::string& commands) {
    return client.send_text(R"({"vantor3":[{"device_id":"1234","commands":)" + commands + "}]}") &&
           client.receive_text(5s).has_value();
}

// Waits until no new request of this code has come for a while; the count then.
std::size_t settled_count(const corvane::test::arm_simulator& arm, std::uint8_t code) {
    std::size_t last = motions(arm, code).size();
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 200; ++rounds) {
        std::this_thread::sleep_for(100ms);
        const std::size_t now = motions(arm, code).size();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

TEST(modules_e2e, a_session_oscillator_shakes_the_arm_until_its_amplitude_is_zero) {
    corvane::test::arm_simulator arm;
    ASSERT_TRUE(arm.is_ready());
    arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    corvane::test::service_options options;
    options.extra_serial_ports = arm.port_name() + "|1A86|USB Serial Device";
    options.config_text = R"({"detection":{"period":100}})";
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client client;
    ASSERT_TRUE(client.connect(10001, "/", 5s));
    ASSERT_TRUE(client.receive_text(5s));
    ASSERT_TRUE(wait_for_arm(client)) << service.output();

    // A 10 Hz square of amplitude 0.5: z swings between 0.5 and -0.5, x and y stay 0.
    const auto from = arm.request_count();
    ASSERT_TRUE(send_batch(
        client, R"({"set_oscillator":{"oscillator":0,"shape":"square_wave","amplitude":0.5,"frequency":10}})"));
    std::set<float> seen_z;
    ASSERT_TRUE(eventually([&] {
        for (const auto& f : motions(arm, CURSOR_FORCE, from)) seen_z.insert(f[2]);
        return seen_z.count(0.5F) == 1 && seen_z.count(-0.5F) == 1;
    })) << service.output();
    // Silence the clock buffered before the command may still go out first; from the first swing on,
    // every force is the square's.
    bool swinging = false;
    for (const auto& f : motions(arm, CURSOR_FORCE, from)) {
        EXPECT_EQ(f[0], 0.0F);
        EXPECT_EQ(f[1], 0.0F);
        swinging = swinging || f[2] != 0.0F;
        if (swinging) {
            EXPECT_EQ(std::fabs(f[2]), 0.5F);
        }
    }

    // Amplitude 0: quiet forces for 100 ms, then the channel lets the arm go.
    const auto quiet_from = arm.request_count();
    ASSERT_TRUE(send_batch(client, R"({"set_oscillator":{"oscillator":0,"amplitude":0}})"));
    ASSERT_TRUE(eventually([&] {
        const auto f = motions(arm, CURSOR_FORCE, quiet_from);
        return !f.empty() && f.back()[2] == 0.0F;
    }));
    const auto settled = settled_count(arm, CURSOR_FORCE);
    const auto after = motions(arm, CURSOR_FORCE, quiet_from);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back()[2], 0.0F);
    EXPECT_EQ(motions(arm, CURSOR_FORCE).size(), settled);
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// A wireless handle turned about its x axis by the angle whose sine is ez (the transceiver mirrors x).
corvane::test::transceiver_simulator::handle handle_at(float ez) {
    corvane::test::transceiver_simulator::handle h;
    h.status = 20;  // hall 20, above the default threshold of 17
    const float half = std::asin(ez) / 2.0F;
    const auto encode = [](float v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0F))); };
    h.orientation_wxyz = {encode(std::cos(half)), encode(-std::sin(half)), 0, 0};
    return h;
}

TEST(modules_e2e, an_upright_wireless_handle_holds_the_arm_and_sessions_wait_until_it_is_put_down) {
    corvane::test::arm_simulator arm;
    corvane::test::transceiver_simulator transceiver;
    transceiver.set_handle(handle_at(0.0F));
    transceiver.stream_status(20ms, false);
    ASSERT_TRUE(arm.is_ready() && transceiver.is_ready());
    arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    corvane::test::service_options options;
    options.extra_serial_ports = arm.port_name() + "|1A86|USB Serial Device;" + transceiver.port_name() +
                                 "|2FE3|Corvane USB Transceiver";
    options.config_text = R"({"detection":{"period":100},"extensions":{"zelvo_grip_stopper":{"enable":true}}})";
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client client;
    ASSERT_TRUE(client.connect(10001, "/", 5s));
    ASSERT_TRUE(client.receive_text(5s));
    ASSERT_TRUE(wait_for_arm(client)) << service.output();
    ASSERT_TRUE(service.wait_for_output("wireless zelvo grip device detected", 30s)) << service.output();

    // A first force puts the arm in the cartesian domain.
    auto from = arm.request_count();
    ASSERT_TRUE(send_batch(client, R"({"set_cursor_force":{"values":{"x":0.25,"y":0,"z":0}}})"));
    ASSERT_TRUE(eventually([&] { return !motions(arm, CURSOR_FORCE, from).empty(); }));

    // Upright: locked, the arm is held by position commands and session forces are ignored.
    transceiver.set_handle(handle_at(1.0F));
    ASSERT_TRUE(service.wait_for_output("[Start] Locking vantor3s in place", 20s)) << service.output();
    from = arm.request_count();
    ASSERT_TRUE(eventually([&] { return motions(arm, CURSOR_POSITION, from).size() >= 3; }));
    ASSERT_TRUE(send_batch(client, R"({"set_cursor_force":{"values":{"x":0.75,"y":0,"z":0}}})"));
    // The batch was answered; a few more holds later its force has still not reached the arm.
    const auto answered = arm.request_count();
    ASSERT_TRUE(eventually([&] { return motions(arm, CURSOR_POSITION, answered).size() >= 3; }));
    for (const auto& f : motions(arm, CURSOR_FORCE, from)) EXPECT_NE(f[0], 0.75F);

    // Put down: released after the 200 ms hold, and the session's forces reach the arm again.
    const auto put_down = std::chrono::steady_clock::now();
    transceiver.set_handle(handle_at(0.0F));
    ASSERT_TRUE(service.wait_for_output("[Stop] Locking vantor3s in place", 20s)) << service.output();
    EXPECT_GE(std::chrono::steady_clock::now() - put_down, 200ms);
    from = arm.request_count();
    ASSERT_TRUE(send_batch(client, R"({"set_cursor_force":{"values":{"x":0.75,"y":0,"z":0}}})"));
    ASSERT_TRUE(eventually([&] {
        const auto f = motions(arm, CURSOR_FORCE, from);
        return !f.empty() && f.back()[0] == 0.75F;
    })) << service.output();
    EXPECT_EQ(service.stop(), 0) << service.output();
}

}  // namespace
