/*
 * Tests detection_manager against a controllable port listing and firmware simulators. Each
 * update() is one detection pass: it reads the listing, marks ports present or absent, starts
 * handshakes on new ports, and fills the per-kind maps for vantor3, vantor3x, zelvo_grip and
 * wireless_zelvo_grip. fake_listing supplies the list and can also make it fail, so tests can
 * plug, unplug or break the listing between passes. The fixture builds the manager lazily so a
 * test can change config first. Handshake results appear only on a later pass, which is why
 * passes_until keeps calling update while it waits.
 */
#include "service/manager/detection_manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;
using platform::serial_port_entry;

// Builds a listing entry for a USB serial port. The second field names the driver, and the last
// field is the description followed by the port in parentheses. The defaults describe a plain USB
// serial adapter; tests change the vendor and description to reach other detection paths.
serial_port_entry usb_port(const std::string& port, const std::string& vendor = "1A86",
                           const std::string& description = "USB Serial Device") {
    return {port, "\\USBSER", vendor, description, description + " (" + port + ")"};
}

// The listing a test controls: set it, or make it fail.
class fake_listing {
public:
    void set(std::vector<serial_port_entry> entries) {
        std::lock_guard lock(_mutex);
        _entries = std::move(entries);
    }
    // An empty optional makes the lister report failure instead of a list.
    void fail() {
        std::lock_guard lock(_mutex);
        _entries.reset();
    }
    detection_manager::port_lister lister() {
        // Fills error_text only on failure and returns the optional as it stands, so the manager
        // receives either a list or nullopt together with a reason.
        return [this](std::string& error_text) {
            std::lock_guard lock(_mutex);
            if (!_entries) {
                error_text = "sysfs gone";
            }
            return _entries;
        };
    }

private:
    // Serialises set and fail on the test thread with reads through the lister.
    std::mutex _mutex;
    // Starts as an empty list, not nullopt, so a listing no test has touched reads as a system
    // with no ports rather than a failure.
    std::optional<std::vector<serial_port_entry>> _entries = std::vector<serial_port_entry>{};
};

class detection_manager_test : public ::testing::Test {
protected:
    // A short handshake timeout, set before manager() first hands config to a new manager. The
    // status test shows this value echoed back as "timeout":1.
    detection_manager_test() { config.timeout = 1; }

    // Built on first use, so the test body can edit config and listing before the manager reads
    // them.
    detection_manager& manager() {
        if (!_manager) {
            _manager = std::make_unique<detection_manager>(config, io.io(), listing.lister());
        }
        return *_manager;
    }

    // Passes until the condition holds, like the engine tick does.
    bool passes_until(const std::function<bool()>& condition) {
        // Each attempt runs one pass and then sleeps 5 ms so handshake replies can arrive before
        // the condition is checked.
        return test::eventually([&] {
            manager().update();
            std::this_thread::sleep_for(5ms);
            return condition();
        });
    }

    // True only when the port is in the map and marked available. An unplugged port can stay in a
    // map with the value false.
    static bool at(const port_availability& map, const std::string& port) {
        const auto it = map.find(port);
        return it != map.end() && it->second;
    }

    std::string status_text() {
        return manager().detection_status_text();
    }

    // Declared before the private _manager, which is destroyed first. The manager is therefore
    // gone before the io thread it uses, and the log capture outlives both.
    test::log_capture log;
    config::detection_config config;
    fake_listing listing;
    test::io_thread io;

private:
    std::unique_ptr<detection_manager> _manager;
};

