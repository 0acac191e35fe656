#pragma once
// Devices of every kind, created and stopped from the detected ports. Placeholder until devices and
// detection arrive: it owns no device. update runs on an engine-pool thread under the engine mutex;
// set_enabled under the same mutex. Nothing fails.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <asio/io_context.hpp>

#include "core/config/engine_config.hpp"
#include "service/manager/detection_manager.hpp"

namespace corvane::service {

struct vantor3_port {
    bool available = false;
    std::int32_t kind = 0;  // 0 vantor3, 1 vantor3x
};

using vantor3_port_map = std::map<std::string, vantor3_port>;

class devices_manager {
public:
    devices_manager(const config::devices_config& config, asio::io_context& io_context);

    devices_manager(const devices_manager&) = delete;
    devices_manager& operator=(const devices_manager&) = delete;

    // Every Vantor3 port with its availability and kind 0, then every available Vantor3x port with
    // kind 1, replacing a Vantor3 entry of the same port.
    static vantor3_port_map make_vantor3_ports(const port_availability& vantor3, const port_availability& vantor3x);

    void update(const vantor3_port_map& vantor3_ports, const port_availability& zelvo_grip_ports,
                const port_availability& wireless_zelvo_grip_ports);
    // false stops every device; true does nothing by itself.
    void set_enabled(bool enable);

    std::uint64_t update_count() const { return _update_count.load(); }
    std::uint64_t set_enabled_count() const { return _set_enabled_count.load(); }

private:
    const config::devices_config _config;
    asio::io_context& _io_context;
    std::atomic<std::uint64_t> _update_count{0};
    std::atomic<std::uint64_t> _set_enabled_count{0};
};

}  // namespace corvane::service
