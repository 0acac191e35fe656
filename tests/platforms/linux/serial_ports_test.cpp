/*
 * Tests the Linux serial port listing against sysfs_tree fixtures, and the parsing of
 * CORVANE_EXTRA_SERIAL_PORTS. A listing turns each tty that has a device into an entry with a
 * driver service name, an upper-cased USB vendor id and a description. Its friendly name is the
 * description followed by the port in parentheses, or the bare port when there is no description.
 * Extra ports from the variable join that listing sorted by port, a repeated path keeps its first
 * entry, and an extra is listed only while its path exists. Each warning is expected once.
 */
#include "platforms/linux/serial_ports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platforms/linux/sysfs_tree.hpp"
#include "support/log_capture.hpp"

namespace corvane::platform {

// gtest finds this overload by argument-dependent lookup, so a failed comparison prints the five
// fields instead of raw bytes.
void PrintTo(const serial_port_entry& e, std::ostream* out) {
    *out << "{" << e.port << " | " << e.driver_service_name << " | " << e.vendor_id << " | " << e.description << " | "
         << e.friendly_name << "}";
}

namespace {

using test::sysfs_tree;

// Sorts by port so that expectations do not depend on the order the directory is read in. A failed
// listing adds a test failure.
std::vector<serial_port_entry> list(const sysfs_tree& tree) {
    auto entries = list_sysfs_serial_ports(tree.root());
    EXPECT_TRUE(entries.has_value());
    std::sort(entries->begin(), entries->end(), [](auto& a, auto& b) { return a.port < b.port; });
    return entries.value_or(std::vector<serial_port_entry>{});
}

TEST(serial_port_listing, reads_driver_vendor_and_description_of_each_kind_of_port) {
    sysfs_tree tree;
    // The last argument gives each USB device its own folder (1-1, 1-2 and so on), so no two ports
    // share a device.
    tree.add_usb_serial("ttyUSB0", "cp210x", {"10c4", "CP2102 USB to UART Bridge Controller", "Corvane vantor3x"}, 1);
    tree.add_acm("ttyACM0", {"2fe3", "Corvane USB Transceiver", ""}, 2);
    tree.add_platform("ttyS0");
    tree.add_usb_serial("ttyUSB1", "ch341", {"", "USB Serial", ""}, 3);
    // A virtual terminal has no device link and is expected to be left out of the listing.
    tree.add_virtual("tty0");

    // Vendor ids come out upper-cased, so 10c4 becomes 10C4.
    const std::vector<serial_port_entry> expected{
        // The interface string wins over the product string.
        {"/dev/ttyACM0", "\\USBSER", "2FE3", "Corvane USB Transceiver", "Corvane USB Transceiver (/dev/ttyACM0)"},
        {"/dev/ttyS0", "\\serial8250", "", "", "/dev/ttyS0"},
        {"/dev/ttyUSB0", "\\Silabser", "10C4", "Corvane vantor3x", "Corvane vantor3x (/dev/ttyUSB0)"},
        // No idVendor anywhere above: neither a vendor id nor a USB device to describe it.
        {"/dev/ttyUSB1", "\\Serial", "", "", "/dev/ttyUSB1"},
    };
    EXPECT_EQ(list(tree), expected);
}

TEST(serial_port_listing, maps_kernel_drivers_onto_driver_service_names) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"cdc_acm", "\\USBSER"},        {"cp210x", "\\Silabser"},
        {"ch341", "\\Serial"},          {"ch343", "\\Serial"},
        {"usbserial", "\\Serial"},      {"ftdi_sio", "\\Serial"},
        {"pl2303", "\\Serial"},         {"rfcomm", "\\BthModem"},
        {"serial8250", "\\serial8250"}, {"", "\\"},
    };
    // The empty driver name maps to a lone backslash.
    for (const auto& [driver, service] : rows) {
        EXPECT_EQ(driver_service_name(driver), service) << driver;
    }
}

