/*
 * Tests the wired detector, which opens one serial port, sends a device information query and
 * reads the reply under a deadline. It sets its status from the reply code and then closes the
 * port. Each test puts an arm or handle simulator on a pseudo-terminal, starts an attempt on the
 * io thread and waits until it has ended. It then checks the status, the log lines, deadline
 * reports to listeners and that the port can be opened again. Stop and reset abort an attempt, and
 * the aborted read's completion must not decide the status. When an expiry finds a reply on the
 * line, the handshake takes one more deadline to read it and logs an extension line.
 */
#include "protocol/firmware/wired_detector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json_serializer.hpp"
#include "protocol/deadline_entry_probe.hpp"
#include "support/eventually.hpp"
#include "support/hold_io_thread.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"

namespace corvane::protocol {
namespace {

using namespace std::chrono_literals;
using behaviour = test::scripted_simulator::behaviour;
using severity = core::log::severity;

// Short enough for the timeout rows to end quickly, yet long enough for an answering simulator to
// reply within it.
constexpr auto TIMEOUT = 300ms;

// An attempt has ended only when the detector has stopped with a decided status. A stopped
// detector that is still unknown, as after a reset, does not count.
bool attempt_ended(const wired_detector& detector) {
    return !detector.is_started() && detector.status() != wired_detector_status::unknown;
}

// Every completion the io thread had queued by now has run.
void drain(asio::io_context& io) {
    std::promise<void> done;
    asio::post(io, [&] { done.set_value(); });
    // The result of the 10 s wait is ignored: if the io thread is stuck, drain returns anyway and
    // the checks after it fail instead.
    done.get_future().wait_for(10s);
}

bool logged_at(const test::log_capture& log, severity level) {
    const auto records = log.records();
    return std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.level == level; });
}

// A port is free again when this program can open it once more (the open is exclusive).
bool port_is_free(const std::string& port) {
    // A private io_context, so the probe does not use the detector's io thread.
    asio::io_context io;
    asio::serial_port probe(io);
    std::string error;
    const bool opened = open_serial_port(probe, port, error);
    // Closed even when the open failed, and before returning, so probing does not itself keep the
    // port busy.
    close_serial_port(probe);
    return opened;
}

// Log lines of an expiry that gave the handshake one more deadline.
std::size_t extensions(const test::log_capture& log, const std::string& port, std::chrono::milliseconds deadline) {
    // The prefix names the port and the deadline in milliseconds, e.g. "deadline(150 ms)" for
    // 150ms. Only lines starting with it count, whatever follows.
    const std::string prefix =
        fmt::format("serial port({}) deadline({} ms) passed with its reply maybe on its way", port, deadline.count());
    const auto messages = log.messages();
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
}

// Counts the detector's deadline reports.
class deadline_counter : public device_client_listener {
public:
    // Called for each deadline report. The count is atomic so the test thread can read it while
    // the detector is running.
    void on_deadline() override { ++deadlines; }
    std::atomic<int> deadlines{0};
};

// A device on a line: its simulator, its whole reply to the query, and a wait until it has read
// the query.
struct device_line {
    std::unique_ptr<test::scripted_simulator> sim;
    // The full bytes the simulator would answer with, so a test can put them on the line itself
    // after silencing the simulator.
    test::bytes device_info;
    // Returns whether the simulator saw the query within 10 s.
    std::function<bool()> asked;
};

struct device_case {
    const char* name;
    std::function<device_line()> make;
    wired_detector_status status;
    const char* detected;  // "{}" is the port
};

