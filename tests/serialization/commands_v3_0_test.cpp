/*
 * Reads v3.0 command batches through serializer<0>::deserialize and checks each result as the
 * one-line text that describe builds. A batch is a JSON object that holds, for each device kind, a
 * map from device id to a command list. Well-formed batches must read and match, including
 * duplicate ids, unknown keys, escaped ids and trailing text. Motion commands whose values do not
 * decode are dropped with one warning each, while the read still succeeds. Malformed input must
 * fail with a single logged error naming the cause, and every cut-off prefix of a good batch must
 * fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "command_description.hpp"
#include "core/json_serializer.hpp"
#include "serialization/commands_v3_0.hpp"
#include "support/log_capture.hpp"

namespace {

using corvane::serialization::serializer;
using corvane::serialization::commands::v3_0::devices_commands;
using corvane::test::describe;
using corvane::test::log_capture;

// One batch text and the describe text its read must give. An empty expected text means no device
// entries were read.
struct read_case {
    const char* text;
    const char* expected;
};

TEST(commands_v3_0, batches_read_into_per_device_command_lists) {
    const read_case cases[] = {
        {"{}", ""},
        {R"({"session_id": 5, "other": {"a": [1, "}"]}})", ""},
        {R"({"vantor3": {"00A1": [{"command": "set_cursor_force", "values": {"x": 1, "y": -2.5, "z": 0.25}}]}})",
         "vantor3 00A1: set_cursor_force(1,-2.5,0.25)"},
        // Every arm command kind; angles and vectors are interchangeable, keys in any order.
        {R"({"vantor3": {"0B00": [
              {"command": "set_cursor_position", "values": {"z": 3, "x": 1, "y": 2}},
              {"values": {"a0": 0.5, "a1": 0.25, "a2": -1}, "command": "set_angular_position"},
              {"command": "set_angular_torque", "values": {"a2": 3, "a1": 2, "a0": 1}},
              {"command": "probe_position"}, {"command": "probe_angles", "values": null},
              {"command": "unknown"}, {}]}})",
         "vantor3 0B00: set_cursor_position(1,2,3) set_angular_position(0.5,0.25,-1) set_angular_torque(1,2,3) "
         "probe_position probe_angles unknown unknown"},
        {R"({"zelvo_grip": {"7": [{"command": "probe_orientation"}, {"command": "unknown"}]},
             "wireless_zelvo_grip": {"12": [{"command": "probe_orientation", "extra": [1]}], "13": []}})",
         "zelvo_grip 7: probe_orientation unknown | wireless_zelvo_grip 12: probe_orientation | wireless_zelvo_grip 13:"},
        // Maps come out in ascending id order; escapes in ids are decoded.
        {R"({"vantor3": {"0B00": [], "00A1": [], "A\u0042\"": []}})", "vantor3 00A1: | vantor3 0B00: | vantor3 AB\":"},
        // The same id twice: the later list is read over the earlier one.
        {R"({"vantor3": {"00A1": [{"command": "probe_position"}, {"command": "probe_angles"}],
                          "00A1": [{"command": "set_cursor_force", "values": {"x": 1, "y": 1, "z": 1}}]}})",
         "vantor3 00A1: set_cursor_force(1,1,1)"},
        {R"({"vantor3": {"00A1": [{"command": "probe_position"}]}, "vantor3": {"00A1": []}})", "vantor3 00A1:"},
        // Unknown keys at every level, upper-case kinds and text after the batch are ignored.
        {R"({"VANTOR3": {"1": [{"command": "probe_position"}]}, "vantor3": {"2": [{"Command": "x", "command":
             "probe_position", "note": {"}": "]"}}]}} trailing {)",
         "vantor3 2: probe_position"},
        {" \t\r\n{ \"zelvo_grip\" :\n{ \"3\" : [ { \"command\" : \"probe_orientation\" } ] } }",
         "zelvo_grip 3: probe_orientation"},
    };
    // Captures the log for the whole loop without checking it. These cases judge only the read
    // result and its description.
    log_capture quiet;
    for (const auto& c : cases) {
        devices_commands batch;
        // Every case must read. The input text is streamed into the failure message so a failing
        // row can be found.
        EXPECT_TRUE(serializer<0>::deserialize(c.text, batch)) << c.text;
        EXPECT_EQ(describe(batch), c.expected) << c.text;
    }
}

// A motion command never reaches a device with made-up zeros: without values that decode,
// it is left out and a warning names it; commands that need no values keep theirs ignored.
TEST(commands_v3_0, motion_commands_without_decodable_values_are_dropped_with_a_warning) {
    // None of these values decodes as exactly x, y, z or exactly a0, a1, a2. They include
    // non-objects, a missing or extra member, a repeated or quoted axis, an oversized number and a
    // missing comma. Yet none of them makes the whole read fail.
    const char* bad_values[] = {
        "[1, 2, 3]", "5", "null", "\"1,2,3\"", "true", "{}", R"({"x": 1, "y": 2})",
        R"({"x": 1, "y": 2, "z": 3, "a0": 4})", R"({"x": 1, "y": 2, "z": 3, "w": 0})", R"({"a0": 1, "a1": 2, "z": 3})",
        R"({"x": 1, "x": 2, "z": 3})", R"({"x": "1", "y": 2, "z": 3})", R"({"x": 1e39, "y": 2, "z": 3})",
        R"({"w": 1, "x": 2, "y": 3, "z": 4})", R"({"x": 1 "y": 2, "z": 3})",
    };
    for (const char* values : bad_values) {
        // The list holds a probe carrying the bad values, set_cursor_position carrying the same
        // values, set_cursor_force with no values at all, and a plain probe. Only the two probes
        // should survive.
        const std::string text = std::string(R"({"vantor3": {"00A1": [{"command": "probe_position", "values": )") +
                                 values + R"(}, {"command": "set_cursor_position", "values": )" + values +
                                 R"(}, {"command": "set_cursor_force"}, {"command": "probe_angles"}]}})";
        log_capture log;
        devices_commands batch;
        EXPECT_TRUE(serializer<0>::deserialize(text, batch)) << text;
        EXPECT_EQ(describe(batch), "vantor3 00A1: probe_position probe_angles") << text;
        // The warning text is built at run time and then filled through fmt::runtime, since a
        // plain std::string cannot serve as a compile-time checked format string.
        const std::string warning = "vantor3 command `{}` dropped: its values are missing or not a vector (x, y, z) "
                                    "or joint angles (a0, a1, a2)";
        // Each dropped motion command, whether its values were bad or absent, must produce exactly
        // one warning with its own name.
        EXPECT_EQ(log.count(fmt::format(fmt::runtime(warning), "set_cursor_position")), 1U) << text;
        EXPECT_EQ(log.count(fmt::format(fmt::runtime(warning), "set_cursor_force")), 1U) << text;
    }
}

// The second "1" list replaces the first one whole, so the set_cursor_force values do not carry
// over. Its set_cursor_position has no values of its own and is dropped, which leaves an empty
// list.
TEST(commands_v3_0, an_element_read_over_an_earlier_one_needs_values_of_its_own) {
    log_capture quiet;
    devices_commands batch;
    ASSERT_TRUE(serializer<0>::deserialize(
        R"({"vantor3": {"1": [{"command": "set_cursor_force", "values": {"x": 1, "y": 2, "z": 3}}],
                        "1": [{"command": "set_cursor_position"}]}})",
        batch));
    EXPECT_EQ(describe(batch), "vantor3 1:");
}

TEST(commands_v3_0, malformed_batches_fail_with_the_error_name_in_the_log) {
    // Each row pairs an input with the error name that must appear in the single logged line. Keys
    // that are skipped and values that are ignored are still parsed, so malformed ones fail the
    // read as well.
    const corvane::test::read_error_case cases[] = {
        {"", "no_read_input"},
        {R"({"vantor3": [{"device_id": "00A1"}]})", "expected_brace"},
        {R"({"vantor3": {"1": {"command": "probe_position"}}})", "expected_bracket"},
        {R"({"vantor3": {"1": [{"command": "probe_position"} {"command": "probe_position"}]}})", "expected_bracket"},
        {R"({"vantor3": {"1": ["probe_position"]}})", "expected_brace"},
        {R"({"vantor3": {"1": [{"command": "set_coordinate_origin"}]}})", "unexpected_enum"},
        {R"({"vantor3": {"1": [{"command": "Probe_position"}]}})", "unexpected_enum"},
        {R"({"vantor3": {"1": [{"command": 5}]}})", "expected_quote"},
        {R"({"zelvo_grip": {"1": [{"command": "set_basis"}]}})", "unexpected_enum"},
        {R"({"vantor3": {"1": [{"command": "probe_position", "values": nul}]}})", "syntax_error"},
        {R"({"vantor3": {"1": [{"command": "probe_position", "values": {"x": 1)", "unexpected_end"},
        {R"({"vantor3": {"1\q": []}})", "invalid_escape"},
        {R"({"vantor3": {"\uD800": []}})", "unicode_escape_conversion_failure"},
        {R"({"vantor3": {"1": []} /* note */ })", "expected_comma"},
        {R"({"vantor3" {}})", "expected_colon"},
        {R"({vantor3: {}})", "expected_quote"},
        {"[]", "expected_brace"},
        // A skipped value must be well formed too.
        {R"({"other": {"a": [1}}, "vantor3": {}})", "expected_bracket"},
        {R"({"vantor3": {"1": [{"command": "probe_position", "values": [{"x": 1]]}]}})", "expected_brace"},
    };
    // The type name must match the text the serializer writes into the error line, which starts
    // below the corvane namespace.
    corvane::test::expect_read_errors<devices_commands>(cases, "serialization::commands::v3_0::devices_commands");
}

// Whatever was read before the end of a cut-off batch, the read reports failure, so the
// caller applies none of it.
TEST(commands_v3_0, every_truncated_batch_fails_to_read) {
    // The batch mixes two device kinds, a motion command with values, and a probe whose non-object
    // values are ignored. Its prefixes therefore end inside each of these constructs.
    const std::string text =
        R"({"vantor3": {"00A1": [{"command": "set_cursor_force", "values": {"x": 1, "y": 2, "z": 3}},)"
        R"( {"command": "probe_position", "values": 12}]}, "zelvo_grip": {"5": [{"command": "probe_orientation"}]}})";
    // The helper first asserts that the whole text reads, then checks that every shorter prefix
    // fails.
    corvane::test::expect_every_prefix_fails<devices_commands>(text);
}

}  // namespace
