// Readable names of the 30 outgoing Vantor3 message types, as the triage prints them.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/type_name.hpp"
#include "protocol/firmware/vantor3/vantor3_messages.hpp"

namespace corvane::protocol {
namespace {

namespace out = vantor3_outgoing;

using named_types = std::tuple<
    out::device_handedness_set, out::device_handedness_query, out::gravity_compensation_set,
    out::gravity_compensation_query, out::haptic_cue_set, out::haptic_cue_query, out::imu_orientation_set,
    out::imu_orientation_query, out::max_velocity_dampening_set, out::max_velocity_dampening_query,
    out::return_home_set, out::return_home_query, out::torque_scaling_set, out::torque_scaling_query,
    out::end_effector_force, out::end_effector_position, out::joints_angles, out::joints_torque,
    out::motion_state_request, out::wakeup, out::code_aa_query, out::code_ab_query, out::code_ac_query,
    out::code_ad_1_query, out::code_ad_2_query, out::code_ad_3_query, out::body_orientation_query,
    out::extended_id_query, out::extended_firmware_version_query, out::save_configuration>;

// There is one expected name per entry of named_types, in the same order. Types that carry a
// payload print their payload type and their code bytes as decimal template arguments; types
// without a payload print only their codes. There are no spaces after the commas.
const std::vector<std::string> EXPECTED{
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_device_handedness_request_payload,14,227,1>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_device_handedness_request_payload,14,227,0>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_gravity_compensation_request_payload,14,225,1>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_gravity_compensation_request_payload,14,225,0>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_haptic_cue_request_payload,14,229,1>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_haptic_cue_request_payload,14,229,0>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_imu_orientation_request_payload,14,228,1>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_imu_orientation_request_payload,14,228,0>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_max_velocity_dampening_request_payload,14,230,1>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_max_velocity_dampening_request_payload,14,230,0>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_return_home_request_payload,14,231,1>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_return_home_request_payload,14,231,0>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_torque_scaling_request_payload,14,226,1>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_device_config_torque_scaling_request_payload,14,226,0>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_end_effector_force_payload,42>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_end_effector_position_payload,44>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_joints_angles_payload,28>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_joints_torque_payload,26>",
    "protocol::outgoing_firmware_message_with_payload<protocol::vantor3_motion_state_request_payload,174>",
    "protocol::outgoing_firmware_message_without_payload<10>",
    "protocol::outgoing_firmware_message_without_payload<170>",
    "protocol::outgoing_firmware_message_without_payload<171>",
    "protocol::outgoing_firmware_message_without_payload<172>",
    "protocol::outgoing_firmware_message_without_payload<173,1>",
    "protocol::outgoing_firmware_message_without_payload<173,2>",
    "protocol::outgoing_firmware_message_without_payload<173,3>",
    "protocol::outgoing_firmware_message_without_payload<12>",
    "protocol::outgoing_firmware_message_without_payload<13,209>",
    "protocol::outgoing_firmware_message_without_payload<13,210>",
    "protocol::outgoing_firmware_message_without_payload<14,224>",
};

// The primary template is left undefined, so only the tuple specialization below can be used.
template <typename tuple_t>
struct names_of;
template <typename... types_t>
struct names_of<std::tuple<types_t...>> {
    // cached() copies each type's name into a vector in tuple order. addresses() keeps the address
    // of each cached string instead, which needs cached_type_name to return an lvalue reference to
    // a stored string.
    static std::vector<std::string> cached() { return {cached_type_name<types_t>()...}; }
    static std::vector<const std::string*> addresses() { return {&cached_type_name<types_t>()...}; }
};

TEST(vantor3_type_names, equal_the_names_table) {
    const auto names = names_of<named_types>::cached();
    // The sizes are asserted first so the indexed loop stays within both vectors; the row index
    // labels each failing name.
    ASSERT_EQ(names.size(), EXPECTED.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], EXPECTED[i]) << "row " << i;
    }
}

// Both threads ask for all thirty names at the same time. Equal address vectors show that each
// name is one shared string, built once. The third call after join shows that later calls reuse
// the same strings.
TEST(vantor3_type_names, are_built_once_and_shared_across_threads) {
    // Slot 1 is filled by the other thread and slot 0 by this one; join orders the other thread's
    // write before the comparison.
    std::vector<const std::string*> seen[2];
    std::thread other([&] { seen[1] = names_of<named_types>::addresses(); });
    seen[0] = names_of<named_types>::addresses();
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], names_of<named_types>::addresses());
    // The wake-up type is the same instance whichever client asks.
    EXPECT_EQ(&cached_type_name<outgoing_firmware_message_without_payload<0x0A>>(), seen[0][19]);
}

}  // namespace
}  // namespace corvane::protocol
