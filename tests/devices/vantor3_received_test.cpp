// What each received message does to the arm's state (handlers called directly, no line).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "support/device_fixture.hpp"
#include "devices/vantor3/vantor3.hpp"
#include "support/log_capture.hpp"

namespace corvane::devices {
namespace {

using namespace test_support;
using state = vantor3::state;

// No arm is opened at this path; the start test relies on the open failing.
const char* const PORT = "/dev/no-such-arm";

class received : public ::testing::Test {
protected:
    std::shared_ptr<vantor3> make(vantor3_kind kind = vantor3_kind::vantor3) {
        // Built without the timing argument and never started, so handlers change the state only
        // when a test calls them.
        auto arm = std::make_shared<vantor3>(kind, PORT, false, io.io());
        arm->add_listener(std::weak_ptr<device_update_listener>(reports));
        return arm;
    }

    // All seven start-up replies, the device information last but one.
    static void bring_up(vantor3& arm) {
        protocol::vantor3_body_orientation_payload orientation;
        orientation.orientation = {0.5F, 0.5F, 0.5F, 0.5F};
        arm.on_body_orientation_received(orientation);
        arm.on_extended_id_received({});
        arm.on_extended_firmware_version_received({});
        arm.on_gravity_compensation_received({});
        arm.on_torque_scaling_received({});
        protocol::vantor3_device_info_payload info;
        info.device_id = 0x1A2B;
        info.model = 4;
        arm.on_device_info_received(info);
        arm.on_device_handedness_received({});
    }