// Both wired device kinds, run through the same deadline tests.
std::vector<device_case> device_cases() {
    return {
        {"arm",
         [] {
             test::arm_simulator::identity who;
             who.id = 0x0AB1;
             who.uuid.fill(0x5C);
             auto sim = std::make_unique<test::arm_simulator>(who);
             // The arm's reply is assembled here. It starts with code 0x0B, which is 11, the
             // vantor3 code the detector's log names. Then come the id 0x0AB1 with its low byte
             // first (B1 0A), the model, the major and minor versions, and the 16 uuid bytes.
             test::bytes info = {0x0B, 0xB1, 0x0A, who.model, who.major_version, who.minor_version};
             info.insert(info.end(), who.uuid.begin(), who.uuid.end());
             // Raw pointer taken before the move; it stays valid because the unique_ptr moved into
             // device_line still owns the simulator.
             auto* arm = sim.get();
             return device_line{std::move(sim), info, [arm] { return arm->wait_for_requests(1, 10s); }};
         },
         wired_detector_status::vantor3, "vantor3 detected on port({})"},
        {"handle",
         [] {
             auto sim = std::make_unique<test::handle_simulator>(test::handle_simulator::identity{0x0C0D, 3, 2, 9});
             auto* handle = sim.get();
             // The handle simulator builds its own reply from its identity.
             return device_line{std::move(sim), handle->device_info_reply(),
                                [handle] { return handle->wait_for_requests(1, 10s); }};
         },
         wired_detector_status::zelvo_grip, "zelvo_grip detected on port({})"},
    };
}

// A detector's port with an arm simulator on it.
class wired_detector_on_an_arm_line : public ::testing::Test {
protected:
    // Declared in this order, so the log capture exists before the io thread and the simulator and
    // is destroyed after them.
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
    // Builds a factory for an arm with a fixed identity, with at most one behaviour queued for the
    // query. With none, the arm answers.
    const auto arm = [](std::optional<behaviour> how) {
        return [how]() -> std::unique_ptr<test::scripted_simulator> {
            test::arm_simulator::identity who;
            who.id = 0x0AB1;
            who.model = 5;
            who.major_version = 3;
            who.minor_version = 12;
            // uuid bytes F0 to FF, which the details line prints as one upper-case hex string.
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
    // Each row has its own log capture, io thread and simulator.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test::log_capture log;
        test::io_thread io;
        const auto sim = r.make();
        // The simulator must be ready before its port name is given to the detector.
        ASSERT_TRUE(sim->is_ready());
        const std::string port = sim->port_name();
        wired_detector detector(port, TIMEOUT, io.io());

        detector.start();
        // The status text is printed if the attempt never ends.
        ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); })) << to_string(detector.status());
        EXPECT_EQ(detector.status(), r.status);
        for (const auto& line : r.lines) {
            // Each expected line appears exactly once. For the reply byte 0x41 the detector logs
            // the code as decimal 65.
            EXPECT_EQ(log.count(fmt::format(fmt::runtime(line), port)), 1U) << line;
        }
        // The last line of the attempt follows its status.
        EXPECT_TRUE(log.wait_for(fmt::format("wired_detector on serial port({}) stopped", port), 10s));
        // No row, not even a timeout or an unknown code, logs at error level.
        EXPECT_FALSE(logged_at(log, severity::error));
        // After every outcome the port can be opened again, so the detector has closed it.
        EXPECT_TRUE(port_is_free(port));
    }
}

TEST(wired_detector, a_port_that_cannot_be_opened_fails_at_once) {
    test::log_capture log;
    test::io_thread io;
    wired_detector detector("/dev/corvane-no-such-port", TIMEOUT, io.io());
    // The open fails inside start itself. Right after it returns, the detector is not started and
    // the status is already failed, with no wait for the io thread.
    detector.start();
    EXPECT_FALSE(detector.is_started());
    EXPECT_EQ(detector.status(), wired_detector_status::failed);
    const auto records = log.records();
    ASSERT_GE(records.size(), 2U);
    // The first record is a warning carrying the open error; the second is the failure line.
    EXPECT_EQ(records[0].level, severity::warning);
    EXPECT_TRUE(
        records[0].message.starts_with("unable to open device serial port (/dev/corvane-no-such-port) with error: ("));
    EXPECT_EQ(records[1].message, "detection failed on port(/dev/corvane-no-such-port)");
}

