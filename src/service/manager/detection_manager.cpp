#include "service/manager/detection_manager.hpp"

#include <utility>

#include "core/log.hpp"
#include "protocol/utils/port_filters.hpp"

namespace corvane::service {

namespace {

const std::vector<std::string> VANTOR3X_PORT_DESCRIPTIONS{"Corvane vantor3x"};

// {"a", "b"}: the allowed set as the rejection line shows it.
std::string format_port_set(const protocol::port_set& ports) {
    std::string text = "{";
    for (const auto& port : ports) {
        if (text.size() > 1) {
            text += ", ";
        }
        text += '"' + port + '"';
    }
    return text + "}";
}

serialization::json::value availability_json(const port_availability& ports) {
    serialization::json::value::array items;
    for (const auto& [port, available] : ports) {
        serialization::json::value item;
        item["available"] = available;
        item["port_name"] = port;
        items.push_back(std::move(item));
    }
    return items;
}

serialization::json::value names_json(const std::vector<std::string>& ports) {
    serialization::json::value::array items(ports.begin(), ports.end());
    return items;
}

}  // namespace

detection_manager::detection_manager(const config::detection_config& config, asio::io_context& io_context,
                                     port_lister lister)
    : _blacklisted_ports(config.blacklisted_ports),
      _allowed_port_descriptions(config.allowed_port_descriptions),
      _vendor_ids(config.vendor_ids),
      _wireless_port_descriptions(config.wireless_port_descriptions),
      _driver_service_names(config.driver_service_names),
      _max_number_retry(config.max_number_retry),
      _timeout(config.timeout),
      _detection_failure_log_delay(config.detection_failure_log_delay),
      _io_context(io_context),
      _lister(lister ? std::move(lister) : port_lister([](std::string& error_text) {
          return platform::list_serial_ports(platform::SYSFS_ROOT, &error_text);
      })) {}

detection_manager::~detection_manager() {
    std::lock_guard lock(_mutex);
    _detectors.clear();  // each stops its handshake
}

void detection_manager::update() {
    if (_update_hook) {
        _update_hook();
    }
    _update_count.fetch_add(1);
    std::lock_guard lock(_mutex);
    if (!update_ports()) {
        return;
    }
    update_detectors();
    update_port_lists();
}

bool detection_manager::loud_pass() {
    const auto now = std::chrono::steady_clock::now();
    if (_last_failure_log && now - *_last_failure_log < _detection_failure_log_delay) {
        return false;
    }
    _last_failure_log = now;
    return true;
}

void detection_manager::set_kind(const std::string& port, bool vantor3, bool vantor3x, bool zelvo_grip,
                                 bool wireless_zelvo_grip) {
    _ports_vantor3[port] = vantor3;
    _ports_vantor3x[port] = vantor3x;
    _ports_zelvo_grip[port] = zelvo_grip;
    _ports_wireless_zelvo_grip[port] = wireless_zelvo_grip;
}

bool detection_manager::update_ports() {
    const bool loud = loud_pass();
    std::string error_text;
    auto listing = _lister(error_text);
    if (!listing) {
        if (loud) {
            LOG_WARNING("unable to list the serial ports ({}): keeping the previous result", error_text);
        }
        return false;
    }
    _listed = std::move(*listing);
    const protocol::port_set listed = protocol::list_com_ports(_listed, _driver_service_names);
    const protocol::port_set allowed = protocol::allowed_device_vendor_id(_listed, _vendor_ids, !loud);

    std::set<std::string> valid;
    for (const auto& port : listed) {
        if (!allowed.contains(port)) {
            if (loud) {
                LOG_INFO("port({}) is not on the allowed list {}: skipping...", port, format_port_set(allowed));
            }
        } else if (_blacklisted_ports.contains(port)) {
            if (loud) {
                LOG_INFO("port({}) has been blacklisted: skipping...", port);
            }
        } else {
            valid.insert(port);
        }
    }
    for (auto& [port, available] : _ports) {
        available = valid.contains(port);
        if (!available) {
            set_kind(port, false, false, false, false);
        }
    }
    for (const auto& port : valid) {
        if (_ports.contains(port)) {
            continue;
        }
        _detectors.emplace(port, std::make_unique<devices::detector>(
                                     port, _max_number_retry,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(_timeout), _io_context));
        _ports[port] = true;
        set_kind(port, false, false, false, false);
    }
    return true;
}

void detection_manager::update_detectors() {
    const protocol::port_set wireless_ports =
        protocol::com_ports_by_bus_reported_description(_listed, _wireless_port_descriptions);
    const protocol::port_set vantor3x_ports =
        protocol::com_ports_by_bus_reported_description(_listed, VANTOR3X_PORT_DESCRIPTIONS);
    for (const auto& [port, available] : _ports) {
        auto& detector = *_detectors.at(port);
        if (available) {
            detector.update(wireless_ports, vantor3x_ports);
        } else {
            detector.reset();
        }
    }
}

void detection_manager::update_port_lists() {
    using devices::detector_status;
    _ports_available.clear();
    _ports_vantor3_available.clear();
    _ports_vantor3x_available.clear();
    _ports_zelvo_grip_available.clear();
    _ports_wireless_zelvo_grip_available.clear();
    _ports_undetected.clear();
    for (const auto& [port, detector] : _detectors) {
        switch (detector->status()) {
            case detector_status::vantor3:
                _ports_available.push_back(port);
                _ports_vantor3_available.push_back(port);
                set_kind(port, true, false, false, false);
                break;
            case detector_status::vantor3x:
                _ports_available.push_back(port);
                _ports_vantor3x_available.push_back(port);
                set_kind(port, false, true, false, false);
                break;
            case detector_status::zelvo_grip:
                _ports_available.push_back(port);
                _ports_zelvo_grip_available.push_back(port);
                set_kind(port, false, false, true, false);
                break;
            case detector_status::wireless_zelvo_grip:
                _ports_available.push_back(port);
                _ports_wireless_zelvo_grip_available.push_back(port);
                set_kind(port, false, false, false, true);
                break;
            default:
                _ports_undetected.push_back(port);
                set_kind(port, false, false, false, false);
                break;
        }
    }
}

void detection_manager::set_enabled(bool enable) {
    _set_enabled_count.fetch_add(1);
    if (enable) {
        return;
    }
    std::lock_guard lock(_mutex);
    for (auto& [port, detector] : _detectors) {
        detector->reset();
    }
}

void detection_manager::reset_port(const std::string& port) {
    std::lock_guard lock(_mutex);
    if (auto it = _detectors.find(port); it != _detectors.end()) {
        it->second->reset();
        set_kind(port, false, false, false, false);  // pending until its next handshake
    }
}

serialization::json::value detection_manager::detection_status_json() const {
    std::lock_guard lock(_mutex);
    serialization::json::value json;
    json["max_number_retry"] = _max_number_retry;
    json["timeout"] = static_cast<double>(_timeout.count());
    json["ports"] = availability_json(_ports);
    json["ports_vantor3"] = availability_json(_ports_vantor3);
    json["ports_vantor3x"] = availability_json(_ports_vantor3x);
    json["ports_zelvo_grip"] = availability_json(_ports_zelvo_grip);
    json["ports_available"] = names_json(_ports_available);
    json["ports_vantor3_available"] = names_json(_ports_vantor3_available);
    json["ports_vantor3x_available"] = names_json(_ports_vantor3x_available);
    json["ports_zelvo_grip_available"] = names_json(_ports_zelvo_grip_available);
    serialization::json::value::array detectors;
    for (const auto& [port, detector] : _detectors) {
        serialization::json::value item;
        item["detector"] = detector->to_json();
        item["port_name"] = port;
        detectors.push_back(std::move(item));
    }
    json["detectors"] = std::move(detectors);
    return json;
}

}  // namespace corvane::service
