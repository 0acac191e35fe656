#pragma once
// Process-wide lookup tables and the list of command handler plugins. The tables are complete
// before main runs and only read afterwards. command_handler_plugins is changed by the Ovra
// module when it is created and destroyed and read by the sessions: use it under
// command_handler_plugins_mutex. Inline variables: a namespace-scope object defined after this
// header is included (a default configuration, say) is initialised after them.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::service {
class command_handler_plugin;
}  // namespace corvane::service

namespace corvane::core {

// USB vendor ids accepted by serial-port detection by default, in this order.
inline const std::vector<std::string> usb_vendor_ids = {"1A86", "10C4", "16C0", "2FE3"};

// Ovra command name -> command kind; names match whole and case-sensitively.
inline const std::unordered_map<std::string_view, int> command_names = {
    {"vibrate_preset", 1},
    {"set_oscillator", 2},
    {"set_oscillators", 3},
};

// Arm kind (0 Vantor3, 1 Vantor3x, 2 Pellox) -> device_type value (1, 2, 3).
inline const std::unordered_map<int, int> device_type_by_kind = {
    {0, 1},
    {1, 2},
    {2, 3},
};

inline std::vector<std::shared_ptr<service::command_handler_plugin>> command_handler_plugins;
inline std::mutex command_handler_plugins_mutex;

}  // namespace corvane::core
