/*
 * Checks how decoded command batches of schemas 3.0 and 3.1 become `session_commands`. Each test
 * parses JSON text into the schema's record and runs `to_session_commands_v3_0` or `_v3_1`. It
 * then checks the kinds, values, skip flags, per-device lists and plugin commands that come out.
 * `deprecation_recorder` listens on the global event bus for command-deprecated notices. It must
 * be built before the conversion and read afterwards with `texts()`, which dispatches anything
 * still queued.
 */
#include "service/manager/command_batch_conversion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_serializer.hpp"
#include "service/events/event_bus.hpp"

namespace corvane::service {
namespace {

using serialization::serializer;

// Collects the command-deprecated events published while alive.
class deprecation_recorder {
public:
    // Draining before subscribing dispatches events queued by earlier tests while this recorder is
    // not yet listening, so they are not counted here.
    deprecation_recorder() {
        events::event_bus::instance().drain();
        // The subscription is kept as a member, so notices are recorded only while the recorder is
        // in scope.
        _subscription = events::event_bus::instance().subscribe<events::event<events::command_deprecated_event_data>>(
            [this](const std::any& e) {
                // The cast names the exact event type subscribed to, and the whole JSON text is
                // kept so tests can compare it with the notice constants character for character.
                _texts.push_back(std::any_cast<const events::event<events::command_deprecated_event_data>&>(e).to_json());
            });
    }
    std::vector<std::string> texts() {
        // Notices published during conversion may still be queued; draining delivers them to the
        // callback before the list is copied out.
        events::event_bus::instance().drain();
        return _texts;
    }

private:
    std::vector<std::string> _texts;
    events::subscription _subscription;
};

// The exact text expected for a session-wide `force_render_state`, which points to
// `force_render_full_state`.
const std::string FORCE_RENDER_NOTICE =
    R"({"name":"command-deprecated","category":"input","level":"warning","data":{"command":"force_render_state"},"message":"Please use 'force_render_full_state'"})";
// A single notice text serves both old probe names, each of which points to `probe_position`.
const std::string PROBE_NOTICE =
    R"({"name":"command-deprecated","category":"input","level":"warning","data":{"command":"`probe_cursor_position` or `probe_angular_position`"},"message":"Please use 'probe_position'"})";

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value; a
// failed parse reports the text and the conversion still runs.
session_commands convert_v3_0(const std::string& text) {
    serialization::commands::v3_0::devices_commands record;
    EXPECT_TRUE(serializer<0>::deserialize(text, record)) << text;
    session_commands out;
    to_session_commands_v3_0(record, out);
    return out;
}

session_commands convert_v3_1(const std::string& text) {
    serialization::commands::v3_1::incoming_commands record;
    EXPECT_TRUE(serializer<0>::deserialize(text, record)) << text;
    session_commands out;
    to_session_commands_v3_1(record, out);
    return out;
}

// Reduces a converted list to its kind numbers, so a whole sequence can be compared in one
// expectation.
std::vector<std::uint32_t> kinds(const std::vector<session_vantor_command>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& c : list) out.push_back(c.kind);
    return out;
}

// Schema 3.0 keys devices by id inside each family object and carries no session id, so the
// session id stays 0.
TEST(command_batch_conversion, schema_3_0_commands_take_their_kinds_and_values_and_publish_nothing) {
    deprecation_recorder notices;
    const auto out = convert_v3_0(R"({"vantor3":{"1234":[
        {"command":"set_cursor_position","values":{"x":1,"y":2,"z":3}},
        {"command":"set_cursor_force","values":{"a0":4,"a1":5,"a2":6}},
        {"command":"set_angular_position","values":{"x":7,"y":8,"z":9}},
        {"command":"set_angular_torque","values":{"x":1,"y":1,"z":1}},
        {"command":"probe_position"},{"command":"probe_angles"},{"command":"unknown"}]},
      "zelvo_grip":{"7":[{"command":"probe_orientation"},{"command":"unknown"}]},
      "wireless_zelvo_grip":{"8":[{"command":"probe_orientation"}]}})");
    EXPECT_EQ(out.session_id, 0u);
    EXPECT_TRUE(out.session_wide_commands.empty());
    EXPECT_TRUE(out.plugin_commands.empty());
    const auto& arm = out.vantor_commands.at("1234");
    // The expected sequence shows `probe_position` and `probe_angles` both becoming kind 8, and
    // `unknown` becoming 0 rather than being dropped; the order matches the input array.
    EXPECT_EQ(kinds(arm), (std::vector<std::uint32_t>{4, 5, 6, 7, 8, 8, 0}));
    EXPECT_EQ(arm[0].value, core::vec3(1, 2, 3));
    // The values were sent as a0..a2 and still land in x, y, z as (4, 5, 6).
    EXPECT_EQ(arm[1].value, core::vec3(4, 5, 6));
    for (const auto& c : arm) EXPECT_FALSE(c.skip);
    ASSERT_EQ(out.zelvo_grip_commands.at("7").size(), 2u);
    // The same name `probe_orientation` is expected as kind 3 for wired grips but kind 4 for
    // wireless ones (see below), so kinds are numbered per family.
    EXPECT_EQ(out.zelvo_grip_commands.at("7")[0].kind, 3u);
    EXPECT_EQ(out.zelvo_grip_commands.at("7")[1].kind, 0u);
    EXPECT_EQ(out.wireless_zelvo_grip_commands.at("8").at(0).kind, 4u);
    EXPECT_TRUE(notices.texts().empty());
}

