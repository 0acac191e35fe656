#pragma once
// Serial-port detection. Placeholder until devices and detection arrive: it keeps its settings and
// reports no port. update runs on an engine-pool thread under the engine mutex; set_enabled on the
// thread that switches serial networking, also under that mutex. No I/O, nothing fails.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <asio/io_context.hpp>

#include "core/config/engine_config.hpp"

namespace corvane::service {

// Port name -> available.
using port_availability = std::map<std::string, bool>;

class detection_manager {
public:
    detection_manager(const config::detection_config& config, asio::io_context& io_context);

    detection_manager(const detection_manager&) = delete;
    detection_manager& operator=(const detection_manager&) = delete;

    // One detection pass: rebuilds the availability maps.
    void update();
    // false resets every port's detector; true does nothing by itself.
    void set_enabled(bool enable);

    const port_availability& vantor3_ports() const { return _vantor3_ports; }
    const port_availability& vantor3x_ports() const { return _vantor3x_ports; }
    const port_availability& zelvo_grip_ports() const { return _zelvo_grip_ports; }
    const port_availability& wireless_zelvo_grip_ports() const { return _wireless_zelvo_grip_ports; }

    // Passes run so far and the last switch given; for status reports and tests.
    std::uint64_t update_count() const { return _update_count.load(); }
    std::uint64_t set_enabled_count() const { return _set_enabled_count.load(); }

    // For tests: runs inside every update (set it before the engine starts).
    void set_update_hook(std::function<void()> hook) { _update_hook = std::move(hook); }

private:
    const config::detection_config _config;
    asio::io_context& _io_context;
    port_availability _vantor3_ports;
    port_availability _vantor3x_ports;
    port_availability _zelvo_grip_ports;
    port_availability _wireless_zelvo_grip_ports;
    std::atomic<std::uint64_t> _update_count{0};
    std::atomic<std::uint64_t> _set_enabled_count{0};
    std::function<void()> _update_hook;
};

}  // namespace corvane::service
