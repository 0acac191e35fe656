/*
 * Builds the serial port list from two sources. list_sysfs_serial_ports walks the tty class under
 * a canonical sysfs root; read_tty keeps entries with a device link, names the driver through
 * driver_service_name and climbs the device's ancestors in read_usb_facts for the vendor id and
 * description. parse_extra_serial_ports reads the environment's list, and list_serial_ports
 * appends it to the sysfs entries, drops repeated ports and extra ports whose path is gone, and
 * sorts by port. Warnings pass through first_time, so each is logged once per process.
 */
#include "platforms/linux/serial_ports.hpp"

#include <utf8.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "core/strings.hpp"

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {

// How far up from a tty's device the USB device may sit (interface, then device, with margin).
constexpr int MAX_ANCESTOR_DEPTH = 16;

// Each text once per process: the listing runs every detection pass.
bool first_time(const std::string& key) {
    // Function-local statics: one set for the whole process, built on first use; the mutex lets
    // listings run on any thread.
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard lock(mutex);
    // insert is true only for a new key. Callers prefix the key with the warning's kind, so one
    // port can warn once for its description and once as a duplicate.
    return seen.insert(key).second;
}

bool is_utf8(const std::string& text) {
    return utf8::is_valid(text.begin(), text.end());
}

// A sysfs attribute without its final newline; empty when absent or unreadable.
std::string read_attribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every trailing newline or NUL goes: "Port\n\n" gives "Port".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

bool has(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present; an error
    // gives a status that does not exist.
    return fs::exists(fs::symlink_status(path, ec));
}

bool is_hex_vendor_id(const std::string& id) {
    // "ABCD" and "abcd" pass; "ABC" and "ABCG" fail.
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string friendly_name(const std::string& description, const std::string& port) {
    // ("Sim", "/dev/pts/3") gives "Sim (/dev/pts/3)"; an empty description gives "/dev/pts/3".
    return description.empty() ? port : description + " (" + port + ")";
}

// The USB facts of a tty's device: the nearest ancestor with idVendor is the USB device, the
// nearest with bInterfaceNumber below it the interface.
struct usb_facts {
    std::string vendor_id;
    std::string interface_name;
    std::string product;
};

usb_facts read_usb_facts(const fs::path& device, const fs::path& root) {
    usb_facts facts;
    bool interface_seen = false;
    fs::path dir = device;
    // The walk stops at the sysfs root, after 16 steps, or at a path with nothing below its root
    // such as "/"; the vendor id then stays empty.
    for (int depth = 0; depth < MAX_ANCESTOR_DEPTH && dir != root && dir.has_relative_path(); ++depth) {
        // Only the nearest interface on the way up is read.
        if (!interface_seen && has(dir / "bInterfaceNumber")) {
            interface_seen = true;
            facts.interface_name = read_attribute(dir / "interface");
        }
        if (has(dir / "idVendor")) {
            facts.vendor_id = core::to_upper(read_attribute(dir / "idVendor"));
            facts.product = read_attribute(dir / "product");
            // The nearest idVendor ends the walk; ancestors above it are never read.
            break;
        }
        dir = dir.parent_path();
    }
    return facts;
}

std::optional<serial_port_entry> read_tty(const fs::path& tty, const fs::path& root) {
    std::error_code ec;
    if (!has(tty / "device")) {
        return std::nullopt;  // a virtual terminal, not a serial port
    }
    // Canonical, so the ancestor walk climbs real directories and can meet the canonical root.
    const fs::path device = fs::canonical(tty / "device", ec);
    if (ec) {
        return std::nullopt;
    }
    serial_port_entry entry;
    entry.port = "/dev/" + tty.filename().string();
    const fs::path driver = fs::read_symlink(device / "driver", ec);
    // An unreadable driver link gives an empty driver name, which driver_service_name turns into a
    // lone backslash.
    entry.driver_service_name = driver_service_name(ec ? std::string() : driver.filename().string());
    const usb_facts usb = read_usb_facts(device, root);
    entry.vendor_id = usb.vendor_id;
    // The interface name is preferred, the product string is the fallback; both may be empty.
    entry.description = usb.interface_name.empty() ? usb.product : usb.interface_name;
    // An invalid description drops the whole port, with one warning per port.
    if (!is_utf8(entry.description)) {
        if (first_time("description " + entry.port)) {
            LOG_WARNING("port({}) reported a description that is not valid UTF-8: skipping...", entry.port);
        }
        return std::nullopt;
    }
    entry.friendly_name = friendly_name(entry.description, entry.port);
    return entry;
}

void warn_malformed(const std::string& text, const char* why) {
    if (first_time("extra " + text)) {
        LOG_WARNING("{} entry ({}) is malformed ({}): skipping...", EXTRA_SERIAL_PORTS_VARIABLE, text, why);
    }
}

}  // namespace

std::string driver_service_name(std::string_view driver) {
    // Linear search of eight pairs; only an exact match counts.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> TABLE{{
        {"cdc_acm", "\\USBSER"},
        {"cp210x", "\\Silabser"},
        {"ch341", "\\Serial"},
        {"ch343", "\\Serial"},
        {"usbserial", "\\Serial"},
        {"ftdi_sio", "\\Serial"},
        {"pl2303", "\\Serial"},
        {"rfcomm", "\\BthModem"},
    }};
    for (const auto& [name, service] : TABLE) {
        if (name == driver) {
            return std::string(service);
        }
    }
    // "xyz" gives "\xyz"; an empty name gives a lone backslash.
    std::string name = "\\";
    name.append(driver);
    return name;
}

