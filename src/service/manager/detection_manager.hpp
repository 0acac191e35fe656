#pragma once
// detection_manager: the service's picture of the serial ports. Each pass lists the ports, keeps
// those of an allowed vendor that are not blacklisted, advances one port detector per port and
// rebuilds one availability map per device kind for the devices manager. Ports once seen stay in
// the maps (false while absent) and keep their detector, which is reset when the port goes.
// Threads: update, set_enabled and reset_port run on the engine pool under the engine mutex; the
// map accessors are read there too. detection_status_text may come from any thread: it and every
// pass take `_mutex`. Rejections are logged on loud passes only (the first, then at most one per
// detection_failure_log_delay); a listing that fails keeps the previous result. Nothing throws.

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config/engine_config.hpp"
#include "devices/detector.hpp"
#include "platforms/linux/serial_ports.hpp"

namespace corvane::service {

// Port name -> available.
using port_availability = std::map<std::string, bool>;

class detection_manager {
public:
    // The ports of one pass; an empty optional when they could not be listed (reason in the text).
    using port_lister = std::function<std::optional<std::vector<platform::serial_port_entry>>(std::string& error_text)>;

    // Lists the system's ports (sysfs and CORVANE_EXTRA_SERIAL_PORTS) unless given a lister.
    detection_manager(const config::detection_config& config, asio::io_context& io_context, port_lister lister = {});
    ~detection_manager();

    detection_manager(const detection_manager&) = delete;
    detection_manager& operator=(const detection_manager&) = delete;

    // One detection pass: update_ports, update_detectors, update_port_lists.
    void update();
    // false resets every port's detector; true does nothing by itself.
    void set_enabled(bool enable);
    // Forgets the decision on one port (its device stopped by itself: the next device plugged in
    // may take the same tty name), so the next pass asks the port again.
    void reset_port(const std::string& port);

    // Per-kind maps for the devices manager, as of the last pass.
    const port_availability& vantor3_ports() const { return _ports_vantor3; }
    const port_availability& vantor3x_ports() const { return _ports_vantor3x; }
    const port_availability& zelvo_grip_ports() const { return _ports_zelvo_grip; }
    const port_availability& wireless_zelvo_grip_ports() const { return _ports_wireless_zelvo_grip; }
    const port_availability& ports() const { return _ports; }
    const std::vector<std::string>& ports_undetected() const { return _ports_undetected; }

    // The detection status object of the HTTP expert status as compact JSON (keys in byte order).
    std::string detection_status_text() const;

    // Passes run so far and switches given; for status reports and tests.
    std::uint64_t update_count() const { return _update_count.load(); }
    std::uint64_t set_enabled_count() const { return _set_enabled_count.load(); }

    // For tests: runs inside every update (set it before the engine starts).
    void set_update_hook(std::function<void()> hook) { _update_hook = std::move(hook); }

private:
    // False when the ports could not be listed: the pass then changes nothing.
    bool update_ports();
    void update_detectors();
    void update_port_lists();
    bool loud_pass();
    void set_kind(const std::string& port, bool vantor3, bool vantor3x, bool zelvo_grip, bool wireless_zelvo_grip);

    // Set at construction.
    const std::set<std::string> _blacklisted_ports;
    const std::vector<std::string> _allowed_port_descriptions;  // held; no pass uses it
    const std::vector<std::string> _vendor_ids;
    const std::vector<std::string> _wireless_port_descriptions;
    const std::vector<std::string> _driver_service_names;
    const std::uint32_t _max_number_retry;
    const std::chrono::seconds _timeout;
    const std::chrono::seconds _detection_failure_log_delay;
    asio::io_context& _io_context;
    const port_lister _lister;

    // Guarded by _mutex.
    mutable std::mutex _mutex;
    port_availability _ports;
    port_availability _ports_vantor3;
    port_availability _ports_vantor3x;
    port_availability _ports_zelvo_grip;
    port_availability _ports_wireless_zelvo_grip;
    std::map<std::string, std::unique_ptr<devices::detector>> _detectors;
    std::vector<std::string> _ports_available;
    std::vector<std::string> _ports_vantor3_available;
    std::vector<std::string> _ports_vantor3x_available;
    std::vector<std::string> _ports_zelvo_grip_available;
    std::vector<std::string> _ports_wireless_zelvo_grip_available;
    std::vector<std::string> _ports_undetected;
    std::optional<std::chrono::steady_clock::time_point> _last_failure_log;  // empty: the next pass is loud
    std::vector<platform::serial_port_entry> _listed;                        // this pass's listing

    std::atomic<std::uint64_t> _update_count{0};
    std::atomic<std::uint64_t> _set_enabled_count{0};
    std::function<void()> _update_hook;
};

}  // namespace corvane::service
