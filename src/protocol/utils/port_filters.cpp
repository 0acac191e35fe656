#include "protocol/utils/port_filters.hpp"

#include "core/log.hpp"
#include "core/strings.hpp"

namespace corvane::protocol {

port_set list_com_ports(const port_entries& ports, const std::vector<std::string>& filter) {
    port_set result;
    for (const auto& entry : ports) {
        if (core::contains_any(entry.driver_service_name, filter)) {
            result.insert(entry.port);
        }
    }
    return result;
}

namespace {

// The ports whose text matches. A rejected port not yet in `reported` (and not on a quiet pass)
// joins it and is handed back in `to_report`.
template <typename text_t>
port_set filter_ports(const port_entries& ports, const std::vector<std::string>& filter, bool quiet, port_set& reported,
                      text_t text, std::vector<const platform::serial_port_entry*>& to_report) {
    port_set result;
    for (const auto& entry : ports) {
        if (core::contains_any(text(entry), filter)) {
            result.insert(entry.port);
        } else if (!quiet && reported.insert(entry.port).second) {
            to_report.push_back(&entry);
        }
    }
    return result;
}

}  // namespace

port_set allowed_com_port(const port_entries& ports, const std::vector<std::string>& filter, bool quiet) {
    static port_set reported;
    std::vector<const platform::serial_port_entry*> rejected;
    port_set result = filter_ports(
        ports, filter, quiet, reported, [](const auto& e) -> const std::string& { return e.friendly_name; }, rejected);
    for (const auto* entry : rejected) {
        LOG_INFO("port({}) reported device name({}) is not matching the allowed filter: skipping...", entry->port,
                 entry->friendly_name);
    }
    return result;
}

port_set allowed_device_vendor_id(const port_entries& ports, const std::vector<std::string>& filter, bool quiet) {
    static port_set reported;
    std::vector<const platform::serial_port_entry*> rejected;
    port_set result = filter_ports(
        ports, filter, quiet, reported, [](const auto& e) -> const std::string& { return e.vendor_id; }, rejected);
    for (const auto* entry : rejected) {
        LOG_INFO(
            "port({}) reported device name({}) vendor id({}) is not matching the allowed vendor id filter: "
            "skipping...",
            entry->port, entry->friendly_name, entry->vendor_id);
    }
    return result;
}

port_set com_ports_by_bus_reported_description(const port_entries& ports, const std::vector<std::string>& filter) {
    port_set result;
    for (const auto& entry : ports) {
        if (core::contains_any(entry.description, filter)) {
            result.insert(entry.port);
        }
    }
    return result;
}

}  // namespace corvane::protocol
