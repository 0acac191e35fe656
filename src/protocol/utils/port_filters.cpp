/*
 * Narrows a list of detected serial ports to the names whose driver, friendly name, vendor id or
 * description matches a filter, with each function testing one field. Results are a std::set, so
 * ports come back sorted and a port name listed twice appears once. The two filters that log keep
 * a function-local set of ports already reported, which lives for the whole process and is shared
 * by every call of that function.
 */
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

port_set allowed_com_port(const port_entries& ports, const std::vector<std::string>& filter, bool quiet) {
    static port_set reported;
    port_set result;
    for (const auto& entry : ports) {
        if (core::contains_any(entry.friendly_name, filter)) {
            result.insert(entry.port);
        } else if (!quiet && reported.insert(entry.port).second) {
            LOG_INFO("port({}) reported device name({}) is not matching the allowed filter: skipping...", entry.port,
                     entry.friendly_name);
        }
    }
    return result;
}

port_set allowed_device_vendor_id(const port_entries& ports, const std::vector<std::string>& filter, bool quiet) {
    static port_set reported;
    port_set result;
    for (const auto& entry : ports) {
        if (core::contains_any(entry.vendor_id, filter)) {
            result.insert(entry.port);
        } else if (!quiet && reported.insert(entry.port).second) {
            LOG_INFO(
                "port({}) reported device name({}) vendor id({}) is not matching the allowed vendor id filter: "
                "skipping...",
                entry.port, entry.friendly_name, entry.vendor_id);
        }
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