TEST_F(wired_detector_on_an_arm_line, a_port_held_by_another_user_fails_to_open_with_a_clear_line) {
    // A silent arm and a 10 s deadline keep the holder's attempt, and its open port, alive for the
    // whole test.
    sim.push(behaviour::silence());
    wired_detector holder(sim.port_name(), 10s, io.io());
    holder.start();
    ASSERT_TRUE(holder.is_started());

    wired_detector second(sim.port_name(), TIMEOUT, io.io());
    second.start();
    // The second detector's open meets the held port and fails at once.
    EXPECT_EQ(second.status(), wired_detector_status::failed);
    // Root passes TIOCEXCL and meets the lock; anyone else meets TIOCEXCL at the open.
    const std::string prefix = fmt::format("unable to open device serial port ({}) with error: (", sim.port_name());
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.starts_with(prefix) && m.find("Device or resource busy") != std::string::npos;
    }));
    // The failed second open leaves the holder's attempt running.
    EXPECT_TRUE(holder.is_started());
}

TEST_F(wired_detector_on_an_arm_line, a_port_whose_settings_fail_is_left_closed) {
    wired_detector detector(sim.port_name(), TIMEOUT, io.io());
    // A configurator that throws std::system_error makes the attempt end as failed.
    detector.set_port_configurator([](asio::serial_port&) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "set_option");
    });
    detector.start();
    EXPECT_EQ(detector.status(), wired_detector_status::failed);
    // The port that had been opened before the settings failed was closed again.
    EXPECT_TRUE(port_is_free(sim.port_name()));

    // The same detector, with configure_serial_port back, starts again and finds the arm, so a
    // failed attempt leaves it reusable.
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

    // Reset aborts the pending header read; drain then waits for that read's completion to run on
    // the io thread.
    detector.reset();
    drain(io.io());
    // After the aborted read has completed, the status stays unknown rather than failed, and no
    // failure or error line appears.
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
    // Stop, then start at once. The silence was spent on the first query, so the second attempt's
    // query is answered.
    detector.stop();
    detector.start();  // the earlier read's abort lands while this attempt runs
    ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); }));
    // The first read's abort lands during the second attempt and must not decide it.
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
    // Put on the line before any detector opens the port, and with no request for it.
    sim.send_unsolicited(late_reply);
    wired_detector detector(sim.port_name(), 10s, io.io());

    detector.start();
    ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); }));
    // The stale bytes did not make the attempt fail: the status comes from the reply to this
    // attempt's own query.
    EXPECT_EQ(detector.status(), wired_detector_status::vantor3);
    EXPECT_EQ(log.count(fmt::format("detection failed on port({})", sim.port_name())), 0U);
}

TEST_F(wired_detector_on_an_arm_line, an_io_error_after_a_timed_out_attempt_is_reported_as_failed) {
    sim.push(behaviour::silence());
    // Queued in order: the first attempt meets silence and times out, and the second meets a
    // hang-up.
    sim.push(behaviour::hang_up());
    wired_detector detector(sim.port_name(), TIMEOUT, io.io());
    detector.start();
    ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); }));
    ASSERT_EQ(detector.status(), wired_detector_status::timeout);

    detector.start();
    ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); }));
    // The hang-up surfaces as an I/O error: status failed and a record at error level, unlike the
    // timeout before it.
    EXPECT_EQ(detector.status(), wired_detector_status::failed);
    EXPECT_TRUE(logged_at(log, severity::error));
}

TEST_F(wired_detector_on_an_arm_line, start_while_started_is_skipped_and_stop_while_idle_logs_nothing) {
    sim.push(behaviour::silence());
    wired_detector detector(sim.port_name(), 10s, io.io());
    // stop on a detector that never started logs nothing.
    detector.stop();
    EXPECT_TRUE(log.records().empty());
    detector.start();
    // The second start is skipped with one log line and sends no second query.
    detector.start();
    EXPECT_EQ(
        log.count(fmt::format("start called when wired_detector is already started on serial port({}): skipping...",
                              sim.port_name())),
        1U);
    EXPECT_TRUE(sim.wait_for_requests(1, 10s));
    // One request in total, so the skipped start really sent nothing.
    EXPECT_EQ(sim.request_count(), 1U);
}

