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

namespace corvane::service {

// Head shared by every command record; skip is set when the client sent "execute": false.
struct session_command_head {
    bool skip : 1 = false;
    core::math::transform transform;
    core::basis_converter basis;
};

enum class session_wide_kind : std::uint32_t {
    unknown = 0,
    force_render_full_state = 1,
    set_coordinate_origin = 2,
    set_basis = 3,
    set_transform = 4,
};

enum class vantor_kind : std::uint32_t {
    unknown = 0,
    set_coordinate_origin = 1,
    set_basis = 2,
    set_transform = 3,
    set_cursor_position = 4,
    set_cursor_force = 5,
    set_angular_position = 6,
    set_angular_torque = 7,
    probe_position = 8,
};

enum class zelvo_grip_kind : std::uint32_t { unknown = 0, set_basis = 1, set_transform = 2, probe_orientation = 3 };

enum class wireless_zelvo_grip_kind : std::uint32_t {
    unknown = 0,
    set_basis = 1,
    set_transform = 2,
    set_extension_data = 3,
    probe_orientation = 4,
};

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
