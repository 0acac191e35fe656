/*
 * Reads v3.1 incoming_commands batches through serializer<0>::deserialize and checks each one as
 * describe text. A batch holds a session id, a map of session commands, and lists of arm and grip
 * entries; each entry has an id and commands keyed by name. Each command object is read over a
 * default record, so only the members it names change. Arm entries also keep any name that is not
 * a built-in command as a plugin command holding its raw JSON text. Motion commands without
 * decodable values are dropped with one warning each, and malformed or cut-off batches fail with
 * one logged error.
 */
#include <gtest/gtest.h>

#include <string>

#include "command_description.hpp"
#include "core/json_serializer.hpp"
#include "serialization/commands_v3_1.hpp"
#include "support/log_capture.hpp"

namespace {

using corvane::serialization::serializer;
using corvane::serialization::commands::v3_1::incoming_commands;
using corvane::test::describe;
using corvane::test::log_capture;

// Input text and the describe text its read must give. A bare "session 0" means the id kept its
// default and nothing else was read.
struct read_case {
    const char* text;
    const char* expected;
};

TEST(commands_v3_1, session_and_handle_commands_read_by_name_over_their_defaults) {
    // 2e3 is accepted as the whole number 2000, while 1.5 fails among the malformed cases, and a
    // key that differs only in case is ignored. 4294967295 is the largest id that reads, since
    // 4294967296 fails. An empty command object still yields the command with all defaults, shown
    // as empty braces. Extension data holds twenty bytes: here three are given and seventeen stay
    // zero. An empty array leaves the default, so nothing is printed.
    const read_case cases[] = {
        {"{}", "session 0"},
        {R"({"session_id": 70000})", "session 70000"},
        {R"({"session_id": 2e3, "SESSION_ID": 9})", "session 2000"},
        {R"({"session_id": 4294967295})", "session 4294967295"},
        {R"({"session": {"set_basis": {}}})", "session 0 set_basis{ }"},
        // Every session command; the map orders them by kind, whatever the text's order.
        {R"({"session": {"set_transform": {"transform": {"position": {"x": 1, "y": 2, "z": 3}}},
             "force_render_state": {"execute": false}, "set_coordinate_origin": {"coordinate_origin":
             "workspace_center"}, "set_basis": {"basis": {"permutation": "-ZXY"}}, "unknown": {},
             "force_render_full_state": {"unknown_member": [1, {"a": "}"}]}}})",
         "session 0 unknown{ } force_render_full_state{ } set_coordinate_origin{ origin=workspace_center } "
         "set_basis{ basis=-ZXY } set_transform{ position=(1,2,3) } force_render_state{ execute=false }"},
        // A name given twice: the later object overrides what it names, the rest stays.
        {R"({"session": {"set_basis": {"execute": false, "basis": {"permutation": "YXZ"}},
                         "set_basis": {"execute": true}}})",
         "session 0 set_basis{ basis=YXZ }"},
        {R"({"zelvo_grip": [{"device_id": "7", "commands": {"probe_orientation": {}, "set_transform":
             {"transform": {"scale": {"x": 2, "y": 2, "z": 2}}}, "set_basis": {"execute": false}, "unknown": {}}}]})",
         "session 0 | zelvo_grip 7: unknown{ } set_basis{ execute=false } set_transform{ scale=(2,2,2) } "
         "probe_orientation{ }"},
        // Extension data fills from byte 0; the bytes not given stay 0; origin is read but unused.
        {R"({"wireless_zelvo_grip": [{"device_id": "12", "commands": {"set_extension_data": {"extension_data":
             [1, 2, 255], "coordinate_origin": "workspace_center"}, "probe_orientation": {}}}, {"device_id": "13"}]})",
         "session 0 | wireless_zelvo_grip 12: set_extension_data{ origin=workspace_center "
         "data=1,2,255,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, } probe_orientation{ } | wireless_zelvo_grip 13:"},
        {R"({"wireless_zelvo_grip": [{"commands": {"set_extension_data": {"extension_data": []}}, "device_id": "1"}]})",
         "session 0 | wireless_zelvo_grip 1: set_extension_data{ }"},
        // Duplicate ids stay two entries; text after the batch is ignored.
        {R"({"zelvo_grip": [{"device_id": "7"}, {"device_id": "7", "commands": {"set_basis": {}}}]} {"x")",
         "session 0 | zelvo_grip 7: | zelvo_grip 7: set_basis{ }"},
    };
    // Captures the log for the loop without checking it. Only the read result and its description
    // are judged.
    log_capture quiet;
    for (const auto& c : cases) {
        incoming_commands batch;
        // Every case must read, and the input is streamed into the failure message.
        EXPECT_TRUE(serializer<0>::deserialize(c.text, batch)) << c.text;
        EXPECT_EQ(describe(batch), c.expected) << c.text;
    }
}

