#pragma once
// The detection pass's questions about the listed serial ports, each answered as an ordered set
// of unique port names: which ports a driver of interest serves, which belong to an allowed USB
// vendor, and which have a given bus-reported description (or friendly name). A filter list
// matches a text when the text contains one of its strings (case-sensitive); an empty list
// matches everything. A rejected port is logged at most once per process by each function, and
// never when quiet. Called from the engine tick, one call at a time; nothing throws.

#include <set>
#include <string>
#include <vector>

#include "platforms/linux/serial_ports.hpp"

namespace corvane::protocol {

using port_set = std::set<std::string>;
using port_entries = std::vector<platform::serial_port_entry>;

// Ports whose driver service name matches.
port_set list_com_ports(const port_entries& ports, const std::vector<std::string>& filter);
// Ports whose friendly name matches.
port_set allowed_com_port(const port_entries& ports, const std::vector<std::string>& filter, bool quiet);
// Ports whose USB vendor id matches.
port_set allowed_device_vendor_id(const port_entries& ports, const std::vector<std::string>& filter, bool quiet);
// Ports whose bus-reported description matches; never logs.
port_set com_ports_by_bus_reported_description(const port_entries& ports, const std::vector<std::string>& filter);

}  // namespace corvane::protocol