TEST(serial_port_listing, an_unreadable_tty_class_is_a_failure_not_an_empty_listing) {
    sysfs_tree tree;
    // Removing class also removes class/tty. The listing must then fail with an error naming that
    // path rather than report no ports.
    std::filesystem::remove_all(tree.root() / "class");
    std::string error;
    EXPECT_FALSE(list_sysfs_serial_ports(tree.root(), &error).has_value());
    EXPECT_NE(error.find("class/tty"), std::string::npos) << error;
    EXPECT_FALSE(list_serial_ports(tree.root() / "missing").has_value());
}

TEST(serial_port_listing, a_description_that_is_not_utf8_skips_the_port_with_a_warning) {
    test::log_capture log;
    sysfs_tree tree;
    // The interface string is taken as the description, so it carries the bytes C3 28. C3 opens a
    // two-byte UTF-8 sequence, but 28 is not a continuation byte.
    tree.add_usb_serial("ttyUSB7", "cp210x", {"10c4", "ok", std::string("Bad \xC3\x28 text")}, 1);
    tree.add_acm("ttyACM7", {"2fe3", "Fine", ""}, 2);
    const auto entries = list(tree);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].port, "/dev/ttyACM7");
    // Only the port with the bad text is dropped; the ACM port is still listed.
    EXPECT_EQ(log.count("port(/dev/ttyUSB7) reported a description that is not valid UTF-8: skipping..."), 1U);
}

TEST(extra_serial_ports, good_entries_become_usb_cdc_ports) {
    // Entries are split on ';' and may carry spaces after it; fields are split on '|'. Each extra
    // gets \\USBSER and an upper-cased vendor id, and with an empty description its friendly name
    // is just the path.
    const auto entries = parse_extra_serial_ports(
        "/dev/pts/7|1a86|USB Serial Device; /dev/pts/9|2FE3|Corvane USB Transceiver;"
        "/dev/pts/11|16C0|");
    const std::vector<serial_port_entry> expected{
        {"/dev/pts/7", "\\USBSER", "1A86", "USB Serial Device", "USB Serial Device (/dev/pts/7)"},
        {"/dev/pts/9", "\\USBSER", "2FE3", "Corvane USB Transceiver", "Corvane USB Transceiver (/dev/pts/9)"},
        {"/dev/pts/11", "\\USBSER", "16C0", "", "/dev/pts/11"},
    };
    EXPECT_EQ(entries, expected);
}

TEST(extra_serial_ports, malformed_entries_are_skipped_with_a_warning_naming_them) {
    struct row {
        std::string entry;
        std::string why;
    };
    const std::vector<row> rows{
        {"/dev/pts/40", "expected PATH|VENDOR_ID|DESCRIPTION"},
        {"/dev/pts/41|1A86", "expected PATH|VENDOR_ID|DESCRIPTION"},
        {"/dev/pts/42|1A86|a|b", "expected PATH|VENDOR_ID|DESCRIPTION"},
        {"pts/43|1A86|relative", "the path must be absolute"},
        {"|1A86|no path", "the path must be absolute"},
        {"/dev/pts/44|1A8|short id", "the vendor id must be four hexadecimal digits"},
        {"/dev/pts/45|1A8G|not hex", "the vendor id must be four hexadecimal digits"},
        {"/dev/pts/46|1A86|bad \xFF text", "the description is not valid UTF-8"},
    };
    for (const auto& r : rows) {
        test::log_capture log;
        // A good entry follows each bad one, to show that a bad entry is skipped without ending
        // the parse.
        const auto entries = parse_extra_serial_ports(r.entry + ";/dev/pts/47|1A86|kept");
        ASSERT_EQ(entries.size(), 1U) << r.entry;
        EXPECT_EQ(entries[0].port, "/dev/pts/47");
        EXPECT_EQ(
            log.count("CORVANE_EXTRA_SERIAL_PORTS entry (" + r.entry + ") is malformed (" + r.why + "): skipping..."),
            1U)
            << r.entry;
        // Every pass reads the variable again: the warning is not repeated.
        parse_extra_serial_ports(r.entry);
        // The capture is made anew for each row, so one record means the second pass over the same
        // text added nothing.
        EXPECT_EQ(log.records().size(), 1U) << r.entry;
    }
}

