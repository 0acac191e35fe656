// The built program finds firmware simulators named in CORVANE_EXTRA_SERIAL_PORTS, brings them up
// and announces them on the events port; a line that goes away is announced too; a port that one
// program holds is refused to a second one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "e2e/service_process.hpp"
#include "support/eventually.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"
#include "support/simulator/transceiver_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::test::arm_simulator;
using corvane::test::handle_simulator;
using corvane::test::transceiver_simulator;

constexpr std::uint16_t EVENTS_PORT = 10020;

std::string extra_port(const std::string& path, const std::string& vendor, const std::string& description) {
    return path + "|" + vendor + "|" + description;
}

// An arm that reports a valid body orientation, so that its ready sequence completes.
std::unique_ptr<arm_simulator> ready_arm() {
    auto arm = std::make_unique<arm_simulator>();
    arm->set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    return arm;
}

// The program's log file, complete once the program has stopped.
std::string log_of(corvane::test::service_process& service) {
    std::ifstream in(service.data_folder() / "corvane-vantor-service.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits for an event whose text has `name` and `device_id`; the texts seen are kept in `seen`.
bool wait_event(corvane::test::ws_client& events, const std::string& name, const std::string& device_id,
                std::string& seen, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = events.receive_text(corvane::test::time_left(deadline));
        if (!text) {
            return false;
        }
        seen += *text + "\n";
        if (text->find("\"" + name + "\"") != std::string::npos &&
            text->find("\"device_id\":\"" + device_id + "\"") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(device_detection, simulators_are_detected_brought_up_and_announced_then_unplugged) {
    auto arm = ready_arm();
    handle_simulator handle;
    transceiver_simulator transceiver;
    transceiver.stream_status(20ms, false);
    ASSERT_TRUE(arm->is_ready() && handle.is_ready() && transceiver.is_ready());

    corvane::test::service_options options;
    options.extra_serial_ports = extra_port(arm->port_name(), "1A86", "USB Serial Device") + ";" +
                                 extra_port(handle.port_name(), "10C4", "CP2102 USB to UART Bridge Controller") + ";" +
                                 extra_port(transceiver.port_name(), "2FE3", "Corvane USB Transceiver");
    const std::string arm_port = arm->port_name();
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client events;
    ASSERT_TRUE(events.connect(EVENTS_PORT, "/", 5s));

    // Arm id 0x1234 as hex, the wired handle's 0x0201 and the wireless handle's 0x1234 as decimals.
    std::string seen;
    std::set<std::string> connected;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (connected.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        const auto text = events.receive_text(corvane::test::time_left(deadline));
        if (!text) {
            break;
        }
        seen += *text + "\n";
        for (const std::string id : {"1234", "513", "4660"}) {
            if (text->find("device-connected") != std::string::npos &&
                text->find("\"device_id\":\"" + id + "\"") != std::string::npos) {
                connected.insert(id);
            }
        }
    }
    EXPECT_EQ(connected, (std::set<std::string>{"1234", "513", "4660"})) << seen;

    arm.reset();  // the arm's line goes away
    EXPECT_TRUE(wait_event(events, "device-disconnected", "1234", seen)) << seen;
    EXPECT_EQ(service.stop(), 0) << service.output();
    const std::string log = log_of(service);
    EXPECT_EQ(connected.size(), 3U) << log;
    EXPECT_NE(log.find("vantor3 device detected on port(" + arm_port + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("zelvo grip device detected on port(" + handle.port_name() + ")"), std::string::npos);
    EXPECT_NE(log.find("wireless zelvo grip device detected on port(" + transceiver.port_name() + ")"),
              std::string::npos);
}

// One tty name in a folder of its own, a link to a simulator's line as a device node leads to its
// device: re-pointed or removed as devices are plugged in and out.
class device_detection_on_a_linked_tty : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        _folder = std::filesystem::temp_directory_path() /
                  ("corvane-e2e-tty-" + std::to_string(::getpid()) + "-" + test);
        std::filesystem::create_directories(_folder);
        port = (_folder / "ttyACM0").string();
    }
    void TearDown() override {
        service.reset();
        std::filesystem::remove_all(_folder);
    }

    // The name leads to `line` now, in place of what it led to before.
    void plug(const std::string& line) {
        std::filesystem::remove(port);
        std::filesystem::create_symlink(line, port);
    }

    // Starts the program with the name as its one extra port and waits for the arm (1234) on it.
    void start_and_wait_for_the_arm() {
        corvane::test::service_options options;
        options.extra_serial_ports = extra_port(port, "1A86", "USB Serial Device");
        service.emplace(options);
        ASSERT_TRUE(service->wait_started()) << service->output();
        ASSERT_TRUE(events.connect(EVENTS_PORT, "/", 5s));
        ASSERT_TRUE(wait_event(events, "device-connected", "1234", seen)) << seen << service->output();
    }

    std::string port;
    std::optional<corvane::test::service_process> service;
    corvane::test::ws_client events;
    std::string seen;  // the events so far

private:
    std::filesystem::path _folder;
};

TEST_F(device_detection_on_a_linked_tty, a_handle_plugged_where_an_arm_was_is_detected_as_a_handle) {
    auto arm = ready_arm();
    handle_simulator handle;
    plug(arm->port_name());
    ASSERT_NO_FATAL_FAILURE(start_and_wait_for_the_arm());

    plug(handle.port_name());
    arm.reset();  // unplugged: its client fails, the name now leads to the handle
    EXPECT_TRUE(wait_event(events, "device-disconnected", "1234", seen)) << seen << service->output();
    EXPECT_TRUE(wait_event(events, "device-connected", "513", seen)) << seen << service->output();
    EXPECT_EQ(service->stop(), 0) << service->output();
}

// A simulator whose path goes away leaves the listing, as an unplugged device does, so that the same
// path is detected again when a simulator comes back on it.
TEST_F(device_detection_on_a_linked_tty, a_simulator_that_comes_back_on_its_path_is_detected_again) {
    auto arm = ready_arm();
    plug(arm->port_name());
    ASSERT_NO_FATAL_FAILURE(start_and_wait_for_the_arm());

    std::filesystem::remove(port);
    arm.reset();
    EXPECT_TRUE(wait_event(events, "device-disconnected", "1234", seen)) << seen << service->output();
    // The detection status lists every port once seen, with whether this pass listed it.
    const std::string absent = R"({"available":false,"port_name":")" + port + R"("})";
    std::string status;
    EXPECT_TRUE(corvane::test::eventually(
        [&] {
            const auto reply = corvane::test::http_request(EVENTS_PORT, "GET", "/expert/status");
            status = reply ? reply->body : std::string();
            const auto begin = status.find(R"("ports":[)");
            const auto end = status.find(R"(],"ports_available")", begin);
            return end != std::string::npos && status.substr(begin, end - begin).find(absent) != std::string::npos;
        },
        30s))
        << status;

    arm = ready_arm();
    plug(arm->port_name());
    EXPECT_TRUE(wait_event(events, "device-connected", "1234", seen)) << seen << service->output();
    EXPECT_EQ(service->stop(), 0) << service->output();
}

TEST(device_detection, a_second_program_cannot_open_a_port_the_first_holds) {
    const auto held = ready_arm();
    arm_simulator& arm = *held;
    corvane::test::service_options first_options;
    first_options.extra_serial_ports = extra_port(arm.port_name(), "1A86", "USB Serial Device");
    corvane::test::service_process first(first_options);
    ASSERT_TRUE(first.wait_started()) << first.output();
    corvane::test::ws_client events;
    ASSERT_TRUE(events.connect(EVENTS_PORT, "/", 5s));
    std::string seen;
    ASSERT_TRUE(wait_event(events, "device-connected", "1234", seen)) << seen << first.output();

    // The second copy serves other session ports (its events port stays taken by the first).
    corvane::test::service_options second_options = first_options;
    second_options.config_text = R"({"networking": {"port": 11000, "port_3.1": 11001}})";
    corvane::test::service_process second(second_options);
    ASSERT_TRUE(second.wait_started()) << second.output();
    // Two detection passes: the refused handshake, then the port given up. The first keeps its arm.
    EXPECT_TRUE(events.quiet_for(3s)) << "the first program's arm was disturbed";
    EXPECT_EQ(second.stop(), 0) << second.output();
    const std::string log = log_of(second);
    EXPECT_NE(log.find("unable to open device serial port (" + arm.port_name() + ") with error: ("), std::string::npos)
        << log;
    EXPECT_NE(log.find("detection failed for port(" + arm.port_name() + "): skipping..."), std::string::npos);
    EXPECT_EQ(log.find("vantor3 device detected on port(" + arm.port_name() + ")"), std::string::npos);
    EXPECT_EQ(first.stop(), 0) << first.output();
}

}  // namespace
