// Command batches of both schemas from a real client to arm simulators: what reaches the wire.
#include <gtest/gtest.h>

#include "service/events/event_bus.hpp"
#include "service/manager/command_handler_plugin.hpp"
#include "service/sessions/session_fixture.hpp"
#include "support/log_capture.hpp"

namespace corvane::service::testing {
namespace {

// First bytes of the requests the simulator logs, as matched by `wait_request`. `MOTION_STATE` is
// the request a probe produces, and its values are never compared.
constexpr std::uint8_t JOINTS_TORQUE = 0x1A;
constexpr std::uint8_t JOINTS_ANGLES = 0x1C;
constexpr std::uint8_t CURSOR_FORCE = 0x2A;
constexpr std::uint8_t CURSOR_POSITION = 0x2C;
constexpr std::uint8_t MOTION_STATE = 0xAE;

// Every arm's default workspace keeps a cursor offset of (0.1, 0, 0), used only from the centre.
config::engine_config offset_config() {
    // Sets the offset on both the left and the right workspace of the configuration.
    config::engine_config c;
    for (auto* w : {&c.devices.vantor.left_workspace, &c.devices.vantor.right_workspace}) {
        w->cursor_offset = {0.1F, 0.0F, 0.0F};
    }
    return c;
}

class session_commands_v3_0 : public session_fixture {
protected:
    // The first argument selects schema 0 (3.0) or 1 (3.1). Both fixtures name the rig "offset",
    // so they share one set of arms; `shared_rig` uses the configuration only when it first
    // creates that rig.
    session_commands_v3_0() : session_fixture(0, "offset", offset_config()) {}
};
class session_commands_v3_1 : public session_fixture {
protected:
    session_commands_v3_1() : session_fixture(1, "offset", offset_config()) {}
};

// One arm command: the name sent, the three values sent, the request code it should cause, and the
// values expected in that request.
struct kind_case {
    const char* name;
    const char* command;
    std::array<float, 3> sent;
    std::uint8_t code;
    std::array<float, 3> on_wire;
};

// Force scale 0.5: forces and torques are halved, positions and angles are not.
const kind_case KIND_CASES[] = {
    {"cursor force", "set_cursor_force", {1, 0, -2}, CURSOR_FORCE, {0.5F, 0, -1}},
    {"cursor position", "set_cursor_position", {0.01F, 0.02F, 0.03F}, CURSOR_POSITION, {0.01F, 0.02F, 0.03F}},
    {"joint angles", "set_angular_position", {0.1F, 0.2F, 0.3F}, JOINTS_ANGLES, {0.1F, 0.2F, 0.3F}},
    {"joint torques", "set_angular_torque", {1, 2, 3}, JOINTS_TORQUE, {0.5F, 1, 1.5F}},
    {"probe", "probe_position", {0, 0, 0}, MOTION_STATE, {0, 0, 0}},
};


// Force scale is set on the context before the client connects, which gives the halving listed in
// `KIND_CASES`.
TEST_F(session_commands_v3_0, each_arm_command_reaches_the_arm_scaled_as_configured) {
    const auto id = add_arm(0x1234);
    _context.set_force_scale(0.5F);
    auto client = connect();
    for (const auto& c : KIND_CASES) {
        // A probe asks only an arm at rest: commands in flow bring positions anyway.
        if (c.code == MOTION_STATE) {
            ASSERT_TRUE(eventually([&] { return !device(id)->get_state(false).in_use; }));
        }
        // Requests already logged are skipped, so only the bytes caused by this command can match.
        const auto before = arm(id).request_count();
        // Doubled braces are literal braces for fmt; the 3.0 body is an object keyed by device id.
        ASSERT_TRUE(client->send_text(fmt::format(
            R"({{"vantor3":{{"1234":[{{"command":"{}","values":{{"x":{},"y":{},"z":{}}}}}]}}}})", c.command,
            c.sent[0], c.sent[1], c.sent[2])));
        // The reply is read before waiting on the arm, so each command's reply is used up before
        // the next is sent.
        ASSERT_TRUE(client->receive_text(5s)) << c.name;
        // A probe is matched by code alone (values nullopt); every other command must show its
        // scaled values.
        EXPECT_TRUE(wait_request(id, c.code, before, 5s, c.code == MOTION_STATE ? std::nullopt : std::optional(c.on_wire)))
            << c.name << ": " << seen(id, c.code, before);
    }
}

TEST_F(session_commands_v3_1, each_arm_command_reaches_the_arm_scaled_as_configured) {
    const auto id = add_arm(0x1234);
    _context.set_force_scale(0.5F);
    auto client = connect();
    for (const auto& c : KIND_CASES) {
        if (c.code == MOTION_STATE) {
            ASSERT_TRUE(eventually([&] { return !device(id)->get_state(false).in_use; }));
        }
        const auto before = arm(id).request_count();
        ASSERT_TRUE(client->send_text(fmt::format(
            R"({{"vantor3":[{{"device_id":"1234","commands":{{"{}":{{"values":{{"a0":{},"a1":{},"a2":{}}}}}}}}}]}})",
            c.command, c.sent[0], c.sent[1], c.sent[2])));
        ASSERT_TRUE(client->receive_text(5s)) << c.name;
        EXPECT_TRUE(wait_request(id, c.code, before, 5s, c.code == MOTION_STATE ? std::nullopt : std::optional(c.on_wire)))
            << c.name << ": " << seen(id, c.code, before);
    }
}

TEST_F(session_commands_v3_1, positions_and_forces_leave_the_session_frame_before_they_reach_the_arm) {
    struct frame_case {
        const char* name;
        std::string session_commands;  // set in the same batch, before the arm commands
        std::array<float, 3> position_sent;
        std::array<float, 3> position_on_wire;
        std::array<float, 3> force_sent;
        std::array<float, 3> force_on_wire;
    };
    const frame_case cases[] = {
        {"basis negating X", R"("set_basis":{"basis":{"permutation":"-XYZ"}})", {0.02F, 0, 0}, {-0.02F, 0, 0},
         {1, 0, 0}, {-1, 0, 0}},
        {"basis swapping X and Y", R"("set_basis":{"basis":{"permutation":"YXZ"}})", {0.01F, 0.02F, 0},
         {0.02F, 0.01F, 0}, {1, 2, 0}, {2, 1, 0}},
        {"origin at the centre", R"("set_coordinate_origin":{"coordinate_origin":"workspace_center"})",
         {0.2F, 0, 0}, {0.1F, 0, 0}, {1, 0, 0}, {1, 0, 0}},
        {"transform of scale 2", R"("set_transform":{"transform":{"position":{"x":0.5,"y":0,"z":0},"rotation":{"x":0,"y":0,"z":0,"w":1},"scale":{"x":2,"y":2,"z":2}}})",
         {1.5F, 0, 0}, {0.5F, 0, 0}, {1, 0, 0}, {0.5F, 0, 0}},
    };
    const auto id = add_arm(0x1234);
    for (const auto& c : cases) {
        // A new client for each case, so the previous case's basis, origin or transform does not
        // apply.
        auto client = connect();
        for (const auto& [kind, sent, wire, code] :
             {std::tuple{"set_cursor_position", c.position_sent, c.position_on_wire, CURSOR_POSITION},
              std::tuple{"set_cursor_force", c.force_sent, c.force_on_wire, CURSOR_FORCE}}) {
            const auto before = arm(id).request_count();
            ASSERT_TRUE(client->send_text(fmt::format(
                R"({{"session":{{{}}},"vantor3":[{{"device_id":"1234","commands":{{"{}":{{"values":{{"x":{},"y":{},"z":{}}}}}}}}}]}})",
                c.session_commands, kind, sent[0], sent[1], sent[2])));
            const auto reply = client->receive_text(5s);
            ASSERT_TRUE(reply) << c.name;
            // A batch that changes the workspace is expected to get a reply that includes
            // `session_id`.
            EXPECT_TRUE(parse(*reply).get_object().contains("session_id")) << c.name << ": a workspace change asks for a full reply";
            EXPECT_TRUE(wait_request(id, code, before, 5s, wire)) << c.name << " " << kind << ": " << seen(id, code, before);
        }
        // The arm is released before the next case by closing, waiting until no session remains,
        // then expiring the departed one.
        client->close();
        ASSERT_TRUE(eventually([&] { return _manager->get_sessions().empty(); }));
        // A departed session holds the arm until it expires: let it go before the next case.
        expire_departed();
    }
}

// Accepts only family 1 and exactly one name, giving kind 42, and records each call as "session
// device kind payload".
struct recording_plugin : command_handler_plugin {
    explicit recording_plugin(std::string accepted_) : accepted(std::move(accepted_)) {}
    bool get_command_kind(int family, std::string_view name, int& kind) override {
        if (family != 1 || name != accepted) return false;
        kind = 42;
        return true;
    }
    void handle_command(std::shared_ptr<session> target, int, std::string_view device_id, int kind,
                        std::string_view payload) override {
        calls.push_back(fmt::format("{} {} {} {}", target->id(), device_id, kind, payload));
    }
    std::string accepted;
    std::vector<std::string> calls;
};

// Both plugins accept "vibrate", but only the first registered may be called. "unheard_of" is
// accepted by neither, so it produces no call.
TEST_F(session_commands_v3_1, a_plugin_command_reaches_the_first_plugin_that_accepts_it) {
    add_arm(0x1234);
    auto first = std::make_shared<recording_plugin>("vibrate");
    auto second = std::make_shared<recording_plugin>("vibrate");
    register_command_handler_plugin(first);
    register_command_handler_plugin(second);
    auto client = connect();
    const auto session_id = only_session_id();
    ASSERT_TRUE(client->send_text(
        R"({"vantor3":[{"device_id":"1234","commands":{"vibrate":{"hz":40},"unheard_of":1}}]})"));
    ASSERT_TRUE(client->receive_text(5s));
    // Removed before the checks, so later tests start with an empty global registry.
    unregister_command_handler_plugin(first);
    unregister_command_handler_plugin(second);
    // The payload reaches the plugin as the source JSON text `{"hz":40}`.
    EXPECT_EQ(first->calls, (std::vector<std::string>{fmt::format("{} 1234 42 {{\"hz\":40}}", session_id)}));
    EXPECT_TRUE(second->calls.empty());
}

TEST_F(session_commands_v3_1, an_arm_the_screensaver_has_ignores_every_command_and_is_shown_frozen) {
    const auto id = add_arm(0x1234);
    auto plugin = std::make_shared<recording_plugin>("vibrate");
    register_command_handler_plugin(plugin);
    auto client = connect();
    const auto arm_device = device(id);
    // Spoofing is undone at the end, because the rig's arms are shared across tests and are left
    // unspoofed.
    arm_device->set_spoofing(true);
    const float frozen_x = arm_device->get_state(true).cursor_position.x;
    // The screensaver moves the arm; the clients keep seeing where it was.
    arm_device->set_cursor_position(frozen_x + 0.04F, 0, 0);
    ASSERT_TRUE(eventually([&] { return arm_device->get_state(false).cursor_position.x > frozen_x + 0.03F; }));

    const auto before = arm(id).request_count();
    ASSERT_TRUE(client->send_text(
        R"({"vantor3":[{"device_id":"1234","commands":{"set_basis":{"basis":{"permutation":"-XYZ"}},)"
        R"("set_cursor_force":{"values":{"x":1,"y":0,"z":0}},"vibrate":{}}}]})"));
    const auto reply = client->receive_text(5s);
    ASSERT_TRUE(reply);
    // The reply still shows the x position read before the arm moved, within 1e-6.
    EXPECT_NEAR(arm_entry(parse(*reply), id)["state"]["cursor_position"]["x"].get_number(), frozen_x, 1e-6);
    // No force request with these values within 300 ms, and no plugin call. The `set_basis` in the
    // same batch does not enable the basis converter either.
    EXPECT_FALSE(wait_request(id, CURSOR_FORCE, before, 300ms, std::array<float, 3>{1, 0, 0}));
    EXPECT_TRUE(plugin->calls.empty()) << "a plugin command drove a spoofed arm";
    EXPECT_FALSE(_manager->get_sessions().begin()->second->configs().vantor_configs.at(0).workspace.basis_converter_enabled);
    unregister_command_handler_plugin(plugin);
    arm_device->set_spoofing(false);
}

// FFFF and grip 9 are unknown and are logged. EEEE has `execute:false` and produces no log line.
// The two families' messages are matched with their exact, different wording.
TEST_F(session_commands_v3_1, skipped_commands_and_unknown_devices_are_passed_over_as_logged) {
    add_arm(0x1234);
    auto client = connect();
    const auto session_id = only_session_id();
    test::log_capture logs;
    ASSERT_TRUE(client->send_text(
        R"({"vantor3":[{"device_id":"FFFF","commands":{"probe_position":{}}},)"
        R"({"device_id":"EEEE","commands":{"probe_position":{"execute":false}}}],)"
        R"("zelvo_grip":[{"device_id":"9","commands":{"probe_orientation":{}}}]})"));
    ASSERT_TRUE(client->receive_text(5s));
    const auto messages = logs.messages();
    const auto has = [&](const std::string& text) { return std::find(messages.begin(), messages.end(), text) != messages.end(); };
    EXPECT_TRUE(has(fmt::format("[session #{}] vantor3 #FFFF not found: skipping command", session_id)));
    EXPECT_TRUE(has(fmt::format("[session #{}] zelvo_grip #9 not found : skipping command...", session_id)));
    EXPECT_FALSE(has(fmt::format("[session #{}] vantor3 #EEEE not found: skipping command", session_id)));
}

TEST_F(session_commands_v3_1, deprecated_names_notify_even_when_nothing_is_applied) {
    add_arm(0x1234);
    auto client = connect();
    std::vector<std::string> notices;
    // Drained before subscribing, so only notices from the two batches below are collected.
    events::event_bus::instance().drain();
    auto subscription = events::event_bus::instance().subscribe_all(
        [&](const events::base_event& e) { notices.push_back(e.to_json()); });
    // An unknown session id: no reply, nothing applied, still notified.
    ASSERT_TRUE(client->send_text(R"({"session_id":4000000000,"session":{"force_render_state":{}}})"));
    // An unknown session id gets no reply at all, so silence is checked instead of a reply.
    EXPECT_TRUE(client->quiet_for(200ms));
    // The gate closed: answered, not applied, still notified.
    _context.session_commands_enable = false;
    ASSERT_TRUE(client->send_text(R"({"vantor3":[{"device_id":"1234","commands":{"probe_angular_position":{}}}]})"));
    EXPECT_TRUE(client->receive_text(5s));
    // The gate is reopened before draining, and the final drain delivers any queued notices.
    _context.session_commands_enable = true;
    events::event_bus::instance().drain();
    // Exactly two: one for `force_render_state`, then one whose message names `probe_position`.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].find("force_render_state"), std::string::npos);
    EXPECT_NE(notices[1].find("probe_position"), std::string::npos);
}

}  // namespace
}  // namespace corvane::service::testing