std::optional<std::vector<serial_port_entry>> list_sysfs_serial_ports(const fs::path& sysfs_root,
                                                                      std::string* error_text) {
    const auto failed = [&](const std::error_code& ec) {
        if (error_text != nullptr) {
            *error_text = fmt::format("{}: {}", (sysfs_root / "class" / "tty").string(), ec.message());
        }
        return std::nullopt;
    };
    std::error_code ec;
    // Canonical so that it equals the canonical ancestors read_usb_facts walks; a missing root
    // fails here.
    const fs::path root = fs::canonical(sysfs_root, ec);
    fs::directory_iterator it;
    if (!ec) {
        it = fs::directory_iterator(root / "class" / "tty", ec);
    }
    if (ec) {
        return failed(ec);
    }
    std::vector<serial_port_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (auto entry = read_tty(it->path(), root)) {
            entries.push_back(std::move(*entry));
        }
    }
    // A failed step leaves the iterator at its end: the listing is partial, not complete.
    if (ec) {
        return failed(ec);
    }
    return entries;
}

std::vector<serial_port_entry> parse_extra_serial_ports(std::string_view text) {
    std::vector<serial_port_entry> entries;
    // Each item is trimmed, then split at its two '|': " /dev/pts/3 | abcd | Sim " gives port
    // "/dev/pts/3", vendor "ABCD", description "Sim".
    for (std::string item : core::split(std::string(text), ";")) {
        core::trim(item);
        if (item.empty()) {
            continue;  // a trailing or doubled ';'
        }
        const std::size_t first = item.find('|');
        const std::size_t second = first == std::string::npos ? first : item.find('|', first + 1);
        // Fewer or more than two '|' is malformed: "a|b" and "a|b|c|d" both fail.
        if (second == std::string::npos || item.find('|', second + 1) != std::string::npos) {
            warn_malformed(item, "expected PATH|VENDOR_ID|DESCRIPTION");
            continue;
        }
        serial_port_entry entry;
        entry.port = core::trim_copy(item.substr(0, first));
        entry.vendor_id = core::to_upper(core::trim_copy(item.substr(first + 1, second - first - 1)));
        entry.description = core::trim_copy(item.substr(second + 1));
        // Empty or relative paths are rejected; whether the path exists is tested in
        // list_serial_ports.
        if (entry.port.empty() || entry.port.front() != '/') {
            warn_malformed(item, "the path must be absolute");
            continue;
        }
        if (!is_hex_vendor_id(entry.vendor_id)) {
            warn_malformed(item, "the vendor id must be four hexadecimal digits");
            continue;
        }
        if (!is_utf8(entry.description)) {
            warn_malformed(item, "the description is not valid UTF-8");
            continue;
        }
        entry.driver_service_name = EXTRA_PORT_DRIVER_SERVICE_NAME;
        entry.friendly_name = friendly_name(entry.description, entry.port);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<serial_port_entry>> list_serial_ports(const fs::path& sysfs_root, std::string* error_text) {
    auto entries = list_sysfs_serial_ports(sysfs_root, error_text);
    if (!entries) {
        return std::nullopt;
    }
    // Entries at or past this index came from the environment; only they get the existence test.
    const std::size_t sysfs_count = entries->size();
    if (const char* extra = std::getenv(EXTRA_SERIAL_PORTS_VARIABLE); extra != nullptr) {
        std::vector<serial_port_entry> added = parse_extra_serial_ports(extra);
        std::move(added.begin(), added.end(), std::back_inserter(*entries));
    }
    std::vector<serial_port_entry> unique;
    std::set<std::string> ports;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        auto& entry = (*entries)[i];
        // Sysfs entries come first, so a sysfs port wins over an extra entry with the same path.
        if (!ports.insert(entry.port).second) {
            if (first_time("duplicate " + entry.port)) {
                LOG_WARNING("port({}) is listed more than once: keeping its first entry", entry.port);
            }
            continue;
        }
        // An extra port is there while its path is, as a real one while its device is plugged in.
        std::error_code ec;
        // fs::exists follows links; an error in the test counts as absent.
        if (i >= sysfs_count && !fs::exists(entry.port, ec)) {
            continue;
        }
        unique.push_back(std::move(entry));
    }
    // Plain string order: "/dev/ttyUSB10" sorts before "/dev/ttyUSB2".
    std::sort(unique.begin(), unique.end(),
              [](const serial_port_entry& a, const serial_port_entry& b) { return a.port < b.port; });
    return unique;
}

}  // namespace corvane::platform