TEST(commands_v3_1, arm_commands_split_into_built_in_and_plugin_commands_member_by_member) {
    // set_cursor_position accepts joint angles and set_angular_torque accepts a vector, so either
    // shape serves any motion command. A name that is not built in becomes a plugin command. Its
    // value is kept as the exact source text: 12.5e1 is not normalised, the inner spacing of an
    // array stays, and the space before a comma is not kept. Names are decoded from escapes first.
    // Set_oscillator sorts before set_oscillators, so plugin names are ordered case-sensitively.
    const read_case cases[] = {
        {R"({"vantor3": [{"device_id": "00A1"}]})", "session 0 | vantor3 00A1:"},
        {R"({"vantor3": [{"device_id": "00A1", "commands": {
             "set_cursor_force": {"values": {"x": 1, "y": 0, "z": 0}}, "set_basis": {"basis": {"permutation": "XZY"}},
             "set_coordinate_origin": {"coordinate_origin": "workspace_center"}, "set_transform": {"transform":
             {"position": {"x": 0, "y": 0, "z": 1}}}, "set_cursor_position": {"values": {"a0": 1, "a1": 2, "a2": 3}},
             "set_angular_position": {"values": {"a0": 0.5, "a1": 0, "a2": 0}, "execute": false},
             "set_angular_torque": {"values": {"x": 0, "y": 0, "z": 2}}, "probe_position": {},
             "probe_cursor_position": {}, "probe_angular_position": {}, "unknown": {}}}]})",
         "session 0 | vantor3 00A1: unknown{ } set_coordinate_origin{ origin=workspace_center } "
         "set_basis{ basis=XZY } set_transform{ position=(0,0,1) } set_cursor_position(1,2,3){ } "
         "set_cursor_force(1,0,0){ } set_angular_position(0.5,0,0){ execute=false } set_angular_torque(0,0,2){ } "
         "probe_position{ } probe_cursor_position{ } probe_angular_position{ }"},
        // Plugin commands before, between and after built-in ones, all kept, in name order.
        {R"({"vantor3": [{"commands": {"vibrate_preset": {"preset": 2},
             "set_cursor_force": {"values": {"x": 1, "y": 0, "z": 0}}, "Set_oscillator": [1, {"f": "}"}],
             "probe_position": {}, "set_oscillators": "text"}, "device_id": "0B00"}]})",
         "session 0 | vantor3 0B00: set_cursor_force(1,0,0){ } probe_position{ } plugin Set_oscillator=[1, "
         "{\"f\": \"}\"}] plugin set_oscillators=\"text\" plugin vibrate_preset={\"preset\": 2}"},
        {R"({"vantor3": [{"device_id": "1", "commands": {"custom": -5 , "other": 12.5e1, "flag": true,
             "none": null, "probe_position": {}}}]})",
         "session 0 | vantor3 1: probe_position{ } plugin custom=-5 plugin flag=true plugin none=null "
         "plugin other=12.5e1"},
        {R"({"vantor3": [{"device_id": "1", "commands": {"vibrate\u005fpreset": 1, "\u0041": 2}}]})",
         "session 0 | vantor3 1: plugin A=2 plugin vibrate_preset=1"},
        // "commands" that is no object gives no commands; a second "commands" replaces the first.
        {R"({"vantor3": [{"device_id": "1", "commands": null}, {"device_id": "2", "commands": [1, 2]},
             {"device_id": "3", "commands": 5}, {"device_id": "4", "commands": {"probe_position": {}, "x": 1},
             "commands": {"unknown": {}}}]})",
         "session 0 | vantor3 1: | vantor3 2: | vantor3 3: | vantor3 4: unknown{ }"},
        // Unknown members of an arm entry are skipped wherever they stand.
        {R"({"vantor3": [{"note": {"commands": {"probe_position": {}}}, "device_id": "1", "Commands": 1,
             "commands": {"probe_position": {"later": [1, {}]}}, "tail": "}"}]})",
         "session 0 | vantor3 1: probe_position{ }"},
        // The same arm twice stays two entries.
        {R"({"vantor3": [{"device_id": "1", "commands": {"probe_position": {}}}, {"device_id": "1"}]})",
         "session 0 | vantor3 1: probe_position{ } | vantor3 1:"},
    };
    // Captures the log for the loop without checking it.
    log_capture quiet;
    for (const auto& c : cases) {
        incoming_commands batch;
        // Every case must read, and the input is streamed into the failure message.
        EXPECT_TRUE(serializer<0>::deserialize(c.text, batch)) << c.text;
        EXPECT_EQ(describe(batch), c.expected) << c.text;
    }
}