TEST_F(detection_manager_test, first_pass_starts_handshakes_and_later_passes_fill_the_kind_maps) {
    test::arm_simulator arm;
    test::handle_simulator handle;
    const std::string transceiver = "/dev/corvane-transceiver";
    // The transceiver has no simulator behind it. Its vendor and description place it, so it never
    // needs a handshake.
    listing.set({usb_port(arm.port_name()), usb_port(handle.port_name(), "10C4"),
                 usb_port(transceiver, "2FE3", "Corvane USB Transceiver")});

    manager().update();
    for (const auto& port : {arm.port_name(), handle.port_name(), transceiver}) {
        EXPECT_TRUE(at(manager().ports(), port)) << port;
    }
    EXPECT_FALSE(at(manager().vantor3_ports(), arm.port_name()));
    EXPECT_FALSE(at(manager().zelvo_grip_ports(), handle.port_name()));
    EXPECT_TRUE(at(manager().wireless_zelvo_grip_ports(), transceiver));  // by description, no handshake
    auto undetected = manager().ports_undetected();
    // Sorted because ports_undetected has no order the test can rely on.
    std::sort(undetected.begin(), undetected.end());
    auto asked = std::vector<std::string>{arm.port_name(), handle.port_name()};
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(undetected, asked);

    ASSERT_TRUE(passes_until([&] {
        return at(manager().vantor3_ports(), arm.port_name()) && at(manager().zelvo_grip_ports(), handle.port_name());
    }));
    EXPECT_FALSE(at(manager().vantor3x_ports(), arm.port_name()));
    EXPECT_TRUE(manager().ports_undetected().empty());
    // Across all the passes, only one handshake request reached the arm.
    EXPECT_EQ(arm.request_count(), 1U);
}

TEST_F(detection_manager_test, an_arm_on_a_vantor3x_port_is_in_the_vantor3x_map_only) {
    test::arm_simulator arm;
    // The description marks this as a vantor3x port, so a successful arm handshake lands in the
    // vantor3x map instead of the vantor3 map.
    listing.set({usb_port(arm.port_name(), "16C0", "Corvane vantor3x")});
    ASSERT_TRUE(passes_until([&] { return at(manager().vantor3x_ports(), arm.port_name()); }));
    EXPECT_FALSE(at(manager().vantor3_ports(), arm.port_name()));
}

TEST_F(detection_manager_test, unplugging_clears_the_maps_and_replugging_asks_again) {
    test::arm_simulator arm;
    const std::string port = arm.port_name();
    listing.set({usb_port(port)});
    ASSERT_TRUE(passes_until([&] { return at(manager().vantor3_ports(), port); }));

    listing.set({});
    // A pass with the port gone clears its kind entries and resets its detector, but keeps the
    // port in ports() with the value false.
    manager().update();
    EXPECT_FALSE(at(manager().ports(), port));
    EXPECT_TRUE(manager().ports().contains(port));  // known ports stay, marked absent
    EXPECT_FALSE(at(manager().vantor3_ports(), port));
    EXPECT_EQ(log.count(fmt::format("wired_detector reset on serial port({})", port)), 1U);
    // A second pass with the port still absent logs no second reset.
    manager().update();  // an absent port is reset once
    EXPECT_EQ(log.count(fmt::format("wired_detector reset on serial port({})", port)), 1U);

    listing.set({usb_port(port)});
    ASSERT_TRUE(passes_until([&] { return at(manager().vantor3_ports(), port); }));
    // Replugging starts a new handshake, so the arm has now received two requests.
    EXPECT_EQ(arm.request_count(), 2U);
}

TEST_F(detection_manager_test, networking_off_resets_every_detector_and_on_detects_afresh) {
    test::arm_simulator arm;
    const std::string port = arm.port_name();
    listing.set({usb_port(port)});
    ASSERT_TRUE(passes_until([&] { return at(manager().vantor3_ports(), port); }));

    // Disabling resets every detector at once but leaves the maps unchanged until the next pass.
    manager().set_enabled(false);
    EXPECT_TRUE(at(manager().vantor3_ports(), port));  // maps keep the last pass until the next one
    EXPECT_EQ(log.count(fmt::format("wired_detector reset on serial port({})", port)), 1U);
    manager().set_enabled(true);
    // The first pass after re-enabling finds the port pending again, with a new handshake under
    // way.
    manager().update();
    EXPECT_FALSE(at(manager().vantor3_ports(), port));  // pending again, handshake running
    ASSERT_TRUE(passes_until([&] { return at(manager().vantor3_ports(), port); }));
    EXPECT_EQ(arm.request_count(), 2U);
}

TEST_F(detection_manager_test, a_failed_listing_keeps_the_previous_result) {
    test::arm_simulator arm;
    const std::string port = arm.port_name();
    listing.set({usb_port(port)});
    ASSERT_TRUE(passes_until([&] { return at(manager().vantor3_ports(), port); }));

    listing.fail();
    // A failed listing is ignored: the previous pass's ports and kinds stay, and no detector is
    // reset.
    manager().update();
    EXPECT_TRUE(at(manager().ports(), port));
    EXPECT_TRUE(at(manager().vantor3_ports(), port));
    EXPECT_EQ(log.count(fmt::format("wired_detector reset on serial port({})", port)), 0U);
}

