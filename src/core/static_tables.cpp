/*
 * Defines the process-wide constant lookup tables, and the mutable command handler plugin list
 * together with the mutex that guards it.
 */
#include "core/static_tables.hpp"

namespace corvane::core {

const std::vector<std::string> usb_vendor_ids = {"1A86", "10C4", "16C0", "2FE3"};

const std::unordered_map<std::string_view, int> command_names = {
    {"vibrate_preset", 1},
    {"set_oscillator", 2},
    {"set_oscillators", 3},
};

const std::unordered_map<int, int> device_type_by_kind = {
    {0, 1},
    {1, 2},
    {2, 3},
};

std::vector<std::shared_ptr<service::command_handler_plugin>> command_handler_plugins;
std::mutex command_handler_plugins_mutex;

}  // namespace corvane::core
