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
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/service_process.hpp"
#include "support/arm_session.hpp"
#include "support/eventually.hpp"
#include "support/simulator/arm_motion.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/late_replies.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::test::arm_motion;
using corvane::test::arm_motions;
using corvane::test::arm_simulator;
using corvane::test::eventually;
using corvane::test::force_streamer;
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

// One motion command a client sends to an arm in its ready wait, and the hold its leaving writes:
// a zero force, or the arm's own position in cartesian position control.
struct unready_drive {
    const char* name;
    const char* command;
    std::uint8_t code;
    forces values;
    std::uint8_t hold_code;
    forces hold;
};

class an_unready_arm_driven_by_a_client_that_left : public ::testing::TestWithParam<unready_drive> {};

TEST_P(an_unready_arm_driven_by_a_client_that_left, is_held) {
    const auto& c = GetParam();
    auto arm = make_arm(0x1234);
    ASSERT_TRUE(arm->is_ready());
    corvane::test::service_process service(options_for({arm.get()}, R"({"detection":{"period":100}})"));
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client client;
    ASSERT_TRUE(client.connect(10001, "/", 5s));
    ASSERT_TRUE(client.receive_text(5s));

    // The arm answers its wake-up with its id, then waits five seconds before it can be ready:
    // meanwhile the client's command reaches it by that id.
    ASSERT_TRUE(eventually([&] { return arm->request_count() > 0; }, 30s)) << service.output();
    bool pushed = false;
    for (int i = 0; i < 200 && !pushed; ++i) {
        ASSERT_TRUE(send_arm_commands(client, "1234", force_text(c.command, c.values[0], c.values[1], c.values[2])));
        pushed = has_motion(*arm, c.code, c.values);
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
    ASSERT_TRUE(eventually([&] { return has_motion(*arm, c.hold_code, c.hold, from); }, 5s))
        << "the client's command stayed on the arm\n"
        << service.output();
    // The hold repeats for the 200 ms grace, then nothing more comes: the arm stays held.
    const auto after = settled_motions(*arm, from);
    ASSERT_FALSE(after.empty());
    for (const auto& m : after) {
        EXPECT_EQ(m.code, c.hold_code);
        EXPECT_EQ(m.values, c.hold);
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(arm_motions(*arm, std::nullopt, from).size(), after.size()) << "a command came back after the hold";
    std::printf("[ measured ] %s: hold (%g, %g, %g) from %.0f ms to %.0f ms after the client left (%zu writes), "
                "then none for %.0f ms more\n",
                c.name, c.hold[0], c.hold[1], c.hold[2], ms_between(left, after.front().at),
                ms_between(left, after.back().at), after.size(),
                ms_between(after.back().at, std::chrono::steady_clock::now()));
    EXPECT_EQ(service.stop(), 0) << service.output();
}

INSTANTIATE_TEST_SUITE_P(
    arm_safety_e2e, an_unready_arm_driven_by_a_client_that_left,
    ::testing::Values(
        unready_drive{"cursor_force", "set_cursor_force", CURSOR_FORCE, {0.5F, 0.0F, 0.0F}, CURSOR_FORCE, ZERO},
        unready_drive{"joint_torque", "set_angular_torque", corvane::test::ARM_JOINTS_TORQUE, {0.5F, 0.0F, 0.0F},
                      CURSOR_FORCE, ZERO},
        unready_drive{"joint_angles", "set_angular_position", corvane::test::ARM_JOINTS_ANGLES, {0.5F, 0.0F, 0.0F},
                      CURSOR_FORCE, ZERO},
        unready_drive{"cursor_position", "set_cursor_position", CURSOR_POSITION, {0.01F, 0.02F, 0.03F},
                      CURSOR_POSITION, {0.01F, 0.02F, 0.03F}}),
    [](const ::testing::TestParamInfo<unready_drive>& info) { return std::string(info.param.name); });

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

// ---- the release of arms that take their time to answer ----

constexpr std::uint8_t KEEP_ALIVE = 0xAC;  // the power query an idle arm gets at each tick
constexpr const char* LET_GO = "let go before its hold was written";

// An arm that answers each request `delay` after reading it, within the 100 ms exchange deadline.
std::unique_ptr<arm_simulator> make_slow_arm(std::uint16_t id, std::chrono::milliseconds delay) {
    auto arm = make_arm(id);
    arm->set_reply_delay(delay);
    return arm;
}

// The arm's last motion once its line is quiet must be a zero force written after `event` (and not
// after `closed` when given); the time it was written.
std::optional<std::chrono::steady_clock::time_point> zero_force_last(
    const arm_simulator& arm, std::chrono::steady_clock::time_point event,
    std::optional<std::chrono::steady_clock::time_point> closed, const std::string& what) {
    const auto all = settled_motions(arm);
    if (all.empty()) {
        ADD_FAILURE() << what << ": no motion at all";
        return std::nullopt;
    }
    const auto& last = all.back();
    EXPECT_EQ(last.code, CURSOR_FORCE) << what;
    EXPECT_EQ(last.values, ZERO) << what << ": the arm was left with its force";
    EXPECT_GE(last.at, event) << what << ": no hold was written after the stop began";
    if (closed) {
        EXPECT_LE(last.at, *closed) << what << ": written after its port closed?";
    }
    return last.at;
}

// The service's exchange deadline: a reply not read whole this long after its request was written
// ends the arm's line.
constexpr auto EXCHANGE_DEADLINE = 100ms;

// The lines of these arms the service dropped before `marker` appeared in its output (or at all,
// when the marker has not appeared). A dropped line is excused only when its arm's own simulator
// shows a reply that may have come past the exchange deadline (late_replies.hpp: its thread was not
// run in time on a loaded machine): the case then has no arm answering in time to judge. Any other
// dropped line is the service's fault.
struct dropped_lines {
    bool any = false;
    bool excused = true;  // every dropped arm wrote a late reply
    std::string what;     // each dropped arm with its longest reply gap
};

dropped_lines lines_dropped(corvane::test::service_process& service, const std::vector<const arm_simulator*>& arms,
                            const std::string& marker) {
    (void)service.program().drain_for(10ms);
    const auto& out = service.output();
    const auto until = out.find(marker);
    dropped_lines dropped;
    for (const auto* arm : arms) {
        const auto at = out.find("Vantor client on serial port(" + arm->port_name() + ") stopping");
        if (at == std::string::npos || at >= until) continue;
        (void)arm->wait_answered(5s);  // the reply it was still writing when its line was dropped
        const auto replies = corvane::test::replies_against(*arm, EXCHANGE_DEADLINE);
        dropped.what += std::string(dropped.any ? "; " : "") + replies.what;
        dropped.any = true;
        dropped.excused = dropped.excused && replies.late;
    }
    return dropped;
}

// Skips the test when every dropped line is excused by a late reply, fails it when one is not.
void judge_dropped_lines(corvane::test::service_process& service, const std::vector<const arm_simulator*>& arms,
                         const std::string& marker) {
    const auto dropped = lines_dropped(service, arms, marker);
    if (!dropped.any) return;
    if (dropped.excused) {
        GTEST_SKIP() << dropped.what << ": a simulator answered late on this loaded machine, no arm answering in "
                     << "time to judge";
    }
    (void)service.program().drain_for(500ms);
    FAIL() << dropped.what << ": a line answered in time was dropped\nthe service's output:\n" << service.output();
}

// Arms answering at `delay`; the stop comes just after the idle arm's keep-alive went out, so that
// its hold waits behind that query, then the wake-up, then the hold itself.
struct slow_release {
    const char* name;
    std::chrono::milliseconds delay;
    bool by_signal;  // SIGTERM; else POST /serial_enable false
};

class slow_arms_stopped : public ::testing::TestWithParam<slow_release> {};

TEST_P(slow_arms_stopped, get_their_holds_idle_or_streaming_before_their_ports_close) {
    const auto& c = GetParam();
    auto idle = make_slow_arm(0x0D01, c.delay);
    auto streamed = make_slow_arm(0x0D02, c.delay);
    corvane::test::service_process service(
        options_for({idle.get(), streamed.get()}, R"({"detection":{"period":100}})"));
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client client;
    ASSERT_TRUE(client.connect(10001, "/", 5s));
    ASSERT_TRUE(client.receive_text(5s));
    for (const char* id : {"0D01", "0D02"}) {
        ASSERT_TRUE(corvane::test::wait_for_listed_arm(client, id)) << id << service.output();
    }
    // Stopped by SIGTERM, the ports close after the engine has stopped; switched off, as the switch
    // goes.
    const std::string stop_marker =
        c.by_signal ? "service stopped gracefully" : "serial networking status changing to enable(false)";
    const std::vector<const arm_simulator*> arms{idle.get(), streamed.get()};
    const auto dropped = [&] { return lines_dropped(service, arms, stop_marker).any; };
    // The connected client leaves the idle arm at 0.5; another streams 0.5 to the other arm.
    ASSERT_TRUE(send_arm_commands(client, "0D01", force_text("set_cursor_force", 0.5F, 0.0F, 0.0F)));
    ASSERT_TRUE(eventually([&] { return has_motion(*idle, CURSOR_FORCE, {0.5F, 0.0F, 0.0F}); }) || dropped())
        << service.output();
    force_streamer streamer({"0D02"});
    ASSERT_TRUE(streamer.wait_streaming()) << service.output();
    ASSERT_TRUE(eventually([&] { return has_motion(*streamed, CURSOR_FORCE, {0.5F, 0.0F, 0.0F}); }) || dropped())
        << service.output();
    const auto polls = idle->count_of(KEEP_ALIVE);
    ASSERT_TRUE(idle->wait_for_request(KEEP_ALIVE, polls + 1, 10s) || dropped()) << "the idle arm got no keep-alive";
    judge_dropped_lines(service, arms, stop_marker);
    if (IsSkipped() || HasFatalFailure()) return;

    const auto stopping = std::chrono::steady_clock::now();
    if (c.by_signal) {
        EXPECT_EQ(service.stop(), 0) << service.output();  // SIGTERM
    } else {
        const auto reply = corvane::test::http_request(10001, "POST", "/serial_enable", R"({"enable":false})", {}, 5s);
        EXPECT_EQ(reply ? reply->body : "no reply", R"({"ok":true,"error":""})") << service.output();
        for (const char* id : {"0D01", "0D02"}) {
            ASSERT_TRUE(service.wait_for_output(std::string("Vantor3 device (") + id + ") stopped on port(", 10s))
                << service.output();
        }
    }
    const auto closed = std::chrono::steady_clock::now();  // every port is closed by now
    judge_dropped_lines(service, arms, stop_marker);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::pair<const char*, const arm_simulator*> rows[] = {{"idle arm", idle.get()},
                                                                 {"streamed arm", streamed.get()}};
    for (const auto& [what, arm] : rows) {
        if (const auto at = zero_force_last(*arm, stopping, closed, what)) {
            std::printf("[ measured ] %s, replies at %lld ms, %s: zero force written %.1f ms after the stop began, "
                        "ports closed by %.1f ms\n",
                        c.name, static_cast<long long>(c.delay.count()), what, ms_between(stopping, *at),
                        ms_between(stopping, closed));
        }
    }
    EXPECT_EQ(service.output().find(LET_GO), std::string::npos);
    if (HasFailure()) {
        (void)service.program().drain_for(500ms);
        ADD_FAILURE() << "the service's output:\n" << service.output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    arm_safety_e2e, slow_arms_stopped,
    ::testing::Values(slow_release{"sigterm_40ms", 40ms, true}, slow_release{"sigterm_60ms", 60ms, true},
                      slow_release{"sigterm_95ms", 95ms, true}, slow_release{"serial_off_40ms", 40ms, false},
                      slow_release{"serial_off_60ms", 60ms, false}, slow_release{"serial_off_95ms", 95ms, false}),
    [](const ::testing::TestParamInfo<slow_release>& info) { return std::string(info.param.name); });

// The program in one mode with four streamed arms answering at 45 ms, stopped by SIGTERM and then
// by further signals a few milliseconds later, as Ctrl-C pressed twice does.
struct repeated_stop {
    const char* name;
    const char* mode;
    std::vector<std::pair<int, std::chrono::milliseconds>> further;  // signal, time after the first
};

class a_repeated_stop_signal : public ::testing::TestWithParam<repeated_stop> {};

TEST_P(a_repeated_stop_signal, changes_nothing_about_the_release) {
    const auto& c = GetParam();
    std::vector<std::unique_ptr<arm_simulator>> arms;
    std::vector<const arm_simulator*> listed;
    std::vector<std::string> ids;
    for (std::uint16_t i = 0; i < 4; ++i) {
        arms.push_back(make_slow_arm(static_cast<std::uint16_t>(0x0C01 + i), 45ms));
        listed.push_back(arms.back().get());
        char id[5];
        std::snprintf(id, sizeof(id), "%04X", 0x0C01 + i);
        ids.emplace_back(id);
    }
    auto options = options_for(listed, R"({"detection":{"period":100}})");
    options.args = {c.mode};
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client client;
    ASSERT_TRUE(client.connect(10001, "/", 5s));
    ASSERT_TRUE(client.receive_text(5s));
    for (const auto& id : ids) {
        ASSERT_TRUE(corvane::test::wait_for_listed_arm(client, id)) << id << service.output();
    }
    const auto dropped = [&] { return lines_dropped(service, listed, "service stopped gracefully").any; };
    force_streamer streamer(ids);
    ASSERT_TRUE(streamer.wait_streaming()) << service.output();
    for (const auto& arm : arms) {
        ASSERT_TRUE(eventually([&] { return has_motion(*arm, CURSOR_FORCE, {0.5F, 0.0F, 0.0F}); }) || dropped());
    }

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(service.program().send_signal(SIGTERM));
    for (const auto& [number, after] : c.further) {
        std::this_thread::sleep_until(signalled + after);  // the scenario's own timing
        EXPECT_TRUE(service.program().send_signal(number)) << "the service was gone before the further signal";
    }
    EXPECT_EQ(service.program().wait_exit(30s), 0) << service.output();
    const auto exited = std::chrono::steady_clock::now();
    judge_dropped_lines(service, listed, "service stopped gracefully");
    if (IsSkipped() || HasFatalFailure()) return;
    for (std::size_t i = 0; i < arms.size(); ++i) {
        if (const auto at = zero_force_last(*arms[i], signalled, exited, ids[i])) {
            std::printf("[ measured ] %s, arm %s: zero force written %.1f ms after the first signal, the program "
                        "ended at %.1f ms\n",
                        c.name, ids[i].c_str(), ms_between(signalled, *at), ms_between(signalled, exited));
        }
    }
    EXPECT_EQ(service.output().find(LET_GO), std::string::npos);
    if (HasFailure()) {
        (void)service.program().drain_for(500ms);
        ADD_FAILURE() << "the service's output:\n" << service.output();
    }
    std::size_t ignored = 0;
    for (auto at = service.output().find("the service is already stopping"); at != std::string::npos;
         at = service.output().find("the service is already stopping", at + 1)) {
        ++ignored;
    }
    std::printf("[ measured ] %s: %zu of %zu further signals logged as already stopping\n", c.name, ignored,
                c.further.size());
}

INSTANTIATE_TEST_SUITE_P(
    arm_safety_e2e, a_repeated_stop_signal,
    ::testing::Values(repeated_stop{"dev_sigterm_twice", "--dev", {{SIGTERM, 4ms}}},
                      repeated_stop{"dev_three_more", "--dev", {{SIGINT, 6ms}, {SIGHUP, 10ms}, {SIGTERM, 15ms}}},
                      repeated_stop{"run_sigterm_twice", "--run", {{SIGTERM, 4ms}}},
                      repeated_stop{"run_three_more", "--run", {{SIGINT, 6ms}, {SIGHUP, 10ms}, {SIGTERM, 15ms}}}),
    [](const ::testing::TestParamInfo<repeated_stop>& info) { return std::string(info.param.name); });

}  // namespace
