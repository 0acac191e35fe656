#pragma once
// Conversion of a read command batch of either schema into schema-independent session commands. Decides
// nothing about devices, locks nothing and logs nothing; a schema "3.1" batch publishes one
// command-deprecated event per deprecated command name on the process's event bus.
// Runs on a session server thread; touches only the records it is given.

#include <cstdint>
#include <string>
#include <string_view>

#include "serialization/commands_v3_0.hpp"
#include "serialization/commands_v3_1.hpp"
#include "service/manager/session_commands.hpp"

namespace corvane::service {

// Expects the empty batch that construction gives.
void to_session_commands_v3_0(const serialization::commands::v3_0::devices_commands& in, session_commands& out);
void to_session_commands_v3_1(const serialization::commands::v3_1::incoming_commands& in, session_commands& out);

std::uint32_t to_vantor_command_kind_v3_0(serialization::commands::v3_0::vantor_command_type type);
std::uint32_t to_zelvo_grip_command_kind_v3_0(serialization::commands::v3_0::zelvo_grip_command_type type);
std::uint32_t to_wireless_zelvo_grip_command_kind_v3_0(
    serialization::commands::v3_0::wireless_zelvo_grip_command_type type);


}  // namespace corvane::service
