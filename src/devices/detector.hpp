#pragma once
// detector: decides which kind of device sits on one serial port. A port whose bus-reported
// description names the wireless transceiver is decided without a handshake; any other port is
// asked by its wired detector, retried after silence up to max_number_retry attempts, and given
// up as "unusable" after a failure. A decided port stays decided until reset.
// Threads: update, reset, start, stop and the reads come from the engine tick (one at a time,
// under the engine mutex); the wired detector completes its I/O on the io_context thread.
// Nothing throws; every decision is logged.

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "protocol/firmware/wired_detector.hpp"
#include "protocol/firmware/wireless_detector.hpp"

namespace corvane::devices {

enum class detector_status : std::int32_t {
    pending = 0,
    vantor3 = 1,
    vantor3x = 2,
    zelvo_grip = 3,
    wireless_zelvo_grip = 4,
    unusable = 5,
};

// "pending", "vantor3", ...; empty for a value outside the enumeration.
std::string_view to_string(detector_status status);

class detector {
public:
    using port_set = std::set<std::string>;

    detector(std::string port_name, std::uint32_t max_number_retry, std::chrono::milliseconds timeout,
             asio::io_context& io_context);
    ~detector();

    detector(const detector&) = delete;
    detector& operator=(const detector&) = delete;

    // One decision step with this pass's description sets.
    void update(const port_set& wireless_ports, const port_set& vantor3x_ports);
    // Forgets the decision so that detection starts afresh; nothing unless work had begun.
    void reset();
    void start();
    void stop();

    // {"fallback_wireless_passive", "max_number_retry", "need_reset", "number_retry", "status",
    //  "wired_detector", "wireless_detector"}.
    serialization::json::value to_json() const;

    detector_status status() const { return _status; }
    std::uint32_t number_retry() const { return _number_retry; }
    const std::string& port_name() const { return _port_name; }
    protocol::wired_detector& wired() { return _wired_detector; }

private:
    // Set at construction.
    const std::string _port_name;
    const std::uint32_t _max_number_retry;
    // Engine tick only.
    bool _need_reset = false;
    bool _fallback_wireless_passive = false;  // no path sets it: the transceiver is known by description
    std::uint32_t _number_retry = 0;
    detector_status _status = detector_status::pending;
    protocol::wired_detector _wired_detector;
    protocol::wireless_detector _wireless_detector;
};

}  // namespace corvane::devices
