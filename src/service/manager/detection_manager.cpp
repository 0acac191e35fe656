/*
 * Keeps one detector per serial port seen and the per-kind port tables derived from those
 * detectors. update lists the ports and filters them by driver, vendor id and blacklist. It marks
 * known ports available or not and creates detectors for new ones, then updates or resets each
 * detector and rebuilds the kind tables from the detector statuses. update, set_enabled,
 * reset_port and detection_status_text all take _mutex, so a status text never shows a
 * half-rebuilt table. Once seen, a port stays in the tables; one that vanishes is kept as
 * unavailable and its detector is reset.
 */
#include "service/manager/detection_manager.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json/value.hpp"
#include "core/log.hpp"
#include "protocol/utils/port_filters.hpp"

namespace corvane::service {

namespace {

// The bus description that marks a port as vantor3x when the matching set is handed to each
// detector.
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

namespace json = serialization::json;
using status_writer = json::writer<json::layout::compact>;

// [{"available":true,"port_name":"<port>"},...] in port order.
void write_availability(status_writer& w, const port_availability& ports) {
    // Each entry pairs the port name with its availability.
    json::write_list(w, ports, [&w](const auto& entry) {
        w.put(R"({"available":)");
        json::codec<bool>::write(entry.second, w);
        w.put(R"(,"port_name":)");
        json::write_escaped(w, entry.first);
        w.put('}');
    });
}

void write_names(status_writer& w, const std::vector<std::string>& ports) {
    json::write_list(w, ports, [&w](const std::string& port) { json::write_escaped(w, port); });
}

}  // namespace

// An empty lister falls back to listing the sysfs root, with any failure reason written into
// error_text.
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

// The hook runs before the lock; when listing fails, the detectors and all tables keep their
// previous state.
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

// True at most once per delay, and always on the first call; quiet passes leave the timestamp
// alone. With a 10 s delay, passes at 0 s, 3 s and 11 s are loud, quiet, loud.
bool detection_manager::loud_pass() {
    const auto now = std::chrono::steady_clock::now();
    if (_last_failure_log && now - *_last_failure_log < _detection_failure_log_delay) {
        return false;
    }
    _last_failure_log = now;
    return true;
}

// Writes all four kind maps, so every port in _ports has an entry in each of them.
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
    // Kept for update_detectors, which reads the bus descriptions from the same listing.
    _listed = std::move(*listing);
    const protocol::port_set listed = protocol::list_com_ports(_listed, _driver_service_names);
    const protocol::port_set allowed = protocol::allowed_device_vendor_id(_listed, _vendor_ids, !loud);

    std::set<std::string> valid;
    // The allowed check comes first, so a port that is both outside the allowed set and
    // blacklisted logs only the first reason.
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
    // A known port missing from this listing stays in the tables as unavailable with all kinds
    // false; update_detectors then resets its detector.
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
        // _detectors and _ports gain the same key together, which update_detectors relies on,
        // since at() would throw for a port without a detector. The timeout is cast to
        // milliseconds, dropping any finer part.
        _detectors.emplace(port, std::make_unique<devices::detector>(
                                     port, _max_number_retry,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(_timeout), _io_context));
        _ports[port] = true;
        set_kind(port, false, false, false, false);
    }
    return true;
}

void detection_manager::update_detectors() {
    // Both sets come from this pass's listing, so a port whose description changes is seen on the
    // next update.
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

// Rebuilds every list from scratch and sets each kind map to all false before marking one true, so
// a port that lost its kind does not keep the old one. Any status not in the four rows counts as
// undetected.
void detection_manager::update_port_lists() {
    using devices::detector_status;
    // Per decided kind: its list and the one kind map that reads true.
    struct kind_row {
        detector_status status;
        std::vector<std::string>* list;
        port_availability* map;
    };
    const std::array<kind_row, 4> kinds{{
        {detector_status::vantor3, &_ports_vantor3_available, &_ports_vantor3},
        {detector_status::vantor3x, &_ports_vantor3x_available, &_ports_vantor3x},
        {detector_status::zelvo_grip, &_ports_zelvo_grip_available, &_ports_zelvo_grip},
        {detector_status::wireless_zelvo_grip, &_ports_wireless_zelvo_grip_available, &_ports_wireless_zelvo_grip},
    }};
    _ports_available.clear();
    _ports_undetected.clear();
    for (const auto& row : kinds) {
        row.list->clear();
    }
    for (const auto& [port, detector] : _detectors) {
        set_kind(port, false, false, false, false);
        const auto status = detector->status();
        const auto row =
            std::find_if(kinds.begin(), kinds.end(), [status](const kind_row& r) { return r.status == status; });
        if (row == kinds.end()) {
            _ports_undetected.push_back(port);  // pending or unusable
            continue;
        }
        _ports_available.push_back(port);
        row->list->push_back(port);
        (*row->map)[port] = true;
    }
}

// Every call is counted; enabling changes nothing else, while disabling resets every detector but
// leaves the tables as they are until the next update.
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

// A port without a detector is ignored.
void detection_manager::reset_port(const std::string& port) {
    std::lock_guard lock(_mutex);
    if (auto it = _detectors.find(port); it != _detectors.end()) {
        it->second->reset();
        set_kind(port, false, false, false, false);  // pending until its next handshake
    }
}

// Only the detectors and tables are read under the lock; the timeout is written after the lock is
// released.
std::string detection_manager::detection_status_text() const {
    std::string text;
    status_writer w{text};
    w.put(R"({"detectors":)");
    {
        std::lock_guard lock(_mutex);
        json::write_list(w, _detectors, [&w](const auto& entry) {
            w.put(R"({"detector":)");
            json::codec<json::value>::write(entry.second->to_json(), w);
            w.put(R"(,"port_name":)");
            json::write_escaped(w, entry.first);
            w.put('}');
        });
        w.put(R"(,"max_number_retry":)");
        // Written as a double, so it shows as a JSON number.
        json::codec<double>::write(static_cast<double>(_max_number_retry), w);
        // Each port map, then its list of available ports, in the byte order of their keys.
        const std::array<std::tuple<std::string_view, const port_availability*, const std::vector<std::string>*>, 4>
            lists{{{"ports", &_ports, &_ports_available},
                   {"ports_vantor3", &_ports_vantor3, &_ports_vantor3_available},
                   {"ports_vantor3x", &_ports_vantor3x, &_ports_vantor3x_available},
                   {"ports_zelvo_grip", &_ports_zelvo_grip, &_ports_zelvo_grip_available}}};
        // Each key gives two members, for example "ports" followed by "ports_available"; the
        // wireless grip table is not written.
        for (const auto& [key, map, available] : lists) {
            w.put(",\"");
            w.put(key);
            w.put("\":");
            write_availability(w, *map);
            w.put(",\"");
            w.put(key);
            w.put("_available\":");
            write_names(w, *available);
        }
    }
    w.put(R"(,"timeout":)");
    // The raw count of the configured duration, in that duration's own unit.
    json::codec<double>::write(static_cast<double>(_timeout.count()), w);
    w.put('}');
    w.finish();
    return text;
}

}  // namespace corvane::service
