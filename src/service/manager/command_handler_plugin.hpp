#pragma once
// Interface through which a module receives the arm commands a session does not know, and the
// process-wide registry of such handlers. Registration and removal may run on any thread while
// session server threads read the registry: readers take a copy-on-write snapshot (one shared
// pointer copy under a short lock) and call the handlers without any registry lock held, so a
// handler may register or unregister. Once unregister returns, no batch that starts afterwards
// sees the handler; a batch already holding a snapshot keeps the handler alive until it ends.

#include <memory>
#include <string_view>
#include <vector>

namespace corvane::service {

class session;

struct command_handler_plugin {
    virtual ~command_handler_plugin() = default;
    // True when this plugin handles the command; it then writes its own kind number.
    virtual bool get_command_kind(int device_family, std::string_view name, int& kind) {
        (void)device_family;
        (void)name;
        (void)kind;
        return false;
    }
    virtual void handle_command(std::shared_ptr<session> target, int device_family, std::string_view device_id,
                                int kind, std::string_view payload) = 0;
};

using command_handler_plugin_ptr = std::shared_ptr<command_handler_plugin>;
using command_handler_plugin_list = std::vector<command_handler_plugin_ptr>;

// Appends the plugin (no duplicate check).
void register_command_handler_plugin(const command_handler_plugin_ptr& plugin);
// Removes every entry that points to the same object.
void unregister_command_handler_plugin(const command_handler_plugin_ptr& plugin);
// The registered plugins in registration order, as they stand now; never null.
std::shared_ptr<const command_handler_plugin_list> command_handler_plugins();

}  // namespace corvane::service
