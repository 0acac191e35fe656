/*
 * Runs the port filters over fixed port entries and checks which ports each one keeps. A port
 * stays when the filtered field contains any needle, matched case-sensitively, and an empty driver
 * list keeps every port. The log tests check that a rejected port is warned about only on
 * non-quiet passes, and only once across repeated calls.
 */
#include "protocol/utils/port_filters.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace corvane::protocol {
namespace {

using platform::serial_port_entry;

// Fields in order: port, driver service name, vendor id, description, friendly name. ttyS0 and
// rfcomm0 have no vendor id or description.
const port_entries PORTS{
    {"/dev/ttyACM0", "\\USBSER", "2FE3", "Corvane USB Transceiver", "Corvane USB Transceiver (/dev/ttyACM0)"},
    {"/dev/ttyUSB0", "\\Silabser", "10C4", "Corvane vantor3x", "Corvane vantor3x (/dev/ttyUSB0)"},
    {"/dev/ttyUSB1", "\\Serial", "0403", "FT232R USB UART", "FT232R USB UART (/dev/ttyUSB1)"},
    {"/dev/ttyS0", "\\serial8250", "", "", "/dev/ttyS0"},
    {"/dev/rfcomm0", "\\BthModem", "", "", "/dev/rfcomm0"},
};

// \\Serial does not match \\serial8250, so ttyS0 is the one port these drivers leave out.
const std::vector<std::string> DRIVERS{"\\USBSER", "\\Silabser", "\\Serial", "\\BthModem"};
// ttyUSB1's 0403 is missing here, so of the ports with a vendor id only ttyACM0 and ttyUSB0 pass.
const std::vector<std::string> VENDORS{"1A86", "10C4", "16C0", "2FE3"};

TEST(port_filters, each_filter_keeps_the_ports_whose_text_contains_a_needle) {
    struct row {
        const char* name;
        port_set result;
        port_set expected;
    };
    const std::vector<row> rows{
        {"drivers", list_com_ports(PORTS, DRIVERS), {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/rfcomm0"}},
        {"no driver filter",
         list_com_ports(PORTS, {}),
         {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0", "/dev/rfcomm0"}},
        {"case-sensitive", list_com_ports(PORTS, {"\\serial"}), {"/dev/ttyS0"}},
        {"vendors", allowed_device_vendor_id(PORTS, VENDORS, true), {"/dev/ttyACM0", "/dev/ttyUSB0"}},
        {"wireless",
         com_ports_by_bus_reported_description(PORTS, {"Corvane USB Transceiver", "Corvane Handle"}),
         {"/dev/ttyACM0"}},
        {"vantor3x", com_ports_by_bus_reported_description(PORTS, {"Corvane vantor3x"}), {"/dev/ttyUSB0"}},
        {"friendly names", allowed_com_port(PORTS, {"UART"}, true), {"/dev/ttyUSB1"}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.result, r.expected) << r.name;
    }
}

TEST(port_filters, a_rejected_vendor_is_logged_once_and_never_on_quiet_passes) {
    test::log_capture log;
    const port_entries ports{{"/dev/ttyUSB20", "\\Serial", "0403", "FT232R", "FT232R (/dev/ttyUSB20)"}};
    const std::string line =
        "port(/dev/ttyUSB20) reported device name(FT232R (/dev/ttyUSB20)) vendor id(0403) is not matching the "
        "allowed vendor id filter: skipping...";

    // With the last argument true the pass is quiet: the port is still rejected, but nothing is
    // logged.
    EXPECT_TRUE(allowed_device_vendor_id(ports, VENDORS, true).empty());
    EXPECT_EQ(log.count(line), 0U);
    EXPECT_TRUE(allowed_device_vendor_id(ports, VENDORS, false).empty());
    // A second non-quiet pass rejects the same port again without a second warning.
    EXPECT_TRUE(allowed_device_vendor_id(ports, VENDORS, false).empty());
    EXPECT_EQ(log.count(line), 1U);
    // A port without a vendor id is named with the empty id.
    allowed_device_vendor_id({{"/dev/ttyS20", "\\serial8250", "", "", "/dev/ttyS20"}}, VENDORS, false);
    EXPECT_EQ(log.count("port(/dev/ttyS20) reported device name(/dev/ttyS20) vendor id() is not matching the allowed "
                        "vendor id filter: skipping..."),
              1U);
}

TEST(port_filters, a_rejected_friendly_name_is_logged_once) {
    test::log_capture log;
    const port_entries ports{{"/dev/ttyUSB21", "\\Serial", "0403", "FT232R", "FT232R (/dev/ttyUSB21)"}};
    // Two passes over the same rejected port must still leave a single warning.
    allowed_com_port(ports, {"USB Serial Device"}, false);
    allowed_com_port(ports, {"USB Serial Device"}, false);
    EXPECT_EQ(log.count("port(/dev/ttyUSB21) reported device name(FT232R (/dev/ttyUSB21)) is not matching the allowed "
                        "filter: skipping..."),
              1U);
}

}  // namespace
}  // namespace corvane::protocol
