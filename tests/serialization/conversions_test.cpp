/*
 * Checks that the converters turning device states and a devices snapshot into the 3.0, 3.1 full
 * and 3.1 streaming schema records agree on rules that span the versions. Each test builds its
 * input from the fixtures, runs every relevant converter on that same input and compares fields of
 * the results, so a rule broken in one version shows up beside the others. One test serializes its
 * results to compare a copied snapshot with a moved one. The last test shows that converting into
 * a 3.1 record that already holds entries appends to it and leaves the session-owned fields as
 * they were.
 */
#include "serialization/conversions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/json_serializer.hpp"
#include "device_fixtures.hpp"

namespace {

using namespace corvane::serialization;
using corvane::devices::control_domain;
using corvane::devices::control_mode;

// One table row: the domain and mode put into the arm, and the schema mode that all three arm
// records must then report.
struct mode_case {
    control_domain domain;
    control_mode mode;
    vantor3::mode expected;
};

// The schema's mode follows the control domain, never the control mode.
TEST(conversions, arm_mode_follows_the_control_domain) {
    // Traced rows: cartesian with idle or with force gives position, angular gives angular, and
    // undefined gives idle; the out-of-range values 7 and -1 also give idle.
    const mode_case cases[] = {
        {control_domain::cartesian, control_mode::idle, vantor3::mode::position},
        {control_domain::cartesian, control_mode::force, vantor3::mode::position},
        {control_domain::angular, control_mode::position, vantor3::mode::angular},
        {control_domain::undefined, control_mode::force, vantor3::mode::idle},
        {static_cast<control_domain>(7), control_mode::position, vantor3::mode::idle},
        {static_cast<control_domain>(-1), control_mode::idle, vantor3::mode::idle},
    };
    for (const auto& c : cases) {
        // A fresh fixture arm for each row, so fields set by one row cannot leak into the next.
        auto arm = corvane::test::known_arm();
        arm.control_domain = c.domain;
        arm.control_mode = c.mode;
        vantor3::v3_0::full v3_0;
        vantor3::v3_1::full full;
        vantor3::v3_1::streaming streaming;
        to_vantor3_v3_0_full(arm, v3_0);
        to_vantor3_v3_1_full(arm, full);
        to_vantor3_v3_1_streaming(arm, streaming);
        EXPECT_EQ(v3_0.state.mode, c.expected);
        EXPECT_EQ(full.state.mode, c.expected);
        EXPECT_EQ(streaming.state.mode, c.expected);
        // The 3.1 full record passes the control mode through unchanged, which is why the force
        // rows still expect a mode of position.
        EXPECT_EQ(full.state.control_mode, c.mode);
    }
}

// One row: the handle-type byte to set, and whether 3.1 must list the handle as custom.
struct handle_case {
    std::uint8_t handle_type;
    bool custom;
};

// Only the handle-type byte 'c' makes a custom handle; 3.0 lists every wireless handle together.
TEST(conversions, wireless_handles_are_listed_by_their_handle_type) {
    // 'c' is custom but 'C' is not, so the match is case-sensitive; 0, 1 and 255 cover the low and
    // high ends of the byte.
    const handle_case cases[] = {{'c', true}, {'C', false}, {0, false}, {1, false}, {255, false}};
    for (const auto& c : cases) {
        auto handle = corvane::test::known_wireless_handle();
        handle.handle_type = c.handle_type;
        corvane::service::devices_snapshot snapshot;
        // The snapshot map is keyed by the handle's device_id, as in known_snapshot.
        snapshot.wireless_zelvo_grip[handle.device_id] = handle;
        devices::v3_0::all v3_0;
        devices::v3_1::all full;
        devices::v3_1::all_streaming streaming;
        to_devices_v3_0(snapshot, v3_0);
        to_devices_v3_1(snapshot, full);
        to_devices_v3_1_streaming(snapshot, streaming);
        EXPECT_EQ(v3_0.wireless_zelvo_grip.size(), 1U);
        // int(...) makes a failure print the byte as a number, since a std::uint8_t would stream
        // as a character.
        EXPECT_EQ(full.custom_zelvo_grip.size(), c.custom ? 1U : 0U) << int(c.handle_type);
        EXPECT_EQ(full.wireless_zelvo_grip.size(), c.custom ? 0U : 1U) << int(c.handle_type);
        EXPECT_EQ(streaming.custom_zelvo_grip.size(), c.custom ? 1U : 0U) << int(c.handle_type);
        EXPECT_EQ(streaming.wireless_zelvo_grip.size(), c.custom ? 0U : 1U) << int(c.handle_type);
        if (c.custom) {
            // The config type must match the list the handle landed in.
            EXPECT_EQ(full.custom_zelvo_grip[0].config.type, corvane::devices::device_type::custom_zelvo_grip);
        } else {
            EXPECT_EQ(full.wireless_zelvo_grip[0].config.type, corvane::devices::device_type::wireless_zelvo_grip);
        }
    }
}

// Runs all four ready/awake combinations: connected copies ready and ignores awake, while awake is
// carried through on its own.
TEST(conversions, wireless_connected_always_equals_ready) {
    for (const bool ready : {false, true}) {
        for (const bool awake : {false, true}) {
            // The custom fixture starts with ready true and awake false; both are overwritten
            // here.
            auto handle = corvane::test::known_custom_handle();
            handle.ready = ready;
            handle.awake = awake;
            wireless_zelvo_grip::v3_1::full_extended full;
            wireless_zelvo_grip::v3_1::streaming_extended streaming;
            to_wireless_zelvo_grip_v3_1_full_extended(handle, full);
            to_wireless_zelvo_grip_v3_1_streaming_extended(handle, streaming);
            EXPECT_EQ(full.status.connected, ready);
            EXPECT_EQ(full.status.ready, ready);
            EXPECT_EQ(full.status.awake, awake);
            EXPECT_EQ(streaming.status.connected, ready);
            EXPECT_EQ(streaming.status.awake, awake);
        }
    }
}

// Converting from a const snapshot and from a moved one must give the same text.
TEST(conversions, a_snapshot_given_up_converts_like_a_copied_one) {
    auto snapshot = corvane::test::known_snapshot();
    snapshot.vantor3.begin()->second.uuid = std::string(32, 'A');  // past the inline string length
    devices::v3_1::all copied;
    devices::v3_1::all taken;
    // std::as_const picks the const-reference overload and std::move the rvalue one; the copy has
    // to run first, before the snapshot is moved from.
    to_devices_v3_1(std::as_const(snapshot), copied);
    to_devices_v3_1(std::move(snapshot), taken);
    std::string copied_text;
    std::string taken_text;
    // ASSERT stops the test if either record fails to serialize, so the text comparison never runs
    // on partial output.
    ASSERT_TRUE(serializer<0>::serialize(copied, copied_text));
    ASSERT_TRUE(serializer<0>::serialize(taken, taken_text));
    EXPECT_EQ(taken_text, copied_text);
    // Confirms the long uuid actually reached the output, so the equality cannot pass with both
    // texts missing it.
    EXPECT_NE(copied_text.find(std::string(32, 'A')), std::string::npos);
}

// The session's part of a 3.1 record is left to the session, even over a record that held values.
TEST(conversions, the_session_part_of_a_record_is_left_untouched) {
    // The record is pre-filled with a session id and one arm entry whose basis is the non-default
    // "-ZXY".
    devices::v3_1::all full;
    full.session_id = 42;
    corvane::core::basis_converter basis;
    basis.permutation_from_string("-ZXY");
    full.vantor3.emplace_back();
    full.vantor3[0].config.basis = basis;
    // The conversion appends: the pre-filled arm stays at index 0 and the snapshot's single arm
    // lands at index 1.
    to_devices_v3_1(corvane::test::known_snapshot(), full);
    EXPECT_EQ(full.session_id, 42U);
    // ASSERT guards the [0] and [1] indexing below.
    ASSERT_EQ(full.vantor3.size(), 2U);
    EXPECT_EQ(full.vantor3[0].config.basis, basis);
    const auto& converted = full.vantor3[1];
    // The appended arm gets the defaults for the session-owned settings: identity basis,
    // device_base origin, zero cursor offset and unit scale.
    EXPECT_EQ(converted.config.basis, corvane::core::basis_converter{});
    EXPECT_EQ(converted.config.coordinate_origin, coordinate_origin::device_base);
    EXPECT_EQ(converted.config.cursor_offset, (corvane::core::vec3{0, 0, 0}));
    EXPECT_EQ(converted.state.transform.scale, (corvane::core::vec3{1, 1, 1}));
}

}  // namespace