// Each case wraps its session object as `{"session_id":77,"session":...}` and gets a fresh
// recorder, so notice counts do not carry over between cases.
TEST(command_batch_conversion, schema_3_1_session_commands_with_the_deprecated_name_publish_one_notice) {
    struct session_case {
        const char* name;
        std::string session_object;
        std::vector<std::uint32_t> kinds;
        std::vector<bool> skips;
        std::size_t notices;
    };
    // Sending both names gives two kind-1 requests but a single notice. `execute:false` sets
    // `skip` and still notifies.
    const session_case cases[] = {
        {"deprecated name acts as the full state request", R"({"force_render_state":{}})", {1}, {false}, 1},
        {"both names: two requests, one notice", R"({"force_render_state":{},"force_render_full_state":{}})",
         {1, 1}, {false, false}, 1},
        {"skipped deprecated command still notifies", R"({"force_render_state":{"execute":false}})", {1}, {true}, 1},
        {"no deprecated name", R"({"set_basis":{"basis":{"permutation":"-XYZ"}},"set_coordinate_origin":{"coordinate_origin":"workspace_center"}})",
         {2, 3}, {false, false}, 0},
    };
    for (const auto& c : cases) {
        deprecation_recorder notices;
        const auto out = convert_v3_1(R"({"session_id":77,"session":)" + c.session_object + "}");
        EXPECT_EQ(out.session_id, 77u) << c.name;
        std::vector<std::uint32_t> got;
        std::vector<bool> skips;
        for (const auto& s : out.session_wide_commands) {
            got.push_back(s.kind);
            skips.push_back(s.skip);
        }
        EXPECT_EQ(got, c.kinds) << c.name;
        EXPECT_EQ(skips, c.skips) << c.name;
        const auto texts = notices.texts();
        EXPECT_EQ(texts.size(), c.notices) << c.name;
        for (const auto& t : texts) EXPECT_EQ(t, FORCE_RENDER_NOTICE) << c.name;
    }
    // Runs outside the loop with the two settings in the other key order, and checks that the
    // parsed coordinate origin and basis permutation reach the converted entries.
    const auto out = convert_v3_1(
        R"({"session":{"set_coordinate_origin":{"coordinate_origin":"workspace_center"},"set_basis":{"basis":{"permutation":"-XYZ"}}}})");
    EXPECT_EQ(out.session_wide_commands[0].coordinate_origin, config::coordinate_origin::workspace_center);
    EXPECT_EQ(out.session_wide_commands[1].basis.permutation_to_string(), "-XYZ");
}

