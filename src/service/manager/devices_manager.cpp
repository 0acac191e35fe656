#include "service/manager/devices_manager.hpp"

namespace corvane::service {

devices_manager::devices_manager(const config::devices_config& config, asio::io_context& io_context)
    : _config(config), _io_context(io_context) {}

vantor3_port_map devices_manager::make_vantor3_ports(const port_availability& vantor3,
                                                     const port_availability& vantor3x) {
    vantor3_port_map ports;
    for (const auto& [port, available] : vantor3) {
        ports[port] = {available, 0};
    }
    for (const auto& [port, available] : vantor3x) {
        if (available) {
            ports[port] = {true, 1};
        }
    }
    return ports;
}

void devices_manager::update(const vantor3_port_map& /*vantor3_ports*/, const port_availability& /*zelvo_grip_ports*/,
                             const port_availability& /*wireless_zelvo_grip_ports*/) {
    _update_count.fetch_add(1);
}

void devices_manager::set_enabled(bool /*enable*/) { _set_enabled_count.fetch_add(1); }

}  // namespace corvane::service