// CORVANE_EXTRA_SERIAL_PORTS for one test, unset again when it ends.
class scoped_extra_ports {
public:
    // The last argument 1 replaces any value already set.
    explicit scoped_extra_ports(const std::string& value) { ::setenv(EXTRA_SERIAL_PORTS_VARIABLE, value.c_str(), 1); }
    ~scoped_extra_ports() { ::unsetenv(EXTRA_SERIAL_PORTS_VARIABLE); }
    // Copies are deleted so that only one object ever unsets the variable.
    scoped_extra_ports(const scoped_extra_ports&) = delete;
    scoped_extra_ports& operator=(const scoped_extra_ports&) = delete;
};

std::vector<std::string> listed_ports(const sysfs_tree& tree) {
    std::vector<std::string> ports;
    for (const auto& entry : list_serial_ports(tree.root()).value_or(std::vector<serial_port_entry>{})) {
        ports.push_back(entry.port);
    }
    return ports;
}

TEST(extra_serial_ports, join_the_sysfs_ports_sorted_with_duplicates_dropped) {
    test::log_capture log;
    sysfs_tree tree;
    tree.add_acm("ttyACM3", {"2fe3", "Corvane USB Transceiver", ""}, 1);
    // The simulator path is a real file inside the tree, since extras are listed only while their
    // path exists.
    const std::string simulator = (tree.root() / "pts5").string();
    std::ofstream(simulator).put('\n');
    std::optional<std::vector<serial_port_entry>> entries;
    {
        // Names the simulator twice, and names /dev/ttyACM3, already found in sysfs, once more.
        const scoped_extra_ports extra(simulator + "|1A86|first;" + simulator +
                                       "|10C4|second;/dev/ttyACM3|1A86|again;");
        // Listed inside the scope, so the variable is unset again before the checks run.
        entries = list_serial_ports(tree.root());
    }

    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2U);
    EXPECT_EQ((*entries)[0].port, "/dev/ttyACM3");
    EXPECT_EQ((*entries)[0].vendor_id, "2FE3");  // the real port keeps its own facts
    EXPECT_EQ((*entries)[1].port, simulator);
    EXPECT_EQ((*entries)[1].description, "first");
    // Each repeated path is warned about once.
    EXPECT_EQ(log.count("port(" + simulator + ") is listed more than once: keeping its first entry"), 1U);
    EXPECT_EQ(log.count("port(/dev/ttyACM3) is listed more than once: keeping its first entry"), 1U);
}

// A simulator's path comes and goes as a device is plugged in and out; a link counts by its target.
TEST(extra_serial_ports, are_listed_only_while_their_path_exists) {
    test::log_capture log;
    sysfs_tree tree;
    const auto target = tree.root() / "pts9";
    const auto link = tree.root() / "arm";
    const scoped_extra_ports extra(link.string() + "|1A86|arm;" + target.string() + "|10C4|handle");
    const std::vector<std::string> none;
    const std::vector<std::string> both{link.string(), target.string()};

    EXPECT_EQ(listed_ports(tree), none);
    std::filesystem::create_symlink(target, link);
    // A link whose target does not exist counts as missing, just as the target does.
    EXPECT_EQ(listed_ports(tree), none) << "a link to nothing";
    std::ofstream(target).put('\n');
    EXPECT_EQ(listed_ports(tree), both);
    std::filesystem::remove(target);
    EXPECT_EQ(listed_ports(tree), none);
    std::ofstream(target).put('\n');
    EXPECT_EQ(listed_ports(tree), both);
    // Paths that come and go are skipped without any warning.
    EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace corvane::platform
