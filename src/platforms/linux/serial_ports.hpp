#pragma once
// The serial ports of this computer as the detection pass sees them: every /sys/class/tty entry
// that has a `device` link, as a /dev path, with the driver's service name, the USB vendor id and
// the bus-reported description, plus the ports named in CORVANE_EXTRA_SERIAL_PORTS (firmware
// simulators on pseudo-terminals) while their paths exist. The sysfs root is a parameter so that
// tests read a fixture tree. Stateless apart from the once-only warnings; any thread. A tty class
// that cannot be read gives an empty optional and the reason (the caller decides when to log it);
// one unreadable entry is passed over.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

inline constexpr const char* SYSFS_ROOT = "/sys";
inline constexpr const char* EXTRA_SERIAL_PORTS_VARIABLE = "CORVANE_EXTRA_SERIAL_PORTS";
// The driver service name given to the extra ports: they stand for USB CDC devices.
inline constexpr const char* EXTRA_PORT_DRIVER_SERVICE_NAME = "\\USBSER";

struct serial_port_entry {
    std::string port;                 // "/dev/ttyUSB0"
    std::string driver_service_name;  // "\Silabser"; see driver_service_name()
    std::string vendor_id;            // four upper-case hex digits, empty when not on USB
    std::string description;          // bus-reported description (UTF-8), may be empty
    std::string friendly_name;        // "description (port)", or the port alone

    bool operator==(const serial_port_entry&) const = default;
};

// The driver service name the filters match for a kernel driver:
//   cdc_acm                                         -> "\USBSER"
//   cp210x                                          -> "\Silabser"
//   ch341, ch343, usbserial, ftdi_sio, pl2303       -> "\Serial"
//   rfcomm                                          -> "\BthModem"
//   any other driver                                -> "\" followed by the driver's name
std::string driver_service_name(std::string_view driver);

// The tty class under `sysfs_root`, in directory order.
std::optional<std::vector<serial_port_entry>> list_sysfs_serial_ports(const std::filesystem::path& sysfs_root,
                                                                      std::string* error_text = nullptr);

// Entries "PATH|VENDOR_ID|DESCRIPTION" separated by ';'. PATH is absolute, VENDOR_ID four hex
// digits, DESCRIPTION valid UTF-8 (may be empty). A malformed entry is skipped with a warning
// naming it (once per process for each entry text).
std::vector<serial_port_entry> parse_extra_serial_ports(std::string_view text);

// The sysfs ports, then the extra ports of the environment whose path exists (following links),
// one entry per port (the first one seen; a later duplicate is skipped with a warning), sorted by
// port. Empty optional when sysfs could not be read (with the reason in error_text when given).
std::optional<std::vector<serial_port_entry>> list_serial_ports(const std::filesystem::path& sysfs_root = SYSFS_ROOT,
                                                                std::string* error_text = nullptr);

}  // namespace corvane::platform
