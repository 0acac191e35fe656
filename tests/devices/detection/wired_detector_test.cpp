#include "protocol/firmware/wired_detector.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <functional>
#include <future>
#include <memory>

#include "core/json_serializer.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"

namespace corvane::protocol {
namespace {

using namespace std::chrono_literals;
using behaviour = test::scripted_simulator::behaviour;
using severity = core::log::severity;

constexpr auto TIMEOUT = 300ms;

bool attempt_ended(const wired_detector& detector) {
    return !detector.is_started() && detector.status() != wired_detector_status::unknown;
}

// Every completion the io thread had queued by now has run.
void drain(asio::io_context& io) {
    std::promise<void> done;
    asio::post(io, [&] { done.set_value(); });
    done.get_future().wait_for(10s);
}

bool logged_at(const test::log_capture& log, severity level) {
    const auto records = log.records();
    return std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.level == level; });
}

// A port is free again when this program can open it once more (the open is exclusive).
bool port_is_free(const std::string& port) {
    asio::io_context io;
    asio::serial_port probe(io);
    std::string error;
    const bool opened = open_serial_port(probe, port, error);
    close_serial_port(probe);
    return opened;
}

// A detector's port with an arm simulator on it.
class wired_detector_on_an_arm_line : public ::testing::Test {
protected:
    test::log_capture log;
    test::io_thread io;
    test::arm_simulator sim;
};

TEST(wired_detector, tells_the_device_from_the_reply_and_always_closes_the_port) {
    struct row {
        const char* name;
        std::function<std::unique_ptr<test::scripted_simulator>()> make;
        wired_detector_status status;
        std::vector<std::string> lines;  // "{}" is the port
    };
    const auto arm = [](std::optional<behaviour> how) {
        return [how]() -> std::unique_ptr<test::scripted_simulator> {
            test::arm_simulator::identity who;
            who.id = 0x0AB1;
            who.model = 5;
            who.major_version = 3;
            who.minor_version = 12;
            for (std::uint8_t i = 0; i < 16; ++i) {
                who.uuid[i] = static_cast<std::uint8_t>(0xF0 + i);
            }
            auto sim = std::make_unique<test::arm_simulator>(who);
            if (how) {
                sim->push(*how);
            }
            return sim;
        };
    };
    const std::vector<row> rows{
        {"arm",
         arm(std::nullopt),
         wired_detector_status::vantor3,
         {"vantor3 detected on port({})",
          "device details: id(0AB1), model(5), hardware version(3), firmware version(12), "
          "uuid(F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF)"}},
        {"handle",
         [] {
             return std::make_unique<test::handle_simulator>(test::handle_simulator::identity{0x0C0D, 3, 2, 9});
         },
         wired_detector_status::zelvo_grip,
         {"zelvo_grip detected on port({})",
          "device details: id(0C0D), model(3), hardware version(2), firmware version(9)"}},
        {"another reply code",
         arm(behaviour::send({0x41})),
         wired_detector_status::failed,
         {"received unhandled device info code(65). Expecting vantor3 (11) or zelvo_grip(208) device info code.",
          "detection failed on port({})"}},
        {"silence",
         arm(behaviour::silence()),
         wired_detector_status::timeout,
         {"wired_detector deadline reached on serial port({}): detection failed", "detection timeout on port({})"}},
        {"header without payload",
         arm(behaviour::header_only()),
         wired_detector_status::timeout,
         {"detection timeout on port({})"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test::log_capture log;
        test::io_thread io;
        const auto sim = r.make();
        ASSERT_TRUE(sim->is_ready());
        const std::string port = sim->port_name();
        wired_detector detector(port, TIMEOUT, io.io());

        detector.start();
        ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); })) << to_string(detector.status());
        EXPECT_EQ(detector.status(), r.status);
        for (const auto& line : r.lines) {
            EXPECT_EQ(log.count(fmt::format(fmt::runtime(line), port)), 1U) << line;
        }
        // The last line of the attempt follows its status.
        EXPECT_TRUE(log.wait_for(fmt::format("wired_detector on serial port({}) stopped", port), 10s));
        EXPECT_FALSE(logged_at(log, severity::error));
        EXPECT_TRUE(port_is_free(port));
    }
}

TEST(wired_detector, a_port_that_cannot_be_opened_fails_at_once) {
    test::log_capture log;
    test::io_thread io;
    wired_detector detector("/dev/corvane-no-such-port", TIMEOUT, io.io());
    detector.start();
    EXPECT_FALSE(detector.is_started());
    EXPECT_EQ(detector.status(), wired_detector_status::failed);
    const auto records = log.records();
    ASSERT_GE(records.size(), 2U);
    EXPECT_EQ(records[0].level, severity::warning);
    EXPECT_TRUE(
        records[0].message.starts_with("unable to open device serial port (/dev/corvane-no-such-port) with error: ("));
    EXPECT_EQ(records[1].message, "detection failed on port(/dev/corvane-no-such-port)");
}

