// The built program with simulated arms that log every command with its time: no value that is not
// finite reaches an arm, a departed client's hold covers an arm it drove before the arm was ready,
// and a stop signal or serial networking off leaves each arm held (zero force, or its position in
// cartesian position control) by the last write before its port closes.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "e2e/service_process.hpp"
#include "support/arm_session.hpp"
#include "support/eventually.hpp"
#include "support/simulator/arm_motion.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::test::arm_motion;
using corvane::test::arm_motions;
using corvane::test::arm_simulator;
using corvane::test::eventually;
using corvane::test::send_arm_commands;
using forces = std::array<float, 3>;

constexpr std::uint8_t CURSOR_FORCE = corvane::test::ARM_CURSOR_FORCE;
constexpr std::uint8_t CURSOR_POSITION = corvane::test::ARM_CURSOR_POSITION;
constexpr forces ZERO{0.0F, 0.0F, 0.0F};

std::unique_ptr<arm_simulator> make_arm(std::uint16_t id) {
    arm_simulator::identity who;
    who.id = id;
    auto arm = std::make_unique<arm_simulator>(who);
    arm->set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});  // an identity reading keeps an arm unready
    return arm;
}

corvane::test::service_options options_for(const std::vector<const arm_simulator*>& arms, const std::string& config) {
    corvane::test::service_options options;
    for (const auto* arm : arms) {
        options.extra_serial_ports +=
            (options.extra_serial_ports.empty() ? "" : ";") + corvane::test::arm_serial_port(arm->port_name());
    }
    options.config_text = config;
    return options;
}

// Once the arm's line has been quiet for 200 ms: its motion commands from `from` on.
std::vector<arm_motion> settled_motions(const arm_simulator& arm, std::size_t from = 0) {
    for (std::size_t count = arm.request_count(); arm.wait_for_requests(count + 1, 200ms);) {
        count = arm.request_count();
    }
    return arm_motions(arm, std::nullopt, from);
}

bool has_motion(const arm_simulator& arm, std::uint8_t code, const forces& values, std::size_t from = 0) {
    for (const auto& m : arm_motions(arm, code, from)) {
        if (m.values == values) return true;
    }
    return false;
}

