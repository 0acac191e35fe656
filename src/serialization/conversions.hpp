#pragma once
// Conversion of a devices snapshot into the snapshot records of either schema. Pure
// functions over a private copy of the states: no lock, no log, any thread. The session's
// own values of a 3.1 record (session id, cursor offset, coordinate origin, basis,
// transform) are left at their defaults for the session to fill.

#include "devices/devices_snapshot.hpp"
#include "serialization/snapshots_v3_0.hpp"
#include "serialization/snapshots_v3_1.hpp"

namespace corvane::serialization {

using vantor3_state = ::corvane::devices::vantor3::state;
using zelvo_grip_state = ::corvane::devices::zelvo_grip::state;
using wireless_zelvo_grip_state = ::corvane::devices::wireless_zelvo_grip::state;

// The handle-type byte of a custom wireless handle ('c').
inline constexpr std::uint8_t CUSTOM_HANDLE_TYPE = 0x63;

// cartesian -> position, angular -> angular, anything else -> idle.
vantor3::mode to_vantor_mode(control_domain domain);

void to_devices_v3_0(const service::devices_snapshot& snapshot, devices::v3_0::all& out);
void to_devices_v3_1(const service::devices_snapshot& snapshot, devices::v3_1::all& out);
// The same records, taking the snapshot's texts instead of copying them.
void to_devices_v3_1(service::devices_snapshot&& snapshot, devices::v3_1::all& out);
void to_devices_v3_1_streaming(const service::devices_snapshot& snapshot, devices::v3_1::all_streaming& out);

void to_vantor3_v3_0_full(const vantor3_state& state, vantor3::v3_0::full& out);
void to_vantor3_v3_1_full(const vantor3_state& state, vantor3::v3_1::full& out);
void to_vantor3_v3_1_streaming(const vantor3_state& state, vantor3::v3_1::streaming& out);

void to_zelvo_grip_v3_0_full(const zelvo_grip_state& state, zelvo_grip::v3_0::full& out);
void to_zelvo_grip_v3_1_full(const zelvo_grip_state& state, zelvo_grip::v3_1::full& out);
void to_zelvo_grip_v3_1_streaming(const zelvo_grip_state& state, zelvo_grip::v3_1::streaming& out);

void to_wireless_zelvo_grip_v3_0_full(const wireless_zelvo_grip_state& state, wireless_zelvo_grip::v3_0::full& out);
void to_wireless_zelvo_grip_v3_1_full(const wireless_zelvo_grip_state& state, wireless_zelvo_grip::v3_1::full& out);
void to_wireless_zelvo_grip_v3_1_full_extended(const wireless_zelvo_grip_state& state,
                                               wireless_zelvo_grip::v3_1::full_extended& out);
void to_wireless_zelvo_grip_v3_1_streaming(const wireless_zelvo_grip_state& state,
                                           wireless_zelvo_grip::v3_1::streaming& out);
void to_wireless_zelvo_grip_v3_1_streaming_extended(const wireless_zelvo_grip_state& state,
                                                    wireless_zelvo_grip::v3_1::streaming_extended& out);

}  // namespace corvane::serialization
