// The sessions manager over real WebSocket clients on loopback, with arm simulators behind a real
// devices manager.
#include "service/manager/sessions_manager.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include "service/sessions/session_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/simulator/arm_motion.hpp"

namespace corvane::service::testing {
namespace {

// Request codes of the arm's cursor force and cursor position commands, matched by wait_request
// and seen against what the simulator received.
constexpr std::uint8_t CURSOR_FORCE = 0x2A;
constexpr std::uint8_t CURSOR_POSITION = 0x2C;

// Uses the fixture as it comes; tests on it expect a client's frame to equal device axes until a
// client changes it.
class sessions_manager_v3_1 : public session_fixture {};

// Puts the origin of both arm workspaces at the centre, with an offset of 0.1 on z, so the
// positions a client sees are shifted from device positions.
class sessions_manager_centred : public session_fixture {
protected:
    sessions_manager_centred() : session_fixture(1, "centred", centred_config()) {}
    static config::engine_config centred_config() {
        config::engine_config c;
        for (auto* w : {&c.devices.vantor.left_workspace, &c.devices.vantor.right_workspace}) {
            w->coordinate_origin = config::coordinate_origin::workspace_center;
            w->cursor_offset = {0.0F, 0.0F, 0.1F};
        }
        return c;
    }
};

TEST_F(sessions_manager_centred, a_client_gets_a_running_session_and_a_full_snapshot_in_its_frame) {
    const auto id = add_arm(0x1234);
    test::log_capture logs;
    std::string first;
    auto client = connect(&first);
    const auto session_id = only_session_id();
    ASSERT_NE(session_id, 0u);
    // connect stored the client's first message in first; it carries the new session's id, plus
    // each arm's state and config in the client's frame.
    auto snapshot = parse(first);
    EXPECT_EQ(snapshot["session_id"].get_number(), static_cast<double>(session_id));
    auto entry = arm_entry(snapshot, id);
    // The arm rests at the origin; the client sees it from the workspace centre.
    EXPECT_NEAR(entry["state"]["cursor_position"]["z"].get_number(), 0.1, 1e-6);
    EXPECT_EQ(entry["config"]["coordinate_origin"].get_string(), "workspace_center");

    // The session is found by its id in the manager's live map; it must be running and hold a
    // record for the one arm.
    const auto s = _manager->get_sessions().at(session_id);
    EXPECT_EQ(s->state(), session_state::running);
    ASSERT_EQ(s->configs().vantor_configs.size(), 1u);
    EXPECT_EQ(s->configs().vantor_configs[0].device_id, id);
    EXPECT_EQ(logs.count(fmt::format("[session #{}] init -> running", session_id)), 1u);
    // The client's connect line is waited for rather than counted, as it may be logged after
    // connect returns.
    EXPECT_TRUE(logs.wait_for(fmt::format("[client #{}] connected", session_id)));
}

TEST_F(sessions_manager_v3_1, start_twice_gives_true_then_false) {
    // SetUp started it.
    test::log_capture logs;
    // A second start returns false and logs that it skipped, while the manager stays started.
    EXPECT_FALSE(_manager->start());
    EXPECT_EQ(logs.count("websocket manager already started: skipping..."), 1u);
    EXPECT_TRUE(_manager->is_started());
}

// Binding an acceptor to port 0 takes a free loopback port; a second manager is then built on that
// same port, so its server cannot bind.
TEST_F(sessions_manager_v3_1, a_taken_port_fails_start_with_a_warning_and_never_says_started) {
    asio::io_context io;
    asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
    sessions_manager second(holder.local_endpoint().port(), 1, _http, _context, _devices, "127.0.0.1", &fake_now);
    test::log_capture logs;
    EXPECT_FALSE(second.start());
    EXPECT_FALSE(second.is_started());
    EXPECT_EQ(logs.count("websocket manager failed to start server"), 1u);
    // No success line may follow the failure.
    EXPECT_EQ(logs.count("websocket manager started"), 0u);
}

// A closed client's session leaves the live map for a list of departed sessions and is destroyed
// at the first tick more than 200 ms after leaving; at exactly 200 ms it is kept.
TEST_F(sessions_manager_v3_1, a_departed_session_expires_at_the_first_tick_strictly_after_200_ms) {
    const auto id = add_arm(0x1234);
    struct expiry_case {
        const char* name;
        std::chrono::microseconds after;
        bool destroyed;
    };
    const expiry_case cases[] = {
        {"150 ms", 150ms, false},
        {"exactly 200 ms", 200ms, false},
        {"200 ms and 1 us", 200ms + 1us, true},
        {"250 ms", 250ms, true},
    };
    // Each case connects and closes a fresh client, so the departed list holds exactly one session
    // before the clock moves.
    for (const auto& c : cases) {
        auto client = connect();
        const auto session_id = only_session_id();
        test::log_capture logs;
        client->close();
        ASSERT_TRUE(eventually([&] { return _manager->get_sessions().empty(); })) << c.name;
        ASSERT_EQ(_manager->destroyed_session_count(), 1u) << c.name;
        // The fake clock moves by the case's interval, and one tick then decides the expiry.
        advance_clock(c.after);
        _manager->on_main_loop_tick();
        EXPECT_EQ(_manager->destroyed_session_count(), c.destroyed ? 0u : 1u) << c.name;
        EXPECT_EQ(logs.count(fmt::format("[session #{}] destroyed", session_id)), c.destroyed ? 1u : 0u) << c.name;
        // A further second and tick clear any survivor, so the next case starts with an empty
        // list.
        advance_clock(1s);
        _manager->on_main_loop_tick();
        EXPECT_EQ(_manager->destroyed_session_count(), 0u) << c.name;
    }
    (void)id;
}

// While departed, the session holds each arm at every tick according to the arm's live state: zero
// force, unless the arm is in cartesian position control, in which case its last position is
// commanded again.
TEST_F(sessions_manager_v3_1, a_departed_session_holds_each_arm_by_its_live_state_at_every_tick) {
    struct hold_case {
        const char* name;
        std::uint16_t arm_id;
        const char* command;  // what the client last did with the arm; null: nothing
        std::uint8_t hold_code;
    };
    const hold_case cases[] = {
        {"arm idle: zero force", 0x1001, nullptr, CURSOR_FORCE},
        {"cartesian position control: stays where it is", 0x1002, "set_cursor_position", CURSOR_POSITION},
        {"force control: zero force", 0x1003, "set_cursor_force", CURSOR_FORCE},
    };
    _rig.add_arms({0x1001, 0x1002, 0x1003});
    for (const auto& c : cases) {
        // Ids are four uppercase hex digits, so 0x1001 becomes "1001".
        const auto id = fmt::format("{:04X}", c.arm_id);
        if (!c.command) {
            // Holds of earlier sessions may have driven it: wait until it rests again.
            ASSERT_TRUE(eventually([&] { return device(id)->get_state(false).control_mode == devices::control_mode::idle; }));
        }
        // The arm falls idle 200 ms after its last command; on a busy machine that can come before
        // the first tick, so the case is tried again until the tick sees the state it was set up for.
        bool set_up = false;
        // Up to five attempts; a failed attempt expires its departed session before the next one.
        for (int attempt = 0; attempt < 5 && !set_up; ++attempt) {
            auto client = connect();
            if (c.command) {
                // Requests are counted before sending, so wait_request only matches the ones that
                // arrive after this point.
                const auto before = arm(id).request_count();
                // A one-arm batch carrying the case's command with values (0.01, 0.02, 0.03).
                ASSERT_TRUE(client->send_text(fmt::format(
                    R"({{"vantor3":[{{"device_id":"{}","commands":{{"{}":{{"values":{{"x":0.01,"y":0.02,"z":0.03}}}}}}}}]}})",
                    id, c.command)));
                ASSERT_TRUE(client->receive_text(5s)) << c.name;
                ASSERT_TRUE(wait_request(id, c.hold_code, before)) << c.name;
                // The hold reads the state the arm's reply brings back.
                ASSERT_TRUE(eventually([&] {
                    const auto s = device(id)->get_state(false);
                    return c.hold_code == CURSOR_FORCE || s.control_domain == devices::control_domain::cartesian;
                })) << c.name;
            }
            client->close();
            // Closing moves the session to the departed list; the arm state read just after
            // decides which hold the ticks should send.
            ASSERT_TRUE(eventually([&] { return _manager->destroyed_session_count() == 1u; })) << c.name;
            const auto s = device(id)->get_state(false);
            const bool holds_position = s.control_domain == devices::control_domain::cartesian &&
                                        s.control_mode == devices::control_mode::position;
            // The attempt counts only if the arm is in cartesian position control exactly when the
            // case expects a position hold.
            set_up = holds_position == (c.hold_code == CURSOR_POSITION);
            if (!set_up) expire_departed();
        }
        ASSERT_TRUE(set_up) << c.name;
        // The two ticks fall 50 and 100 ms after departure, both under the 200 ms expiry, so the
        // session is still departed and holds at each.
        for (int tick = 0; tick < 2; ++tick) {
            const auto before = arm(id).request_count();
            advance_clock(50ms);
            _manager->on_main_loop_tick();
            // A force hold must send zero force; a position hold must send (0.01, 0.02, 0.03)
            // again.
            const auto hold = c.hold_code == CURSOR_FORCE
                                  ? wait_request(id, CURSOR_FORCE, before, 5s, std::array<float, 3>{0, 0, 0})
                                  : wait_request(id, CURSOR_POSITION, before, 5s, std::array<float, 3>{0.01F, 0.02F, 0.03F});
            EXPECT_TRUE(hold) << c.name << " tick " << tick << ": " << seen(id, c.hold_code, before);
        }
        // Expiring here leaves an empty departed list for the next case.
        expire_departed();
    }
}

// With session_commands_enable false, a batch still gets a reply but its force must not reach the
// arm within 300 ms; the departure hold is sent regardless.
TEST_F(sessions_manager_v3_1, with_the_command_gate_closed_batches_are_answered_but_not_applied_and_the_hold_goes_on) {
    const auto id = add_arm(0x1234);
    auto client = connect();
    _context.session_commands_enable = false;
    const auto before = arm(id).request_count();
    ASSERT_TRUE(client->send_text(
        R"({"vantor3":[{"device_id":"1234","commands":{"set_cursor_force":{"values":{"x":1,"y":0,"z":0}}}}]})"));
    EXPECT_TRUE(client->receive_text(5s));
    EXPECT_FALSE(wait_request(id, CURSOR_FORCE, before, 300ms, std::array<float, 3>{1, 0, 0}))
        << "a closed gate let the force through";

    client->close();
    ASSERT_TRUE(eventually([&] { return _manager->destroyed_session_count() == 1u; }));
    const auto hold_from = arm(id).request_count();
    advance_clock(10ms);
    _manager->on_main_loop_tick();
    EXPECT_TRUE(wait_request(id, CURSOR_FORCE, hold_from)) << "the hold ignores the gate";
    // Reopens the gate so the context is left as the fixture set it.
    _context.session_commands_enable = true;
}

// The zelvo_grip entry's set_basis holds no basis, which makes the whole batch unreadable; the
// checks below prove nothing earlier in it was applied and that one reply still went out.
TEST_F(sessions_manager_v3_1, a_batch_that_cannot_be_read_applies_nothing_and_still_gets_one_reply) {
    const auto id = add_arm(0x1234);
    auto client = connect();
    const auto s = _manager->get_sessions().begin()->second;
    const auto before = arm(id).request_count();
    // The basis and the force come before the fault; neither may be applied.
    ASSERT_TRUE(client->send_text(
        R"({"session":{"set_basis":{"basis":{"permutation":"-XYZ"}}},)"
        R"("vantor3":[{"device_id":"1234","commands":{"set_cursor_force":{"values":{"x":1,"y":0,"z":0}}}}],)"
        R"("zelvo_grip":[{"device_id":"7","commands":{"set_basis":{"execute":"no"}}}]})"));
    const auto reply = client->receive_text(5s);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(parse(*reply).get_object().contains("session_id")) << "a streaming reply: nothing was set";
    EXPECT_FALSE(s->configs().vantor_configs.at(0).workspace.basis_converter_enabled);
    EXPECT_FALSE(wait_request(id, CURSOR_FORCE, before, 300ms, std::array<float, 3>{1, 0, 0}));
    EXPECT_TRUE(client->quiet_for(200ms)) << "exactly one reply";

    // Text that is not JSON at all is likewise answered exactly once.
    ASSERT_TRUE(client->send_text("not json"));
    EXPECT_TRUE(client->receive_text(5s));
    EXPECT_TRUE(client->quiet_for(200ms));
}

// A batch's session_id picks its target: 0 and the sender's own id mean the sender, a live id
// means that session, and an unknown id gets no reply, only an error log line.
TEST_F(sessions_manager_v3_1, a_batch_goes_to_the_session_it_names) {
    add_arm(0x1234);
    auto sender = connect();
    const auto sender_id = only_session_id();
    auto other = connect();
    std::uint32_t other_id = 0;
    for (const auto& [sid, s] : _manager->get_sessions()) {
        if (sid != sender_id) other_id = sid;
    }
    ASSERT_NE(other_id, 0u);
    struct address_case {
        const char* name;
        std::uint32_t addressed;
        bool replied;
        std::uint32_t changed;  // the session whose basis was set; 0: none
    };
    const address_case cases[] = {
        {"0 is the sender", 0, true, sender_id},
        {"the sender's own id", sender_id, true, sender_id},
        {"another live session", other_id, true, other_id},
        {"an unknown id", other_id + 1000, false, 0},
    };
    for (const auto& c : cases) {
        // Every session is put back to the device base origin and its full-state request taken, so
        // each case starts from the same state.
        for (const auto& [sid, s] : _manager->get_sessions()) {
            s->set_vantor_coordinate_origin("1234", config::coordinate_origin::device_base);
            s->take_full_state_request();
        }
        test::log_capture logs;
        ASSERT_TRUE(sender->send_text(fmt::format(
            R"({{"session_id":{},"session":{{"set_coordinate_origin":{{"coordinate_origin":"workspace_center"}}}}}})",
            c.addressed)));
        if (c.replied) {
            const auto reply = sender->receive_text(5s);
            ASSERT_TRUE(reply) << c.name;
            // The sender's reply is full only when its own workspace changed.
            EXPECT_EQ(parse(*reply).get_object().contains("session_id"), c.changed == sender_id) << c.name;
        } else {
            EXPECT_TRUE(sender->quiet_for(300ms)) << c.name;
            EXPECT_TRUE(logs.wait_for(fmt::format(
                "Condition \"!_sessions.contains(commands.session_id)\" is true.\n[client #{}] attempted to send "
                "commands to non-existent session {}",
                sender_id, c.addressed)))
                << c.name;
        }
        for (const auto& [sid, s] : _manager->get_sessions()) {
            // Only the addressed session may end up centred; for an unknown id, none may.
            const bool centred = s->configs().vantor_configs.at(0).workspace.coordinate_origin ==
                                 config::coordinate_origin::workspace_center;
            EXPECT_EQ(centred, sid == c.changed) << c.name << " session " << sid;
        }
    }
    // The other client's next reply is full: its workspace was changed by the sender.
    ASSERT_TRUE(sender->send_text(fmt::format(
        R"({{"session_id":{},"session":{{"set_basis":{{"basis":{{"permutation":"YXZ"}}}}}}}})", other_id)));
    ASSERT_TRUE(sender->receive_text(5s));
    // An empty object is a valid batch; its reply is checked for session_id.
    ASSERT_TRUE(other->send_text("{}"));
    const auto reply = other->receive_text(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(parse(*reply)["session_id"].get_number(), static_cast<double>(other_id));
}

// One client negates X and Y in its basis, and the other commands position (0.05, 0.01, 0) in
// plain axes; afterwards the plain client sees x 0.05 and the negated one sees -0.05 and -0.01.
TEST_F(sessions_manager_v3_1, each_client_sees_the_arm_in_its_own_frame) {
    const auto id = add_arm(0x1234);
    auto plain = connect();
    auto negated = connect();
    ASSERT_TRUE(negated->send_text(R"({"session":{"set_basis":{"basis":{"permutation":"-X-YZ"}}}})"));
    ASSERT_TRUE(negated->receive_text(5s));
    ASSERT_TRUE(plain->send_text(
        R"({"vantor3":[{"device_id":"1234","commands":{"set_cursor_position":{"values":{"x":0.05,"y":0.01,"z":0}}}}]})"));
    ASSERT_TRUE(plain->receive_text(5s));
    // Both the simulator and the device's reported state must pass 0.04 before replies are asked
    // for, so neither client is shown a stale position.
    ASSERT_TRUE(eventually([&] { return arm(id).position()[0] > 0.04F; }));
    ASSERT_TRUE(eventually([&] { return device(id)->get_state(false).cursor_position.x > 0.04F; }));
    ASSERT_TRUE(plain->send_text("{}"));
    ASSERT_TRUE(negated->send_text("{}"));
    const auto plain_reply = plain->receive_text(5s);
    const auto negated_reply = negated->receive_text(5s);
    ASSERT_TRUE(plain_reply && negated_reply);
    EXPECT_NEAR(arm_entry(parse(*plain_reply), id)["state"]["cursor_position"]["x"].get_number(), 0.05, 1e-6);
    EXPECT_NEAR(arm_entry(parse(*negated_reply), id)["state"]["cursor_position"]["x"].get_number(), -0.05, 1e-6);
    EXPECT_NEAR(arm_entry(parse(*negated_reply), id)["state"]["cursor_position"]["y"].get_number(), -0.01, 1e-6);
}

// An arm that becomes ready after the session starts has no record until the next update; until
// then, its entry shows a unit scale, and the manager's update then appends its record.
TEST_F(sessions_manager_v3_1, a_device_that_becomes_ready_later_is_added_at_the_next_update) {
    std::string first;
    auto client = connect(&first);
    EXPECT_EQ(first.find("\"2001\""), std::string::npos);
    const auto id = add_arm(0x2001);
    const auto s = _manager->get_sessions().begin()->second;
    EXPECT_FALSE(s->find_vantor_config(id));
    ASSERT_TRUE(client->send_text("{}"));
    const auto reply = client->receive_text(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(arm_entry(parse(*reply), id)["state"]["transform"]["scale"]["x"].get_number(), 1.0)
        << "a device without a record is shown in device axes";
    const auto known = s->configs().vantor_configs.size();
    _manager->update_devices();
    ASSERT_EQ(s->configs().vantor_configs.size(), known + 1);
    EXPECT_EQ(s->configs().vantor_configs.back().device_id, id);
}

// A departed session must zero the force even on an arm that never got a record because it was not
// ready.
TEST_F(sessions_manager_v3_1, a_departed_session_holds_an_arm_it_drove_before_the_arm_was_ready) {
    // An arm of its own, known by its id but still in its ready wait: no session has a record of it.
    test::arm_simulator::identity who;
    who.id = 0x0BAD;
    test::arm_simulator sim(who);
    sim.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    // Hands the simulator's port to the devices manager as a vantor3 port.
    _devices.update({{sim.port_name(), {true, devices::vantor3_kind::vantor3}}}, {}, {});
    std::shared_ptr<devices::vantor3> unready;
    ASSERT_TRUE(eventually([&] { return _devices.find_vantor3("0BAD", unready); }));
    // Counts the force commands with all-zero values among the simulator's recorded motions, from
    // the given index on.
    const auto zero_forces_from = [&](std::size_t from) {
        std::size_t n = 0;
        for (const auto& m : test::arm_motions(sim, test::ARM_CURSOR_FORCE, from)) {
            n += m.values == std::array<float, 3>{0.0F, 0.0F, 0.0F} ? 1 : 0;
        }
        return n;
    };

    auto client = connect();
    const auto s = _manager->get_sessions().begin()->second;
    ASSERT_TRUE(client->send_text(
        R"({"vantor3":[{"device_id":"0BAD","commands":{"set_cursor_force":{"values":{"x":0.5,"y":0,"z":0}}}}]})"));
    ASSERT_TRUE(client->receive_text(5s));
    ASSERT_TRUE(eventually([&] { return !test::arm_motions(sim, test::ARM_CURSOR_FORCE).empty(); }))
        << "the force reaches an arm that is not ready";
    client->close();
    ASSERT_TRUE(eventually([&] { return _manager->destroyed_session_count() == 1u; }));
    // Counting from here, any zero force seen comes from the departure hold and not from earlier
    // traffic.
    const auto before = sim.request_count();
    advance_clock(50ms);
    _manager->on_main_loop_tick();
    EXPECT_TRUE(eventually([&] { return zero_forces_from(before) > 0; })) << "the force stayed on the arm";
    EXPECT_FALSE(unready->is_ready());
    EXPECT_FALSE(s->find_vantor_config("0BAD")) << "held without a record";

    // The session is expired and the simulator's port removed, so later tests see neither.
    expire_departed();
    _devices.remove_by_port(sim.port_name());
}

}  // namespace
}  // namespace corvane::service::testing