TEST_F(wired_detector_on_an_arm_line, a_port_held_by_another_user_fails_to_open_with_a_clear_line) {
    sim.push(behaviour::silence());
    wired_detector holder(sim.port_name(), 10s, io.io());
    holder.start();
    ASSERT_TRUE(holder.is_started());

    wired_detector second(sim.port_name(), TIMEOUT, io.io());
    second.start();
    EXPECT_EQ(second.status(), wired_detector_status::failed);
    // Root passes TIOCEXCL and meets the lock; anyone else meets TIOCEXCL at the open.
    const std::string prefix = fmt::format("unable to open device serial port ({}) with error: (", sim.port_name());
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.starts_with(prefix) && m.find("Device or resource busy") != std::string::npos;
    }));
    EXPECT_TRUE(holder.is_started());
}

TEST_F(wired_detector_on_an_arm_line, a_port_whose_settings_fail_is_left_closed) {
    wired_detector detector(sim.port_name(), TIMEOUT, io.io());
    detector.set_port_configurator([](asio::serial_port&) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "set_option");
    });
    detector.start();
    EXPECT_EQ(detector.status(), wired_detector_status::failed);
    EXPECT_TRUE(port_is_free(sim.port_name()));

    detector.set_port_configurator(configure_serial_port);
    detector.start();
    ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); }));
    EXPECT_EQ(detector.status(), wired_detector_status::vantor3);
}

TEST_F(wired_detector_on_an_arm_line, a_reset_during_a_handshake_stays_unknown_when_the_aborted_read_completes) {
    sim.push(behaviour::silence());
    wired_detector detector(sim.port_name(), 10s, io.io());
    detector.start();
    ASSERT_TRUE(sim.wait_for_requests(1, 10s));  // the header read is pending

    detector.reset();
    drain(io.io());
    EXPECT_EQ(detector.status(), wired_detector_status::unknown);
    EXPECT_FALSE(detector.is_started());
    EXPECT_FALSE(logged_at(log, severity::error));
    EXPECT_EQ(log.count(fmt::format("detection failed on port({})", sim.port_name())), 0U);
}

TEST_F(wired_detector_on_an_arm_line, a_new_attempt_is_decided_by_its_own_reply_only) {
    sim.push(behaviour::silence());
    wired_detector detector(sim.port_name(), 10s, io.io());
    detector.start();
    ASSERT_TRUE(sim.wait_for_requests(1, 10s));
    detector.stop();
    detector.start();  // the earlier read's abort lands while this attempt runs
    ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); }));
    EXPECT_EQ(detector.status(), wired_detector_status::vantor3);
    EXPECT_FALSE(logged_at(log, severity::error));
}

TEST(wired_detector, a_reply_left_on_the_line_by_the_ports_previous_user_is_not_taken_for_the_answer) {
    test::log_capture log;
    test::io_thread io;
    test::arm_simulator sim;
    ASSERT_TRUE(sim.is_ready());
    // A joints state the arm sent after its client had closed the port, still unread.
    test::bytes late_reply(25, 0);
    late_reply[0] = 0x1B;
    sim.send_unsolicited(late_reply);
    wired_detector detector(sim.port_name(), 10s, io.io());

    detector.start();
    ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); }));
    EXPECT_EQ(detector.status(), wired_detector_status::vantor3);
    EXPECT_EQ(log.count(fmt::format("detection failed on port({})", sim.port_name())), 0U);
}

TEST_F(wired_detector_on_an_arm_line, an_io_error_after_a_timed_out_attempt_is_reported_as_failed) {
    sim.push(behaviour::silence());
    sim.push(behaviour::hang_up());
    wired_detector detector(sim.port_name(), TIMEOUT, io.io());
    detector.start();
    ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); }));
    ASSERT_EQ(detector.status(), wired_detector_status::timeout);

    detector.start();
    ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); }));
    EXPECT_EQ(detector.status(), wired_detector_status::failed);
    EXPECT_TRUE(logged_at(log, severity::error));
}

TEST_F(wired_detector_on_an_arm_line, start_while_started_is_skipped_and_stop_while_idle_logs_nothing) {
    sim.push(behaviour::silence());
    wired_detector detector(sim.port_name(), 10s, io.io());
    detector.stop();
    EXPECT_TRUE(log.records().empty());
    detector.start();
    detector.start();
    EXPECT_EQ(
        log.count(fmt::format("start called when wired_detector is already started on serial port({}): skipping...",
                              sim.port_name())),
        1U);
    EXPECT_TRUE(sim.wait_for_requests(1, 10s));
    EXPECT_EQ(sim.request_count(), 1U);
}

TEST(wired_detector, reports_its_port_status_and_timeout_as_json) {
    test::io_thread io;
    wired_detector detector("/dev/ttyUSB3", 5s, io.io());
    std::string text;
    ASSERT_TRUE(serialization::serializer<0>::serialize(detector.to_json(), text));
    EXPECT_EQ(text, R"({"port_name":"/dev/ttyUSB3","status":"unknown","timeout":5})");
    EXPECT_EQ(to_string(static_cast<wired_detector_status>(7)), "");
}

}  // namespace
}  // namespace corvane::protocol