// One case's attempt: its device on a line, silent to the query (the test puts the reply there),
// and a detector with `deadline` whose deadline reports are counted.
struct silent_device_attempt {
    // Members are initialised in declaration order: port is read from line, and detector uses port
    // and io, all declared before it. deadlines is declared after detector but is used only in the
    // constructor body, when every member exists.
    silent_device_attempt(const device_case& c, std::chrono::milliseconds deadline)
        : line(c.make()), port(line.sim->port_name()), detector(port, deadline, io.io()) {
        // The simulator will not answer the query, leaving the test to put device_info on the line
        // itself.
        line.sim->push(behaviour::silence());
        // Only a weak_ptr is registered, so this struct keeps owning the counter.
        detector.add_listener(std::weak_ptr<device_client_listener>(deadlines));
    }

    test::log_capture log;
    test::io_thread io;
    device_line line;
    std::string port;
    wired_detector detector;
    std::shared_ptr<deadline_counter> deadlines = std::make_shared<deadline_counter>();
};

// A whole reply that is on the line when the handshake's deadline expires came in time: the
// handshake takes one more deadline to read it and finds the device; the next attempt is as usual.
TEST(wired_detector, a_reply_on_the_line_as_the_deadline_expires_is_read_and_the_device_found) {
    // This value appears in the extension lines, as "deadline(150 ms)".
    constexpr auto DEADLINE = 150ms;
    for (const auto& c : device_cases()) {
        SCOPED_TRACE(c.name);
        silent_device_attempt a(c, DEADLINE);
        ASSERT_TRUE(a.line.sim->is_ready());
        const std::string detected = fmt::format(fmt::runtime(c.detected), a.port);
        // The probe's callback puts the whole reply on the line and asserts that this worked. The
        // test waits on the probe before judging the outcome.
        test::deadline_entry_probe probe([&] { EXPECT_TRUE(a.line.sim->put_on_line(a.line.device_info)); });

        a.detector.start();
        ASSERT_TRUE(probe.wait_expiry_over(a.io.io()));
        ASSERT_TRUE(test::eventually([&] { return attempt_ended(a.detector); }));
        EXPECT_EQ(a.detector.status(), c.status);
        EXPECT_EQ(a.log.count(detected), 1U);
        EXPECT_EQ(a.log.count(fmt::format("detection timeout on port({})", a.port)), 0U);
        // Found in time: no deadline reported to listeners, no timeout line, and exactly one
        // extension line.
        EXPECT_EQ(a.deadlines->deadlines.load(), 0);
        EXPECT_EQ(extensions(a.log, a.port, DEADLINE), 1U);

        // A second attempt on the same detector: the silence is spent, so the device answers at
        // once and the extension count stays at 1.
        a.detector.start();
        ASSERT_TRUE(test::eventually([&] { return attempt_ended(a.detector); }));
        EXPECT_EQ(a.detector.status(), c.status);
        EXPECT_EQ(a.log.count(detected), 2U);
        EXPECT_EQ(a.deadlines->deadlines.load(), 0);
        EXPECT_EQ(extensions(a.log, a.port, DEADLINE), 1U);
        EXPECT_TRUE(port_is_free(a.port));
    }
}

// The io thread stalls while the query goes out and the device answers at once, and stays
// stalled well past the deadline: whichever of the expiry and the read runs first, the device is
// found.
TEST(wired_detector, a_reply_that_waited_behind_a_stalled_io_thread_finds_the_device) {
    constexpr auto DEADLINE = 100ms;
    for (const auto& c : device_cases()) {
        SCOPED_TRACE(c.name);
        silent_device_attempt a(c, DEADLINE);
        ASSERT_TRUE(a.line.sim->is_ready());
        {
            // Until release.set_value, the io thread runs nothing, so neither the read completion
            // nor the deadline expiry can run.
            auto release = test::hold_io_thread(a.io.io());
            a.detector.start();  // the query is written at once; its completion waits behind the hold
            ASSERT_TRUE(a.line.asked());
            ASSERT_TRUE(a.line.sim->put_on_line(a.line.device_info));
            // 2.5 deadlines, 250 ms for 100 ms, so the deadline has long passed when the thread
            // resumes.
            std::this_thread::sleep_for(DEADLINE * 5 / 2);
            release.set_value();
        }
        ASSERT_TRUE(test::eventually([&] { return attempt_ended(a.detector); }));
        EXPECT_EQ(a.detector.status(), c.status);
        EXPECT_EQ(a.log.count(fmt::format(fmt::runtime(c.detected), a.port)), 1U);
        EXPECT_EQ(a.log.count(fmt::format("detection timeout on port({})", a.port)), 0U);
        EXPECT_EQ(a.deadlines->deadlines.load(), 0);
        // At most one extension. If the read runs first, there is none; if the expiry runs first,
        // it finds the reply on the line and extends once.
        EXPECT_LE(extensions(a.log, a.port, DEADLINE), 1U);
        EXPECT_TRUE(port_is_free(a.port));
    }
}

