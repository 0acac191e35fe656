/*
 * Drives the decision for one serial port as a small state machine on _status, advanced by
 * repeated update calls. A port in the wireless description set is decided at once. Otherwise the
 * first update starts the wired detector and later updates wait while it runs. They then map its
 * result to a status, retrying after a timeout until _max_number_retry attempts are used. Once
 * _status leaves pending, update does nothing until reset, which acts only when _need_reset was
 * set.
 */
#include "devices/detector.hpp"

#include <array>
#include <utility>

#include "core/log.hpp"

namespace corvane::devices {

namespace {
// Indexed by the detector_status value, so the order must match the enumeration, from 0 pending to
// 5 unusable.
constexpr std::array<std::string_view, 6> STATUS_NAMES{
    "pending", "vantor3", "vantor3x", "zelvo_grip", "wireless_zelvo_grip", "unusable"};
}  // namespace

std::string_view to_string(detector_status status) {
    const auto index = static_cast<std::size_t>(status);
    // A value cast from outside 0..5 gives an empty view rather than reading past the array.
    return index < STATUS_NAMES.size() ? STATUS_NAMES[index] : std::string_view();
}

detector::detector(std::string port_name, std::uint32_t max_number_retry, std::chrono::milliseconds timeout,
                   asio::io_context& io_context)
    : _port_name(std::move(port_name)),
      _max_number_retry(max_number_retry),
      _wired_detector(_port_name, timeout, io_context),
      _wireless_detector(_port_name) {}

detector::~detector() {
    stop();
}

void detector::start() {
    _wired_detector.start();
}

void detector::stop() {
    _wired_detector.stop();
    _wireless_detector.stop();
}

void detector::update(const port_set& wireless_ports, const port_set& vantor3x_ports) {
    using protocol::wired_detector_status;
    if (_status != detector_status::pending) {
        return;
    }
    // Checked before the retry count, so a port listed on the first pass is decided without the
    // wired detector ever being started.
    if (wireless_ports.contains(_port_name)) {
        _need_reset = true;
        _status = detector_status::wireless_zelvo_grip;
        LOG_INFO("wireless zelvo grip device detected on port({})", _port_name);
        return;
    }
    // A retry count of 0 marks the first step. It sets _need_reset so that reset will act, counts
    // attempt 1 and starts the wired detector; the result is read on a later call.
    if (_number_retry == 0) {
        _need_reset = true;
        _number_retry = 1;
        start();
        return;
    }
    // No result is read while the wired detector is still running.
    if (_wired_detector.is_started()) {
        return;
    }
    switch (_wired_detector.status()) {
        case wired_detector_status::unknown:
            _status = detector_status::pending;
            LOG_INFO("detection is still unknown for port({}): waiting...", _port_name);
            return;
        case wired_detector_status::failed:
            _status = detector_status::unusable;
            LOG_INFO("detection failed for port({}): skipping...", _port_name);
            return;
        case wired_detector_status::unsupported:
            _status = detector_status::unusable;
            LOG_INFO("unsupported device detected on port({})", _port_name);
            return;
        // With _max_number_retry 3, timeouts on attempts 1 and 2 start attempts 2 and 3. A timeout
        // on attempt 3 finds 3 < 3 false and marks the port unusable. A maximum of 0 or 1 allows a
        // single attempt.
        case wired_detector_status::timeout:
            LOG_INFO("detection inconclusive on port({})", _port_name);
            if (_number_retry < _max_number_retry) {
                LOG_INFO("retrying detection port({}) retry: {} out of {}", _port_name, _number_retry,
                         _max_number_retry);
                ++_number_retry;
                start();
            } else {
                _status = detector_status::unusable;
                LOG_INFO("max number of retries reached for port({}): skipping...", _port_name);
            }
            return;
        case wired_detector_status::vantor3:
            // The caller's vantor3x description set decides whether a vantor3 answer is reported
            // as vantor3x.
            if (vantor3x_ports.contains(_port_name)) {
                _status = detector_status::vantor3x;
                LOG_INFO("vantor3x device detected on port({})", _port_name);
            } else {
                _status = detector_status::vantor3;
                LOG_INFO("vantor3 device detected on port({})", _port_name);
            }
            return;
        case wired_detector_status::zelvo_grip:
            _status = detector_status::zelvo_grip;
            LOG_INFO("zelvo grip device detected on port({})", _port_name);
            return;
        case wired_detector_status::wireless_zelvo_grip:
            _status = detector_status::wireless_zelvo_grip;
            LOG_INFO("wireless zelvo grip device detected on port({})", _port_name);
            return;
    }
    // Reached only for a wired status outside the listed cases, and _status stays pending.
    LOG_INFO("unhandled wired detection status for port({}): skipping...", _port_name);
}

void detector::reset() {
    // Without _need_reset no work had begun, so there is nothing to undo.
    if (!_need_reset) {
        return;
    }
    _need_reset = false;
    _fallback_wireless_passive = false;
    _number_retry = 0;
    _status = detector_status::pending;
    _wired_detector.reset();
    _wireless_detector.reset();
}

serialization::json::value detector::to_json() const {
    serialization::json::value json;
    json["fallback_wireless_passive"] = _fallback_wireless_passive;
    json["max_number_retry"] = _max_number_retry;
    json["need_reset"] = _need_reset;
    json["number_retry"] = _number_retry;
    json["status"] = std::string(to_string(_status));
    json["wired_detector"] = _wired_detector.to_json();
    json["wireless_detector"] = _wireless_detector.to_json();
    return json;
}

}  // namespace corvane::devices