    test::log_capture logs;
    corvane::test::io_thread io;
    std::shared_ptr<report_recorder> reports = std::make_shared<report_recorder>();
};

TEST_F(received, device_information_sets_the_id_versions_uuid_and_type_by_model) {
    struct row {
        vantor3_kind kind;
        std::uint8_t model;
        device_type type;
    };
    // With kind vantor3, model 5 gives vantor3x and model 6 gives pellox; model 4 follows the kind
    // for vantor3 and vantor3x; models 9 and 0 give vantor3 even with other kinds.
    const row rows[] = {
        {vantor3_kind::vantor3, 5, device_type::vantor3x},     {vantor3_kind::vantor3, 6, device_type::pellox},
        {vantor3_kind::vantor3x, 4, device_type::vantor3x},    {vantor3_kind::vantor3, 4, device_type::vantor3},
        {vantor3_kind::vantor3x, 9, device_type::vantor3},     {vantor3_kind::pellox, 0, device_type::vantor3},
    };
    for (const auto& r : rows) {
        auto arm = make(r.kind);
        protocol::vantor3_device_info_payload info;
        info.device_id = 0x1A2B;  // wire bytes 2B 1A
        info.model = r.model;
        info.major_version = 7;
        info.minor_version = 3;
        info.uuid = {0x00, 0x01, 0xAB, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0F};
        arm->on_device_info_received(info);
        const state s = arm->get_state(false);
        // The id is four uppercase hex digits of device_id: 0x1A2B gives "1A2B".
        EXPECT_EQ(s.id, "1A2B");
        EXPECT_EQ(s.type, r.type) << int(r.model);
        EXPECT_EQ(s.model, r.model);
        EXPECT_EQ(s.major_version, 7);
        EXPECT_EQ(s.minor_version, 3);
        // The uuid is two uppercase hex digits per byte, 32 in all: 0xAB gives "AB" and 0x0F gives
        // "0F".
        EXPECT_EQ(s.uuid, "0001ABFF00000000000000000000000F");
        EXPECT_TRUE(s.device_info_received);
        // Device information alone does not make the arm ready.
        EXPECT_FALSE(s.ready);
    }
    auto arm = make();
    protocol::vantor3_device_info_payload info;
    info.device_id = 0x00FF;
    arm->on_device_info_received(info);
    // Leading zeros are kept: 0x00FF gives "00FF", not "FF".
    EXPECT_EQ(arm->id(), "00FF");
}

TEST_F(received, configuration_replies_set_their_values_and_flags) {
    struct row {
        std::uint8_t byte;
        bool gravity;
        bool torque;
        vantor_handedness handedness;
    };
    // Byte 1 turns both flags on and means right-handed; 0 turns them off and means left; 2 turns
    // them off and gives unknown handedness.
    const row rows[] = {
        {0, false, false, vantor_handedness::left},
        {1, true, true, vantor_handedness::right},
        {2, false, false, vantor_handedness::unknown},
    };
    for (const auto& r : rows) {
        auto arm = make();
        protocol::vantor3_device_config_gravity_compensation_response_payload gravity;
        gravity.enable_or_disable = r.byte;
        gravity.scaling_factor = 0.75F;
        protocol::vantor3_device_config_torque_scaling_response_payload torque;
        torque.enable_or_disable = r.byte;
        protocol::vantor3_device_config_device_handedness_response_payload hand;
        hand.left_or_right = r.byte;
        arm->on_gravity_compensation_received(gravity);
        arm->on_torque_scaling_received(torque);
        arm->on_device_handedness_received(hand);
        const state s = arm->get_state(false);
        EXPECT_EQ(s.gravity_comp_enabled, r.gravity) << int(r.byte);
        // The gravity scaling factor is stored whatever the enable byte is.
        EXPECT_EQ(s.gravity_comp_scaling, 0.75F);
        EXPECT_EQ(s.torque_scaling_enabled, r.torque) << int(r.byte);
        EXPECT_EQ(s.handedness, r.handedness) << int(r.byte);
        EXPECT_TRUE(s.gravity_compensation_received && s.torque_scaling_received && s.device_handedness_received);
    }
}

TEST_F(received, body_orientation_counts_only_when_it_is_valid) {
    auto arm = make();
    protocol::vantor3_body_orientation_payload payload;
    payload.orientation = {1.0F, 0.0F, 0.0F, 0.0F};
    arm->on_body_orientation_received(payload);
    state s = arm->get_state(false);
    // The quaternion is stored even when it is not accepted, but the received flag stays false.
    EXPECT_FALSE(s.body_orientation_received);
    EXPECT_EQ(s.body_orientation, core::quaternion(1.0F, 0.0F, 0.0F, 0.0F));

    payload.orientation = {0.5F, 0.5F, 0.5F, 0.5F};
    arm->on_body_orientation_received(payload);
    s = arm->get_state(false);
    EXPECT_TRUE(s.body_orientation_received);
    EXPECT_EQ(s.body_orientation, core::quaternion(0.5F, 0.5F, 0.5F, 0.5F));

    payload.orientation = {0.0F, 0.0F, 0.0F, 0.0F};
    arm->on_body_orientation_received(payload);
    // A later reply does not clear the flag once it is set.
    EXPECT_TRUE(arm->get_state(false).body_orientation_received);  // the flag stays
}

TEST_F(received, the_seventh_start_up_reply_makes_the_arm_ready_with_one_line_and_updates_follow) {
    auto arm = make();
    // Before the arm is ready, a message leads to no "updated" report.
    arm->on_code_ac_received({});
    arm->on_message_received();
    EXPECT_EQ(reports->count("updated"), 0U);

    bring_up(*arm);
    EXPECT_TRUE(arm->is_ready());
    const std::string line = std::string("Vantor3 device on port(") + PORT + ") is ready";
    EXPECT_EQ(logs.count(line), 1U);
    // A second full set of replies logs no second ready line.
    bring_up(*arm);  // later copies of the replies change nothing about readiness
    EXPECT_EQ(logs.count(line), 1U);

    arm->on_message_received();
    arm->on_message_received();
    // Once ready, each message gives one update report, carrying the id and the type (model 4 with
    // kind vantor3 gives vantor3).
    ASSERT_EQ(reports->count("updated"), 2U);
    EXPECT_EQ(reports->reports()[0].id, "1A2B");
    EXPECT_EQ(reports->reports()[0].type, device_type::vantor3);
}

TEST_F(received, the_ready_state_carries_the_live_id_and_while_spoofing_the_frozen_copy_if_asked) {
    auto arm = make();
    std::string id;
    state s;
    // Returns false while the arm is not ready.
    EXPECT_FALSE(arm->get_ready_state(false, id, s));
    bring_up(*arm);
    arm->set_spoofing(true);
    protocol::vantor3_end_effector_state_payload cursor;
    cursor.position = {1.0F, 2.0F, 3.0F};
    arm->on_end_effector_state_received(cursor);

    ASSERT_TRUE(arm->get_ready_state(true, id, s));
    EXPECT_EQ(id, "1A2B");
    // The frozen copy is taken when spoofing starts, before this cursor reply, so its position is
    // still zero; the id it returns is the live one.
    EXPECT_EQ(s.cursor_position, core::vec3(0.0F));
    ASSERT_TRUE(arm->get_ready_state(false, id, s));
    EXPECT_EQ(s.cursor_position, core::vec3(1.0F, 2.0F, 3.0F));
}

TEST_F(received, state_replies_store_positions_as_they_come_and_nan_velocities_as_zero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto arm = make();
    protocol::vantor3_end_effector_state_payload cursor;
    // The NaN x position is stored as it is, while the NaN velocities become zero.
    cursor.position = {nan, 2.0F, 3.0F};
    cursor.velocity = {nan, 5.0F, nan};
    arm->on_end_effector_state_received(cursor);
    state s = arm->get_state(false);
    EXPECT_TRUE(std::isnan(s.cursor_position.x));
    EXPECT_EQ(s.cursor_position.y, 2.0F);
    EXPECT_EQ(s.cursor_velocity, core::vec3(0.0F, 5.0F, 0.0F));
    // An end-effector reply puts the arm in the cartesian domain, a joints reply in the angular
    // domain.
    EXPECT_EQ(s.control_domain, control_domain::cartesian);

    protocol::vantor3_joints_state_payload joints;
    joints.angles = {0.1F, 0.2F, 0.3F};
    joints.angular_velocities = {nan, 1.0F, 2.0F};
    arm->on_joints_state_received(joints);
    s = arm->get_state(false);
    EXPECT_EQ(s.angular_position, (core::math::angles3{0.1F, 0.2F, 0.3F}));
    EXPECT_EQ(s.angular_velocity, (core::math::angles3{0.0F, 1.0F, 2.0F}));
    EXPECT_EQ(s.control_domain, control_domain::angular);

    protocol::vantor3_motion_state_payload motion;
    motion.angles = {1.0F, 2.0F, 3.0F};
    motion.angular_velocities = {nan, nan, nan};
    motion.position = {4.0F, 5.0F, 6.0F};
    motion.velocity = {7.0F, nan, 9.0F};
    arm->on_motion_state_received(motion);
    s = arm->get_state(false);
    EXPECT_EQ(s.angular_position, (core::math::angles3{1.0F, 2.0F, 3.0F}));
    EXPECT_EQ(s.angular_velocity, (core::math::angles3{}));
    EXPECT_EQ(s.cursor_position, core::vec3(4.0F, 5.0F, 6.0F));
    EXPECT_EQ(s.cursor_velocity, core::vec3(7.0F, 0.0F, 9.0F));
    // A motion-state reply sets both positions and velocities, NaN velocities again as zero, and
    // keeps the domain the joints reply set.
    EXPECT_EQ(s.control_domain, control_domain::angular);  // a motion state leaves it

    protocol::vantor3_code_ac_payload ac;
    // With these payloads the arm counts as powered and calibrated.
    ac.data = 3;
    arm->on_code_ac_received(ac);
    protocol::vantor3_code_ad_3_payload ad;
    ad.data = {1, 0};
    arm->on_code_ad_3_received(ad);
    s = arm->get_state(false);
    EXPECT_TRUE(s.is_powered);
    EXPECT_TRUE(s.calibrated);
    // Power and calibration do not make the arm ready; only the start-up replies do.
    EXPECT_FALSE(s.ready);
}

TEST_F(received, a_refused_command_is_logged_with_its_header_and_subcode_when_it_had_one) {
    auto arm = make();
    protocol::vantor3_device_info_payload info;
    info.device_id = 0x1A2B;
    // The device information gives the "#1A2B" in the log prefix.
    arm->on_device_info_received(info);
    protocol::vantor3_command_not_recognized_payload refused;
    refused.count = 2;
    refused.header = 0x2A;
    refused.subcode = 0x13;
    // A count of 2 logs header and subcode, a count of 1 the header only, each as two uppercase
    // hex digits.
    arm->on_command_not_recognized_code_received(refused);
    refused.count = 1;
    arm->on_command_not_recognized_code_received(refused);
    EXPECT_EQ(logs.count("[Vantor #1A2B] command header(2A) subcode(13) not recognized."), 1U);
    EXPECT_EQ(logs.count("[Vantor #1A2B] command header(2A) not recognized."), 1U);
}

TEST_F(received, a_spoofed_arm_shows_its_frozen_state_only_to_who_asks_for_it) {
    auto arm = make();
    protocol::vantor3_end_effector_state_payload cursor;
    cursor.position = {1.0F, 1.0F, 1.0F};
    arm->on_end_effector_state_received(cursor);
    // Turning spoofing on freezes the state as it is now, with position (1, 1, 1).
    arm->set_spoofing(true);
    EXPECT_TRUE(arm->is_spoofing());
    cursor.position = {2.0F, 2.0F, 2.0F};
    arm->on_end_effector_state_received(cursor);
    // get_state(true) returns the frozen copy and get_state(false) the live one.
    EXPECT_EQ(arm->get_state(true).cursor_position, core::vec3(1.0F));
    EXPECT_EQ(arm->get_state(false).cursor_position, core::vec3(2.0F));
    arm->set_spoofing(false);
    // With spoofing off, get_state(true) returns the live state again.
    EXPECT_EQ(arm->get_state(true).cursor_position, core::vec3(2.0F));
    EXPECT_FALSE(arm->is_spoofing());
}

TEST_F(received, a_start_on_a_port_that_cannot_open_fails_stopped_and_reports_nothing) {
    auto arm = make();
    EXPECT_FALSE(arm->start());
    EXPECT_FALSE(arm->is_started());
    // The failed start sends no stop report to listeners, even though it logs a stop line.
    EXPECT_EQ(reports->count("stopped"), 0U);
    const auto messages = logs.messages();
    const std::string failed = std::string("Vantor3 device failed to start on port(") + PORT + ")";
    const std::string stopped = std::string("Vantor3 device () stopped on port(") + PORT + ")";
    const auto at = std::find(messages.begin(), messages.end(), failed);
    ASSERT_NE(at, messages.end());
    ASSERT_NE(at + 1, messages.end());
    // The stop line comes right after the failure line, with an empty id because no device
    // information arrived.
    EXPECT_EQ(*(at + 1), stopped);
}

}  // namespace
}  // namespace corvane::devices