// A silent device times out at the first expiry, with no further deadline; a reply that stops
// after its header, or silence whose expiry ran late behind a stalled io thread, at the second.
TEST_F(wired_detector_on_an_arm_line,
       an_unanswered_handshake_times_out_at_its_first_expiry_when_silent_and_on_time_else_at_its_second) {
    constexpr auto DEADLINE = 200ms;  // a silent line's expiry is on time also on a busy machine
    struct row {
        const char* name;
        behaviour how;
        bool io_stalled_past_the_deadline;
        int deadlines;  // from the query, or from the end of the stall, to the timeout
        std::size_t extensions;
    };
    const row rows[] = {
        {"silent device", behaviour::silence(), false, 1, 0},
        {"reply cut after its header", behaviour::header_only(), false, 2, 1},
        {"silent device behind a stalled io thread", behaviour::silence(), true, 1, 1},
    };
    // One detector serves all rows; each row clears the log, zeroes the counter and queues its own
    // behaviour.
    const std::string port = sim.port_name();
    wired_detector detector(port, DEADLINE, io.io());
    auto deadlines = std::make_shared<deadline_counter>();
    detector.add_listener(std::weak_ptr<device_client_listener>(deadlines));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        deadlines->deadlines = 0;
        sim.push(r.how);
        // Time is measured from start, or for the stalled row from the release, since no expiry
        // can run during the stall.
        auto running = std::chrono::steady_clock::now();
        if (r.io_stalled_past_the_deadline) {
            auto release = test::hold_io_thread(io.io());
            detector.start();
            // 2.5 deadlines, 500 ms for 200 ms.
            std::this_thread::sleep_for(DEADLINE * 5 / 2);
            running = std::chrono::steady_clock::now();
            release.set_value();
        } else {
            detector.start();
        }
        ASSERT_TRUE(test::eventually([&] { return attempt_ended(detector); }));
        // E.g. the header-only row must take at least 2 × 200 = 400 ms, and the silent rows at
        // least 200 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - running, r.deadlines * DEADLINE);
        EXPECT_EQ(detector.status(), wired_detector_status::timeout);
        EXPECT_EQ(log.count(fmt::format("detection timeout on port({})", port)), 1U);
        // Each row reports exactly one deadline to listeners however many expiries it took. The
        // count is polled rather than read once.
        EXPECT_TRUE(test::eventually([&] { return deadlines->deadlines.load() == 1; }));
        EXPECT_EQ(extensions(log, port, DEADLINE), r.extensions);
    }
}

TEST(wired_detector, reports_its_port_status_and_timeout_as_json) {
    test::io_thread io;
    wired_detector detector("/dev/ttyUSB3", 5s, io.io());
    std::string text;
    ASSERT_TRUE(serialization::serializer<0>::serialize(detector.to_json(), text));
    // timeout is in whole seconds: 5 for 5s.
    EXPECT_EQ(text, R"({"port_name":"/dev/ttyUSB3","status":"unknown","timeout":5})");
    // A value outside the named statuses gives an empty string.
    EXPECT_EQ(to_string(static_cast<wired_detector_status>(7)), "");
}

}  // namespace
}  // namespace corvane::protocol