TEST(commands_v3_1, motion_commands_without_decodable_values_are_dropped_with_a_warning) {
    // These shapes are fewer than in v3.0 but include a boolean axis. Each shape is tried with all
    // four motion commands.
    const char* bad_values[] = {
        "[1, 2, 3]", "5", "null", "{}", R"({"x": 1, "y": 2})", R"({"x": 1, "y": 2, "z": 3, "a0": 4})",
        R"({"x": 1, "y": 2, "z": 3, "w": 0})", R"({"x": true, "y": 2, "z": 3})",
    };
    const char* motion[] = {"set_cursor_position", "set_cursor_force", "set_angular_position", "set_angular_torque"};
    for (const char* values : bad_values) {
        for (const char* name : motion) {
            // Doubled braces are literal braces. {0} places the bad value in all three commands
            // and {1} is the motion command name. The probe keeps its values ignored and the
            // plugin keeps them as raw text, so only the motion command should be dropped.
            const std::string text = fmt::format(
                R"({{"vantor3": [{{"device_id": "1", "commands": {{"probe_position": {{"values": {0}}},
                    "{1}": {{"values": {0}}}, "vibrate_preset": {{"values": {0}}}}}}}]}})",
                values, name);
            log_capture log;
            incoming_commands batch;
            EXPECT_TRUE(serializer<0>::deserialize(text, batch)) << text;
            EXPECT_EQ(describe(batch), fmt::format("session 0 | vantor3 1: probe_position{{ }} plugin "
                                                   "vibrate_preset={{\"values\": {}}}",
                                                   values))
                << text;
            // Exactly one warning must name the dropped motion command.
            EXPECT_EQ(log.count(fmt::format("vantor3 command `{}` dropped: its values are missing or not a vector "
                                            "(x, y, z) or joint angles (a0, a1, a2)",
                                            name)),
                      1U)
                << text;
        }
    }
    // A motion command given only execute set to false still lacks values, so it is dropped and
    // the arm is left with no commands.
    log_capture quiet;
    incoming_commands batch;
    ASSERT_TRUE(serializer<0>::deserialize(
        R"({"vantor3": [{"device_id": "1", "commands": {"set_cursor_force": {"execute": false}}}]})", batch));
    EXPECT_EQ(describe(batch), "session 0 | vantor3 1:");
}

// A repeated name keeps the values an earlier object decoded, as it keeps any member.
TEST(commands_v3_1, a_repeated_motion_command_keeps_its_earlier_values) {
    log_capture quiet;
    incoming_commands batch;
    // The second object has no values of its own, but it is read over the record the first object
    // filled. The earlier vector stays and only execute changes. In v3.0, by contrast, a repeated
    // id replaces the whole list and the command is dropped.
    ASSERT_TRUE(serializer<0>::deserialize(
        R"({"vantor3": [{"device_id": "1", "commands": {"set_cursor_force": {"values": {"x": 1, "y": 2, "z": 3}},
            "set_cursor_force": {"execute": false}}}]})",
        batch));
    EXPECT_EQ(describe(batch), "session 0 | vantor3 1: set_cursor_force(1,2,3){ execute=false }");
}