bool all_finite(const arm_simulator& arm) {
    for (const auto& m : arm_motions(arm, std::nullopt)) {
        for (const float v : m.values) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

std::string force_text(const std::string& name, float x, float y, float z) {
    return "{\"" + name + "\":{\"values\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"z\":" + std::to_string(z) + "}}}";
}

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

TEST(arm_safety_e2e, no_value_that_is_not_finite_reaches_the_arm_and_a_flattening_transform_is_refused) {
    auto arm = make_arm(0x1234);
    ASSERT_TRUE(arm->is_ready());
    corvane::test::service_process service(
        options_for({arm.get()}, R"({"other":{"force_scale":2},"detection":{"period":100}})"));
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client client;
    ASSERT_TRUE(client.connect(10001, "/", 5s));
    ASSERT_TRUE(client.receive_text(5s));
    ASSERT_TRUE(corvane::test::wait_for_listed_arm(client, "1234")) << service.output();
    ASSERT_TRUE(corvane::test::wait_for_arm_record(client, "1234")) << service.output();

    // Two oscillators whose sum overflows: each sample is dropped (the first one logged).
    ASSERT_TRUE(send_arm_commands(
        client, "1234",
        R"({"set_oscillators":[{"oscillator":0,"shape":"square_wave","amplitude":3e38,"frequency":10},)"
        R"({"oscillator":1,"shape":"square_wave","amplitude":3e38,"frequency":10}]})"));
    EXPECT_TRUE(service.wait_for_output("inf) is not finite: dropped (1 so far)", 10s)) << service.output();
    ASSERT_TRUE(send_arm_commands(
        client, "1234", R"({"set_oscillators":[{"oscillator":0,"amplitude":0},{"oscillator":1,"amplitude":0}]})"));
    (void)settled_motions(*arm);  // the channel writes its quiet samples, then lets the arm go

    // A transform that flattens y is refused: the force goes out through the identity, doubled.
    ASSERT_TRUE(send_arm_commands(
        client, "1234",
        R"({"set_transform":{"transform":{"position":{"x":0,"y":0,"z":0},"rotation":{"x":0,"y":0,"z":0,"w":1},)"
        R"("scale":{"x":1,"y":0,"z":1}}},"set_cursor_force":{"values":{"x":1,"y":0,"z":0}}})"));
    ASSERT_TRUE(eventually([&] { return has_motion(*arm, CURSOR_FORCE, {2.0F, 0.0F, 0.0F}); })) << service.output();
    EXPECT_TRUE(service.wait_for_output("refused: its scale must be finite and non-zero (1 so far)", 10s))
        << service.output();
    ASSERT_TRUE(send_arm_commands(client, "1234", force_text("set_cursor_position", 0.01F, 0.02F, 0.03F)));
    ASSERT_TRUE(eventually([&] { return has_motion(*arm, CURSOR_POSITION, {0.01F, 0.02F, 0.03F}); }));
    ASSERT_TRUE(send_arm_commands(client, "1234", force_text("set_cursor_force", 1.0F, 0.0F, 0.0F)));
    ASSERT_TRUE(eventually([&] {
        const auto all = arm_motions(*arm, std::nullopt);
        return !all.empty() && all.back().code == CURSOR_FORCE;
    }));

    // A finite force that the force scale overflows, a torque likewise, a position that an accepted
    // transform maps past the float range: each dropped (counted), and the force on the wire stays
    // (2, 0, 0).
    const auto before_drops = settled_motions(*arm).size();
    const auto dropped_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(send_arm_commands(client, "1234", force_text("set_cursor_force", 3e38F, 0.0F, 0.0F)));
    ASSERT_TRUE(send_arm_commands(client, "1234", force_text("set_angular_torque", 0.0F, -3e38F, 0.0F)));
    ASSERT_TRUE(send_arm_commands(
        client, "1234",
        R"({"set_transform":{"transform":{"position":{"x":0,"y":0,"z":0},"rotation":{"x":0,"y":0,"z":0,"w":1},)"
        R"("scale":{"x":1e-30,"y":1,"z":1}}},"set_cursor_position":{"values":{"x":1e10,"y":0,"z":0}}})"));
    const auto after_drops = settled_motions(*arm);
    EXPECT_EQ(after_drops.size(), before_drops) << "a dropped command was written";
    EXPECT_EQ(arm_motions(*arm, CURSOR_FORCE).back().values, (forces{2.0F, 0.0F, 0.0F}));
    std::printf("[ measured ] after the dropped commands the arm's force stayed (2, 0, 0) for %.0f ms, "
                "no write at all\n",
                ms_between(dropped_at, std::chrono::steady_clock::now()));
    EXPECT_TRUE(all_finite(*arm)) << "a value that is not finite reached the wire";
    EXPECT_EQ(service.stop(), 0) << service.output();
    EXPECT_TRUE(all_finite(*arm));
}

TEST(arm_safety_e2e, a_client_that_drove_an_arm_in_its_ready_wait_and_left_leaves_it_at_zero_force) {
    auto arm = make_arm(0x1234);
    ASSERT_TRUE(arm->is_ready());
    corvane::test::service_process service(options_for({arm.get()}, R"({"detection":{"period":100}})"));
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client client;
    ASSERT_TRUE(client.connect(10001, "/", 5s));
    ASSERT_TRUE(client.receive_text(5s));

    // The arm answers its wake-up with its id, then waits five seconds before it can be ready:
    // meanwhile the client's force reaches it by that id.
    ASSERT_TRUE(eventually([&] { return arm->request_count() > 0; }, 30s)) << service.output();
    bool pushed = false;
    for (int i = 0; i < 200 && !pushed; ++i) {
        ASSERT_TRUE(send_arm_commands(client, "1234", force_text("set_cursor_force", 0.5F, 0.0F, 0.0F)));
        pushed = has_motion(*arm, CURSOR_FORCE, {0.5F, 0.0F, 0.0F});
        if (!pushed) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(pushed) << service.output();
    (void)settled_motions(*arm);  // past the re-send window of the last push
    ASSERT_TRUE(client.send_text("{}"));
    const auto reply = client.receive_text(5s);
    ASSERT_TRUE(reply);
    ASSERT_FALSE(corvane::test::lists_arm(*reply, "1234")) << "the arm became ready: the case needs it unready";

    const auto from = arm->request_count();
    const auto left = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.close());
    ASSERT_TRUE(eventually([&] { return has_motion(*arm, CURSOR_FORCE, ZERO, from); }, 5s))
        << "the client's force stayed on the arm\n"
        << service.output();
    // The hold repeats for the 200 ms grace, then nothing more comes: the arm stays at zero force.
    const auto after = settled_motions(*arm, from);
    ASSERT_FALSE(after.empty());
    for (const auto& m : after) {
        EXPECT_EQ(m.code, CURSOR_FORCE);
        EXPECT_EQ(m.values, ZERO);
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(arm_motions(*arm, std::nullopt, from).size(), after.size()) << "a force came back after the hold";
    std::printf("[ measured ] zero force from %.0f ms to %.0f ms after the client left (%zu writes), then none for "
                "%.0f ms more: the arm stays at zero\n",
                ms_between(left, after.front().at), ms_between(left, after.back().at), after.size(),
                ms_between(after.back().at, std::chrono::steady_clock::now()));
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// Three arms driven three ways by a connected client of the running program: one vibrating
// through Ovra, one pushed by a session force, one held at a position by the session.
class three_driven_arms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vibrating->is_ready() && pushed->is_ready() && placed->is_ready());
        service.emplace(options_for({vibrating.get(), pushed.get(), placed.get()}, R"({"detection":{"period":100}})"));
        ASSERT_TRUE(service->wait_started()) << service->output();
        ASSERT_TRUE(client.connect(10001, "/", 5s));
        ASSERT_TRUE(client.receive_text(5s));
        for (const char* id : {"0A01", "0A02", "0A03"}) {
            ASSERT_TRUE(corvane::test::wait_for_listed_arm(client, id)) << id << service->output();
        }
        ASSERT_TRUE(send_arm_commands(
            client, "0A01", R"({"set_oscillator":{"oscillator":0,"shape":"square_wave","amplitude":0.5,"frequency":10}})"));
        ASSERT_TRUE(send_arm_commands(client, "0A02", force_text("set_cursor_force", 0.5F, 0.0F, 0.0F)));
        ASSERT_TRUE(send_arm_commands(client, "0A03", force_text("set_cursor_position", 0.01F, 0.02F, 0.03F)));
        ASSERT_TRUE(eventually([&] {
            return has_motion(*vibrating, CURSOR_FORCE, {0.0F, 0.0F, 0.5F}) &&
                   has_motion(*pushed, CURSOR_FORCE, {0.5F, 0.0F, 0.0F}) &&
                   placed->position() == std::array<float, 3>{0.01F, 0.02F, 0.03F};
        })) << service->output();
    }

    // Each arm's last write came after `event` and stays the last: zero force for the forced arms,
    // the position for the placed one. No hold was given up on.
    void expect_held_after(std::chrono::steady_clock::time_point event, const char* what) const {
        struct expectation {
            const char* name;
            const arm_simulator* arm;
            std::uint8_t code;
            forces values;
        };
        const expectation rows[] = {
            {"vibrating arm", vibrating.get(), CURSOR_FORCE, ZERO},
            {"pushed arm", pushed.get(), CURSOR_FORCE, ZERO},
            {"placed arm", placed.get(), CURSOR_POSITION, {0.01F, 0.02F, 0.03F}},
        };
        for (const auto& r : rows) {
            const auto all = settled_motions(*r.arm);
            ASSERT_FALSE(all.empty()) << r.name;
            const auto& last = all.back();
            EXPECT_EQ(last.code, r.code) << r.name << " after " << what;
            EXPECT_EQ(last.values, r.values) << r.name << " after " << what;
            EXPECT_GE(last.at, event) << r.name << ": no hold was written after " << what;
            const auto count = r.arm->request_count();
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(r.arm->request_count(), count) << r.name << ": its line is still written";
            std::printf("[ measured ] %s after %s: (%g, %g, %g) written %.1f ms after it, the last write for good "
                        "(nothing in the %.0f ms since)\n",
                        r.name, what, last.values[0], last.values[1], last.values[2], ms_between(event, last.at),
                        ms_between(last.at, std::chrono::steady_clock::now()));
        }
        EXPECT_EQ(service->output().find("let go before its hold was written"), std::string::npos)
            << service->output();
    }

    std::unique_ptr<arm_simulator> vibrating = make_arm(0x0A01);
    std::unique_ptr<arm_simulator> pushed = make_arm(0x0A02);
    std::unique_ptr<arm_simulator> placed = make_arm(0x0A03);
    std::optional<corvane::test::service_process> service;
    corvane::test::ws_client client;
};

TEST_F(three_driven_arms, a_stop_signal_leaves_every_arm_held_by_its_last_write) {
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(service->stop(), 0) << service->output();
    expect_held_after(signalled, "SIGTERM");
}

TEST_F(three_driven_arms, a_stop_signal_holds_every_arm_before_a_client_that_never_answers_is_let_go) {
    // The client reads the service's close frame but never answers it: the service waits out its
    // closing handshake, and no arm may keep its force meanwhile.
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(service->program().send_signal(SIGTERM));
    std::optional<corvane::test::ws_frame> frame;
    while ((frame = client.receive_frame(5s)) && frame->opcode != corvane::test::ws_opcode::close) {
    }
    ASSERT_TRUE(frame) << "no close frame";
    EXPECT_NE(client.tcp().wait_end(5s), corvane::test::tcp_end::open);
    const auto let_go = std::chrono::steady_clock::now();
    EXPECT_EQ(service->stop(), 0) << service->output();
    expect_held_after(signalled, "SIGTERM");
    for (const auto* arm : {vibrating.get(), pushed.get(), placed.get()}) {
        const auto all = settled_motions(*arm);
        ASSERT_FALSE(all.empty());
        EXPECT_LT(all.back().at, let_go) << "an arm was held only after the silent client was let go";
        std::printf("[ measured ] hold %.1f ms after SIGTERM, the silent client let go %.1f ms after it\n",
                    ms_between(signalled, all.back().at), ms_between(signalled, let_go));
    }
}

TEST_F(three_driven_arms, serial_networking_off_leaves_every_arm_held_by_its_last_write_while_a_client_streams) {
    // A second client keeps pushing the force across the switch.
    std::atomic<bool> streaming{true};
    std::atomic<int> batches{0};
    std::thread streamer([&] {
        corvane::test::ws_client pusher;
        if (!pusher.connect(10001, "/", 5s) || !pusher.receive_text(5s)) return;
        while (streaming && send_arm_commands(pusher, "0A02", force_text("set_cursor_force", 0.5F, 0.0F, 0.0F))) {
            ++batches;
        }
    });
    // The streamer is joined whatever fails before.
    EXPECT_TRUE(eventually([&] { return batches > 10; }));
    const auto switched = std::chrono::steady_clock::now();
    const auto reply = corvane::test::http_request(10001, "POST", "/serial_enable", R"({"enable":false})", {}, 5s);
    EXPECT_EQ(reply ? reply->body : "no reply", R"({"ok":true,"error":""})");
    const int during = batches;
    EXPECT_TRUE(eventually([&] { return batches > during + 10; })) << "the client kept streaming";
    streaming = false;
    streamer.join();
    expect_held_after(switched, "serial networking off");
    EXPECT_EQ(service->stop(), 0) << service->output();
}

}  // namespace