TEST_F(detection_manager_test, a_reset_port_is_asked_again_so_a_handle_where_an_arm_was_is_a_handle) {
    // A tty name that the next device plugged in takes over: a link re-pointed from one line to another.
    test::arm_simulator arm;
    test::handle_simulator handle;
    // Using the process id in the folder name keeps parallel test processes from sharing the link.
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("corvane-tty-{}", ::getpid());
    std::filesystem::create_directories(folder);
    const auto port = (folder / "ttyACM0").string();
    // The listed port is a symlink to the arm's terminal, so its name stays fixed while the device
    // behind it is swapped.
    std::filesystem::create_symlink(arm.port_name(), port);
    listing.set({usb_port(port)});
    ASSERT_TRUE(passes_until([&] { return at(manager().vantor3_ports(), port); }));

    std::filesystem::remove(port);
    std::filesystem::create_symlink(handle.port_name(), port);
    // The listing never changes here, so only reset_port makes the manager ask this port again.
    // The old vantor3 entry is dropped at once.
    manager().reset_port(port);
    EXPECT_FALSE(at(manager().vantor3_ports(), port));  // no device from the old decision
    ASSERT_TRUE(passes_until([&] { return at(manager().zelvo_grip_ports(), port); }));
    EXPECT_FALSE(at(manager().vantor3_ports(), port));
    std::filesystem::remove_all(folder);
}

TEST_F(detection_manager_test, rejected_ports_are_logged_on_loud_passes_only_and_get_no_detector) {
    config.blacklisted_ports = {"/dev/ttyUSB8"};
    // With such a long delay between loud passes, only the first of the two updates logs
    // rejections, so each line appears exactly once.
    config.detection_failure_log_delay = 3600;
    listing.set({usb_port("/dev/ttyUSB8"),
                 usb_port("/dev/ttyUSB9", "0403"),
                 {"/dev/ttyS0", "\\serial8250", "", "", "/dev/ttyS0"}});
    manager().update();
    manager().update();
    EXPECT_EQ(log.count("port(/dev/ttyUSB8) has been blacklisted: skipping..."), 1U);
    EXPECT_EQ(log.count("port(/dev/ttyUSB9) is not on the allowed list {\"/dev/ttyUSB8\"}: skipping..."), 1U);
    // Rejected ports get no entry at all, unlike unplugged ports, which stay marked absent.
    EXPECT_TRUE(manager().ports().empty());
    EXPECT_EQ(status_text().find("/dev/ttyS0"), std::string::npos);  // not a driver of interest
}

TEST_F(detection_manager_test, the_status_of_a_system_without_devices_is_empty_arrays_and_the_settings) {
    manager().update();
    // The text must match exactly. Keys come out in alphabetical order, and the settings at the
    // end are the fixture's timeout of 1 and the config's retry count of 5.
    EXPECT_EQ(status_text(),
              R"({"detectors":[],"max_number_retry":5,"ports":[],"ports_available":[],"ports_vantor3":[],)"
              R"("ports_vantor3_available":[],"ports_vantor3x":[],"ports_vantor3x_available":[],)"
              R"("ports_zelvo_grip":[],"ports_zelvo_grip_available":[],"timeout":1})");
}

TEST_F(detection_manager_test, the_status_lists_each_port_with_its_detector) {
    // This port is placed by vendor and description without a handshake, as its
    // wireless_zelvo_grip status shows, so one update is enough to give it a detector status.
    listing.set({usb_port("/dev/corvane-t1", "2FE3", "Corvane Handle")});
    manager().update();
    const std::string text = status_text();
    // Substring searches leave out fields the test does not name, and the full text is printed if
    // a check fails.
    EXPECT_NE(text.find(R"("ports":[{"available":true,"port_name":"/dev/corvane-t1"}])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("ports_available":["/dev/corvane-t1"])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("detectors":[{"detector":{"fallback_wireless_passive":false,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("status":"wireless_zelvo_grip")"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane::service
