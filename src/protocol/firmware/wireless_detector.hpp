#pragma once
// wireless_detector: the passive counterpart of the wired detector, for the wireless ZelvoGrip's
// transceiver. The transceiver is recognised by its bus-reported description, so nothing starts
// this detector: it is reset and reported with its port detector and always reads "unknown"
// (passive listening is not built). Calls come from the engine tick; the status reads lock-free.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/device_client_listener.hpp"
#include "core/json/value.hpp"

namespace corvane::protocol {

enum class wireless_detector_status : std::int32_t {
    unknown = 0,
    failed = 1,
    unsupported = 2,
    wireless_zelvo_grip = 3,
};

// "unknown", "failed", ...; empty for a value outside the enumeration.
std::string_view to_string(wireless_detector_status status);

class wireless_detector : public device_client_observable {
public:
    explicit wireless_detector(std::string port_name);
    ~wireless_detector() override;

    wireless_detector(const wireless_detector&) = delete;
    wireless_detector& operator=(const wireless_detector&) = delete;

    // Status unknown, then stop.
    void reset();
    // Nothing while not started (always, in this service).
    void stop();

    // {"port_name", "status"}.
    serialization::json::value to_json() const;

    bool is_started() const { return _started.load(); }
    wireless_detector_status status() const { return _status.load(); }

private:
    void update_status_unknown();

    const std::string _port_name;
    std::atomic<wireless_detector_status> _status{wireless_detector_status::unknown};
    std::atomic<bool> _started{false};
};

}  // namespace corvane::protocol