TEST(commands_v3_1, malformed_batches_fail_with_the_error_name_in_the_log) {
    // Whitespace alone fails differently from empty input, because it reaches the parser and finds
    // no brace. The session id rejects negatives, fractions, leading zeros, quoted numbers and
    // anything past 4294967295, each as parse_number_failure. Plugin values are skipped but still
    // parsed, so unbalanced brackets fail, and a plugin read before a bad built-in command does
    // not save the read. zelvo_grip has no set_extension_data. Extension bytes must lie in 0 to
    // 255, and there may be at most twenty of them.
    const corvane::test::read_error_case cases[] = {
        {"", "no_read_input"},
        {"  ", "expected_brace"},
        {R"({"session_id": -1})", "parse_number_failure"},
        {R"({"session_id": 1.5})", "parse_number_failure"},
        {R"({"session_id": 4294967296})", "parse_number_failure"},
        {R"({"session_id": 01})", "parse_number_failure"},
        {R"({"session_id": "1"})", "parse_number_failure"},
        {R"({"session": {"set_origin": {}}})", "unexpected_enum"},
        {R"({"session": {"set_basis": {"execute": "true"}}})", "expected_true_or_false"},
        {R"({"session": {"set_basis": {"coordinate_origin": "center"}}})", "unexpected_enum"},
        {R"({"session": {"set_basis": []}})", "expected_brace"},
        {R"({"session": []})", "expected_brace"},
        {R"({"vantor3": {}})", "expected_bracket"},
        {R"({"vantor3": [5]})", "expected_brace"},
        {R"({"vantor3": [{}, ]})", "expected_brace"},
        {R"({"vantor3": [{} {}]})", "expected_bracket"},
        {R"({"vantor3": [{"device_id": 7}]})", "expected_quote"},
        {R"({"vantor3": [{"device_id": "\x"}]})", "invalid_escape"},
        {R"({"vantor3": [{"commands": nothing}]})", "syntax_error"},
        {R"({"vantor3": [{"commands": {"probe_position": {}})", "expected_comma"},
        {R"({"vantor3": [{"commands": {"probe_position": {"execute": 1}}}]})", "expected_true_or_false"},
        {R"({"vantor3": [{"commands": {"vibrate": 1, "set_basis": {"basis": 5}}}]})", "expected_brace"},
        {R"({"vantor3": [{"commands": {"set_basis": {"values": nul}}}]})", "syntax_error"},
        {R"({"vantor3": [{"commands": {"x" 1}}]})", "expected_colon"},
        {R"({"vantor3": [{"commands": {"x": [1, "]}]}")", "unexpected_end"},
        {R"({"vantor3": [{"commands": {"x": [1, 2}}]})", "expected_bracket"},
        {R"({"vantor3": [{"commands": {"x": {"y": [1]]}}]})", "expected_brace"},
        {R"({"zelvo_grip": [{"commands": {"set_extension_data": {}}}]})", "unexpected_enum"},
        {R"({"zelvo_grip": [{"commands": {"probe_orientation": {"execute": null}}}]})", "expected_true_or_false"},
        {R"({"wireless_zelvo_grip": [{"commands": {"set_extension_data": {"extension_data": [256]}}}]})",
         "parse_number_failure"},
        {R"({"wireless_zelvo_grip": [{"commands": {"set_extension_data": {"extension_data": [-1]}}}]})",
         "parse_number_failure"},
        {R"({"wireless_zelvo_grip": [{"commands": {"set_extension_data": {"extension_data":
             [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21]}}}]})",
         "exceeded_static_array_size"},
        {R"({"wireless_zelvo_grip": [{"commands": {"set_extension_data": {"extension_data": 1}}}]})",
         "expected_bracket"},
    };
    // The type name must match the text the serializer writes into each error line.
    corvane::test::expect_read_errors<incoming_commands>(cases, "serialization::commands::v3_1::incoming_commands");
}

TEST(commands_v3_1, every_truncated_batch_fails_to_read) {
    // The text covers each part of a batch: a session id and a session command, an arm with a
    // motion command and a negative plugin number, and a grip with extension data. Its prefixes
    // therefore end inside every kind of value.
    const std::string text =
        R"({"session_id": 12, "session": {"force_render_full_state": {}}, "vantor3": [{"device_id": "00A1",)"
        R"( "commands": {"set_cursor_force": {"values": {"x": 1, "y": 2, "z": 3}}, "vibrate_preset": -4}}],)"
        R"( "wireless_zelvo_grip": [{"device_id": "9", "commands": {"set_extension_data": {"extension_data": [1]}}}]})";
    // The helper first asserts that the whole text reads, then checks that every shorter prefix
    // fails.
    corvane::test::expect_every_prefix_fails<incoming_commands>(text);
}

}  // namespace
