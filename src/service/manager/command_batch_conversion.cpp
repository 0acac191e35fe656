/*
 * Turns a parsed command batch of schema 3.0 or 3.1 into session_commands, filling one list per
 * device id in out's maps. For 3.0 each wire type number is remapped to a session kind by the
 * three to_*_kind_v3_0 functions, and only the kind and the values carry over. For 3.1 each
 * command's head is copied by with_head and its wire type number is used as the kind. Deprecated
 * types are rewritten to their replacement, and publish_deprecated posts a command-deprecated
 * event on the process-wide bus as each one is met. Nothing in the input is changed.
 */
#include "service/manager/command_batch_conversion.hpp"

#include <utility>

#include "service/events/event_bus.hpp"

namespace corvane::service {

namespace {

namespace v3_0 = serialization::commands::v3_0;
namespace v3_1 = serialization::commands::v3_1;

// Takes both strings by value so they can be moved into the event's record and message.
void publish_deprecated(std::string command, std::string message) {
    events::event_bus::instance().publish(events::event<events::command_deprecated_event_data>(
        std::move(message), events::command_deprecated_event_data{std::move(command)}));
}

// Command must have skip, transform and basis, and Data must have execute, transform and basis;
// execute false is carried as skip true, so the command is kept rather than dropped.
template <class Command, class Data>
Command with_head(const Data& data) {
    Command command;
    command.skip = !data.execute;
    command.transform = data.transform;
    command.basis = data.basis;
    return command;
}

}  // namespace

// Switches on the raw number: 5 and 6 both give probe_position, and any number outside 1 to 6,
// such as 0 or 7, gives unknown.
std::uint32_t to_vantor_command_kind_v3_0(v3_0::vantor_command_type type) {
    switch (static_cast<std::uint32_t>(type)) {
        case 1:
            return static_cast<std::uint32_t>(vantor_kind::set_cursor_position);
        case 2:
            return static_cast<std::uint32_t>(vantor_kind::set_cursor_force);
        case 3:
            return static_cast<std::uint32_t>(vantor_kind::set_angular_position);
        case 4:
            return static_cast<std::uint32_t>(vantor_kind::set_angular_torque);
        case 5:  // probe_position
        case 6:  // probe_angles
            return static_cast<std::uint32_t>(vantor_kind::probe_position);
        default:
            return static_cast<std::uint32_t>(vantor_kind::unknown);
    }
}

// Only wire type 1 has a kind here; any other number yields 0.
std::uint32_t to_zelvo_grip_command_kind_v3_0(v3_0::zelvo_grip_command_type type) {
    return static_cast<std::uint32_t>(type) == 1 ? static_cast<std::uint32_t>(zelvo_grip_kind::probe_orientation) : 0;
}

std::uint32_t to_wireless_zelvo_grip_command_kind_v3_0(v3_0::wireless_zelvo_grip_command_type type) {
    return static_cast<std::uint32_t>(type) == 1
               ? static_cast<std::uint32_t>(wireless_zelvo_grip_kind::probe_orientation)
               : 0;
}

// Assigning per device id replaces any list out already held for that id.
void to_session_commands_v3_0(const v3_0::devices_commands& in, session_commands& out) {
    for (const auto& [device_id, list] : in.vantor3) {
        std::vector<session_vantor_command> commands;
        commands.reserve(list.size());
        for (const auto& wire : list) {
            auto& command = commands.emplace_back();
            command.kind = to_vantor_command_kind_v3_0(wire.command);
            // The values are copied as they are, whatever the kind.
            command.value = wire.values;
        }
        out.vantor_commands[device_id] = std::move(commands);
    }
    // Grip commands carry only their kind.
    for (const auto& [device_id, list] : in.zelvo_grip) {
        std::vector<session_zelvo_grip_command> commands;
        for (const auto& wire : list) {
            commands.emplace_back().kind = to_zelvo_grip_command_kind_v3_0(wire.command);
        }
        out.zelvo_grip_commands[device_id] = std::move(commands);
    }
    for (const auto& [device_id, list] : in.wireless_zelvo_grip) {
        std::vector<session_wireless_zelvo_grip_command> commands;
        for (const auto& wire : list) {
            commands.emplace_back().kind = to_wireless_zelvo_grip_command_kind_v3_0(wire.command);
        }
        out.wireless_zelvo_grip_commands[device_id] = std::move(commands);
    }
}

void to_session_commands_v3_1(const v3_1::incoming_commands& in, session_commands& out) {
    out.session_id = in.session_id;
    for (const auto& [type, data] : in.session) {
        auto command = with_head<session_wide_command>(data);
        // force_render_state becomes force_render_full_state; every other type keeps its wire
        // number as the kind.
        if (type == v3_1::session_command_type::force_render_state) {
            publish_deprecated("force_render_state", "Please use 'force_render_full_state'");
            command.kind = static_cast<std::uint32_t>(session_wide_kind::force_render_full_state);
        } else {
            command.kind = static_cast<std::uint32_t>(type);
        }
        command.coordinate_origin = data.coordinate_origin;
        out.session_wide_commands.push_back(command);
    }
    for (const auto& entry : in.vantor3) {
        std::vector<session_vantor_command> commands;
        for (const auto& [type, data] : entry.commands) {
            auto command = with_head<session_vantor_command>(data);
            // Both probe types fold into probe_position, and each such command publishes its own
            // event, so a batch with three of them publishes three.
            if (type == v3_1::vantor_command_type::probe_cursor_position ||
                type == v3_1::vantor_command_type::probe_angular_position) {
                publish_deprecated("`probe_cursor_position` or `probe_angular_position`", "Please use 'probe_position'");
                command.kind = static_cast<std::uint32_t>(vantor_kind::probe_position);
            } else {
                command.kind = static_cast<std::uint32_t>(type);
            }
            command.coordinate_origin = data.coordinate_origin;
            command.value = data.values;
            commands.push_back(command);
        }
        // The entries form a list, so a device id that appears twice keeps only the commands of
        // its later entry.
        out.vantor_commands[entry.device_id] = std::move(commands);
        // Every entry writes a plugin list for its id, an empty one when it has none, so
        // out.plugin_commands gets every vantor3 device id of the batch.
        std::vector<session_plugin_command> plugins;
        for (const auto& [name, payload] : entry.plugin_commands) {
            plugins.push_back({name, payload});
        }
        out.plugin_commands[entry.device_id] = std::move(plugins);
    }
    for (const auto& entry : in.zelvo_grip) {
        std::vector<session_zelvo_grip_command> commands;
        for (const auto& [type, data] : entry.commands) {
            auto command = with_head<session_zelvo_grip_command>(data);
            command.kind = static_cast<std::uint32_t>(type);
            commands.push_back(command);
        }
        out.zelvo_grip_commands[entry.device_id] = std::move(commands);
    }
    // Unlike the wired grip lists, wireless commands also carry their extension data.
    for (const auto& entry : in.wireless_zelvo_grip) {
        std::vector<session_wireless_zelvo_grip_command> commands;
        for (const auto& [type, data] : entry.commands) {
            auto command = with_head<session_wireless_zelvo_grip_command>(data);
            command.kind = static_cast<std::uint32_t>(type);
            command.extension_data = data.extension_data;
            commands.push_back(command);
        }
        out.wireless_zelvo_grip_commands[entry.device_id] = std::move(commands);
    }
}

}  // namespace corvane::service