// Arm commands are expected in kind order, not JSON order: `set_basis` (2) comes before
// `set_cursor_force` (5). Names that are not known commands go to `plugin_commands` as name plus
// raw payload text.
TEST(command_batch_conversion, schema_3_1_arm_commands_are_ordered_by_kind_with_plugins_apart) {
    deprecation_recorder notices;
    const auto out = convert_v3_1(R"({"vantor3":[
        {"device_id":"A","commands":{"set_cursor_force":{"values":{"x":1,"y":0,"z":0}},"vibrate_preset":{"level": 3},
                                     "set_basis":{"basis":{"permutation":"YXZ"}},"Zeta":[1,2]}},
        {"device_id":"B","commands":{"probe_cursor_position":{},"probe_angular_position":{"execute":false}}},
        {"device_id":"C"}]})");
    const auto& a = out.vantor_commands.at("A");
    EXPECT_EQ(kinds(a), (std::vector<std::uint32_t>{2, 5}));
    EXPECT_EQ(a[1].value, core::vec3(1, 0, 0));
    EXPECT_EQ(a[0].basis.permutation_to_string(), "YXZ");
    const auto& plugins = out.plugin_commands.at("A");
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0].name, "Zeta");  // byte order: upper case first
    EXPECT_EQ(plugins[0].payload, "[1,2]");
    EXPECT_EQ(plugins[1].name, "vibrate_preset");
    // The payload keeps the source text verbatim, including the space after the colon.
    EXPECT_EQ(plugins[1].payload, R"({"level": 3})");

    const auto& b = out.vantor_commands.at("B");
    // Both old probe names become kind 8, and the one with `execute:false` is kept, marked skip.
    EXPECT_EQ(kinds(b), (std::vector<std::uint32_t>{8, 8}));
    EXPECT_FALSE(b[0].skip);
    EXPECT_TRUE(b[1].skip);
    // One notice per deprecated name, including the skipped one.
    EXPECT_EQ(notices.texts(), (std::vector<std::string>{PROBE_NOTICE, PROBE_NOTICE}));

    // An entry without commands still has its (empty) lists.
    EXPECT_TRUE(out.vantor_commands.at("C").empty());
    EXPECT_TRUE(out.plugin_commands.at("C").empty());
}

// Two entries share the device id "A". The second has empty commands, and both lists end up empty,
// so the later entry replaces rather than merges.
TEST(command_batch_conversion, a_later_entry_of_the_same_arm_replaces_both_lists) {
    const auto out = convert_v3_1(R"({"vantor3":[
        {"device_id":"A","commands":{"probe_position":{},"vibrate":{}}},
        {"device_id":"A","commands":{}}]})");
    EXPECT_TRUE(out.vantor_commands.at("A").empty());
    EXPECT_TRUE(out.plugin_commands.at("A").empty());
}

// Wired grip: `set_transform` (kind 2) is placed before `probe_orientation` (3) and carries skip
// from `execute:false`. Wireless grip: `set_basis` (1) comes before `set_extension_data` (3).
TEST(command_batch_conversion, schema_3_1_handle_commands_carry_kind_skip_basis_transform_and_extension_data) {
    const auto out = convert_v3_1(R"({
        "zelvo_grip":[{"device_id":"7","commands":{"probe_orientation":{},"set_transform":{"execute":false,
            "transform":{"position":{"x":1,"y":2,"z":3},"rotation":{"x":0,"y":0,"z":0,"w":1},"scale":{"x":1,"y":1,"z":1}}}}}],
        "wireless_zelvo_grip":[{"device_id":"8","commands":{"set_extension_data":{"coordinate_origin":"workspace_center",
            "extension_data":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]},"set_basis":{"basis":{"permutation":"ZYX"}}}}]})");
    const auto& wired = out.zelvo_grip_commands.at("7");
    ASSERT_EQ(wired.size(), 2u);
    EXPECT_EQ(wired[0].kind, 2u);
    EXPECT_TRUE(wired[0].skip);
    EXPECT_EQ(wired[0].transform.position, core::vec3(1, 2, 3));
    EXPECT_EQ(wired[1].kind, 3u);
    const auto& wireless = out.wireless_zelvo_grip_commands.at("8");
    ASSERT_EQ(wireless.size(), 2u);
    EXPECT_EQ(wireless[0].kind, 1u);
    EXPECT_EQ(wireless[0].basis.permutation_to_string(), "ZYX");
    EXPECT_EQ(wireless[1].kind, 3u);
    extension_block expected{};
    // Fills the expected block with 1, 2, 3, ... to match the sequence of byte values sent in
    // `extension_data`.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(wireless[1].extension_data, expected);
}

}  // namespace
}  // namespace corvane::service
