#pragma once
// One client message converted into schema-independent commands: the addressed session, the
// session-wide commands and, per device id, the arm, plugin, wired-handle and wireless-handle
// command lists. A plain value owned by the batch road for one message; no locks, no failures.
// Lists keep the order in which the conversion appended (the order of application); nothing
// relies on the order of the maps.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/config/coordinate_origin.hpp"
#include "core/math/basis_converter.hpp"
#include "core/math/transform.hpp"
#include "core/math/vector.hpp"
#include "serialization/commands_v3_1.hpp"

namespace corvane::service {

// Head shared by every command record; skip is set when the client sent "execute": false.
struct session_command_head {
    bool skip : 1 = false;
    core::math::transform transform;
    core::basis_converter basis;
};

// Kind numbers: those of the schema 3.1 command types of the same names; the deprecated 3.1 names
// have no kind of their own.
using session_wide_kind = serialization::commands::v3_1::session_command_type;
using vantor_kind = serialization::commands::v3_1::vantor_command_type;
using zelvo_grip_kind = serialization::commands::v3_1::zelvo_grip_command_type;
using wireless_zelvo_grip_kind = serialization::commands::v3_1::wireless_zelvo_grip_command_type;

struct session_wide_command : session_command_head {
    std::uint32_t kind = 0;
    config::coordinate_origin coordinate_origin = config::coordinate_origin::device_base;
};

struct session_vantor_command : session_command_head {
    std::uint32_t kind = 0;
    config::coordinate_origin coordinate_origin = config::coordinate_origin::device_base;
    // Cursor position or force in the session's frame, or joint angles / torques a0, a1, a2.
    core::vec3 value{0.0F};
};

struct session_zelvo_grip_command : session_command_head {
    std::uint32_t kind = 0;
};

using extension_block = std::array<std::uint8_t, 20>;

struct session_wireless_zelvo_grip_command : session_command_head {
    std::uint32_t kind = 0;
    extension_block extension_data{};
};

// An arm command the session does not know, for the command handler plugins: the key it came
// under and the raw JSON text of its value.
struct session_plugin_command {
    std::string name;
    std::string payload;
};

struct session_commands {
    // 0 addresses the sender's own session.
    std::uint32_t session_id = 0;
    std::vector<session_wide_command> session_wide_commands;
    std::unordered_map<std::string, std::vector<session_vantor_command>> vantor_commands;
    std::unordered_map<std::string, std::vector<session_plugin_command>> plugin_commands;
    std::unordered_map<std::string, std::vector<session_zelvo_grip_command>> zelvo_grip_commands;
    std::unordered_map<std::string, std::vector<session_wireless_zelvo_grip_command>> wireless_zelvo_grip_commands;
};

}  // namespace corvane::service
