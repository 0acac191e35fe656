/*
 * Gives the passive wireless detector its status names, reset, stop and JSON report. A reset logs,
 * sets the status to unknown, then stops. A stop notifies listeners only when the started flag was
 * set. The destructor stops as well.
 */
#include "protocol/firmware/wireless_detector.hpp"

#include <array>
#include <utility>

#include "core/log.hpp"

namespace corvane::protocol {

namespace {
// Indexed by the enumeration value, so the order must follow wireless_detector_status from 0 to 3.
constexpr std::array<std::string_view, 4> WIRELESS_STATUS_NAMES{"unknown", "failed", "unsupported",
                                                                "wireless_zelvo_grip"};
}  // namespace

std::string_view to_string(wireless_detector_status status) {
    const auto index = static_cast<std::size_t>(status);
    // For example, a value of 4 gives index 4, which is not below the size of 4, so the result is
    // an empty view.
    return index < WIRELESS_STATUS_NAMES.size() ? WIRELESS_STATUS_NAMES[index] : std::string_view();
}

wireless_detector::wireless_detector(std::string port_name) : _port_name(std::move(port_name)) {}

wireless_detector::~wireless_detector() {
    stop();
}

void wireless_detector::reset() {
    LOG_INFO("wireless_detector reset on serial port({})", _port_name);
    update_status_unknown();
}

void wireless_detector::update_status_unknown() {
    LOG_INFO("detection status reset to unknown device on port({})", _port_name);
    _status = wireless_detector_status::unknown;
    stop();
}

void wireless_detector::stop() {
    // The exchange lets only the call that flips the flag from true to false notify listeners. Any
    // later or concurrent call returns here.
    if (!_started.exchange(false)) {
        return;
    }
    LOG_INFO("wireless_detector on serial port({}) stopping", _port_name);
    notify_stopped();
    LOG_INFO("wireless_detector on serial port({}) stopped", _port_name);
}

serialization::json::value wireless_detector::to_json() const {
    serialization::json::value json;
    json["port_name"] = _port_name;
    json["status"] = std::string(to_string(status()));
    return json;
}

}  // namespace corvane::protocol
