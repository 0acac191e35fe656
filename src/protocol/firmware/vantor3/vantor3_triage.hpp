#pragma once
// The Vantor3 client's request triage. The argument order is the walk order that breaks ties
// between requests of equal age: the configuration sets before their queries, the
// configurations before the joint and cursor commands, the motion-state request, then the
// messages without payload with the wake-up first and the configuration save last.

#include "protocol/firmware/vantor3/vantor3_messages.hpp"
#include "protocol/triage_oldest_first.hpp"

namespace corvane::protocol {

template <typename clock_t>
using basic_vantor3_triage = basic_triage_oldest_first<clock_t,
    vantor3_outgoing::device_handedness_set,
    vantor3_outgoing::device_handedness_query,
    vantor3_outgoing::gravity_compensation_set,
    vantor3_outgoing::gravity_compensation_query,
    vantor3_outgoing::haptic_cue_set,
    vantor3_outgoing::haptic_cue_query,
    vantor3_outgoing::imu_orientation_set,
    vantor3_outgoing::imu_orientation_query,
    vantor3_outgoing::max_velocity_dampening_set,
    vantor3_outgoing::max_velocity_dampening_query,
    vantor3_outgoing::return_home_set,
    vantor3_outgoing::return_home_query,
    vantor3_outgoing::torque_scaling_set,
    vantor3_outgoing::torque_scaling_query,
    vantor3_outgoing::end_effector_force,
    vantor3_outgoing::end_effector_position,
    vantor3_outgoing::joints_angles,
    vantor3_outgoing::joints_torque,
    vantor3_outgoing::motion_state_request,
    vantor3_outgoing::wakeup,
    vantor3_outgoing::code_aa_query,
    vantor3_outgoing::code_ab_query,
    vantor3_outgoing::code_ac_query,
    vantor3_outgoing::code_ad_1_query,
    vantor3_outgoing::code_ad_2_query,
    vantor3_outgoing::code_ad_3_query,
    vantor3_outgoing::body_orientation_query,
    vantor3_outgoing::extended_id_query,
    vantor3_outgoing::extended_firmware_version_query,
    vantor3_outgoing::save_configuration>;

using vantor3_triage = basic_vantor3_triage<std::chrono::steady_clock>;

static_assert(vantor3_triage::COUNT == VANTOR3_OUTGOING_COUNT, "every outgoing message has its place");

}  // namespace corvane::protocol
