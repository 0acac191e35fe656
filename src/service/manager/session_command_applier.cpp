/*
 * Applies one converted command batch to a target session in a fixed order: session-wide commands
 * first, then arm commands with the context's force scale, then wired-handle and wireless-handle
 * commands, then plugin commands. The whole batch is dropped when the context's
 * session_commands_enable flag is false on entry. Each per-device list is replayed in its stored
 * order, while the order across device ids follows the unordered maps. Each plugin command goes to
 * the first handler plugin that recognises its name.
 */
#include "service/manager/session_command_applier.hpp"

#include "service/events/event_types.hpp"
#include "service/manager/command_handler_plugin.hpp"

namespace corvane::service {

void session_command_applier::apply_session_commands(const session_ptr& target,
                                                     const session_commands& commands) const {
    // The gate is read once per batch, so it cannot switch off part way through one batch.
    if (!_context.session_commands_enable.load()) {
        return;
    }
    for (const auto& command : commands.session_wide_commands) {
        target->process_command(command);
    }
    for (const auto& [device_id, list] : commands.vantor_commands) {
        for (const auto& command : list) {
            // The force scale is read again for each command and passed to the session, which
            // applies it in device axes.
            target->process_command(device_id, command, _context.get_force_scale());
        }
    }
    for (const auto& [device_id, list] : commands.zelvo_grip_commands) {
        for (const auto& command : list) {
            target->process_command(device_id, command);
        }
    }
    for (const auto& [device_id, list] : commands.wireless_zelvo_grip_commands) {
        for (const auto& command : list) {
            target->process_command(device_id, command);
        }
    }
    apply_plugin_commands(target, commands);
}

void session_command_applier::apply_plugin_commands(const session_ptr& target,
                                                    const session_commands& commands) const {
    // An empty map returns here before the plugin list is fetched.
    if (commands.plugin_commands.empty()) {
        return;
    }
    // Every plugin command is offered under the arm family, whatever device the id names.
    constexpr int ARM_FAMILY = static_cast<int>(events::device_family::vantor);
    const auto plugins = command_handler_plugins();
    for (const auto& [device_id, list] : commands.plugin_commands) {
        // A plugin command drives the arm like a built-in one: ignored while the screensaver has it.
        if (list.empty() || target->is_spoofed_arm(device_id)) {
            continue;
        }
        for (const auto& command : list) {
            int kind = 0;
            // Only the first plugin that reports a kind for the name handles the command, and
            // later plugins never see it. A name that no plugin knows is dropped without a log.
            for (const auto& plugin : *plugins) {
                if (plugin->get_command_kind(ARM_FAMILY, command.name, kind)) {
                    plugin->handle_command(target, ARM_FAMILY, device_id, kind, command.payload);
                    break;
                }
            }
        }
    }
}

}  // namespace corvane::service
