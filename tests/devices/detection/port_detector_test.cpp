/*
 * Drives the port detector, which decides what is on one serial port across repeated update
 * passes, against arm and handle simulators on pseudo-terminals. Each test builds a detector from
 * a port, a retry limit, a deadline and an io thread. It then calls update with the wireless and
 * vantor3x port sets until the status leaves pending, and checks the status, the retry count, the
 * handshakes the simulator saw and the log lines. A port in the wireless set is decided without a
 * handshake; otherwise a wired handshake runs, and the vantor3x set tells vantor3 from vantor3x.
 * Reset returns a decided or mid-handshake detector to pending, and to_json shows its counters and
 * both inner detectors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/json_serializer.hpp"
#include "devices/detector.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"

namespace corvane::devices {
namespace {

using namespace std::chrono_literals;
using behaviour = test::scripted_simulator::behaviour;
using port_set = detector::port_set;

// Short, so the silent rows time out quickly; the tests that need a handshake to stay open pass
// 10s instead.
constexpr auto TIMEOUT = 200ms;

// Detection passes until the port is decided, as the detection manager runs them.
bool run_passes(detector& d, const port_set& wireless, const port_set& vantor3x) {
    // Returns whatever test::eventually returns: true once a pass has left the status decided. The
    // callers assert it before checking anything else.
    return test::eventually([&] {
        d.update(wireless, vantor3x);
        std::this_thread::sleep_for(5ms);  // the pass period, shortened
        return d.status() != detector_status::pending;
    });
}

// Queues the behaviours in order on a fresh arm simulator. With an empty script the arm answers
// the handshake, as the rows expecting vantor3 show. With one silence first, the first handshake
// goes unanswered and the next is answered.
std::unique_ptr<test::scripted_simulator> arm_with(std::vector<behaviour> script) {
    auto sim = std::make_unique<test::arm_simulator>();
    for (auto& how : script) {
        sim->push(how);
    }
    return sim;
}

TEST(port_detector, decides_each_port_by_description_or_handshake) {
    // One scenario: the simulator to put on the port, whether the port is in each set and the
    // retry limit. Then the expected status, retry count and handshakes seen by the simulator, and
    // log lines that must each appear exactly once.
    struct row {
        const char* name;
        std::function<std::unique_ptr<test::scripted_simulator>()> make;
        bool in_wireless_set;
        bool in_vantor3x_set;
        std::uint32_t max_number_retry;
        detector_status status;
        std::uint32_t number_retry;
        std::size_t handshakes;
        std::vector<std::string> lines;  // "{}" is the port
    };
    const std::vector<row> rows{
        {"transceiver by description",
         [] { return arm_with({}); },
         true,
         false,
         5,
         detector_status::wireless_zelvo_grip,
         0,
         0,
         {"wireless zelvo grip device detected on port({})"}},
        {"arm",
         [] { return arm_with({}); },
         false,
         false,
         5,
         detector_status::vantor3,
         1,
         1,
         {"vantor3 device detected on port({})"}},
        {"arm on a vantor3x port",
         [] { return arm_with({}); },
         false,
         true,
         5,
         detector_status::vantor3x,
         1,
         1,
         {"vantor3x device detected on port({})"}},
        {"wired handle",
         [] { return std::make_unique<test::handle_simulator>(); },
         false,
         false,
         5,
         detector_status::zelvo_grip,
         1,
         1,
         {"zelvo grip device detected on port({})"}},
        {"failure is not retried",
         [] { return arm_with({behaviour::send({0x41})}); },
         false,
         false,
         5,
         detector_status::unusable,
         1,
         1,
         {"detection failed for port({}): skipping..."}},
        {"silence is retried up to the limit",
         [] {
             // Two silences with a limit of 2: both attempts go unanswered, so number_retry
             // reaches 2. The log shows retry 1 out of 2, then the limit line.
             return arm_with({behaviour::silence(), behaviour::silence()});
         },
         false,
         false,
         2,
         detector_status::unusable,
         2,
         2,
         {"retrying detection port({}) retry: 1 out of 2", "max number of retries reached for port({}): skipping..."}},
        {"a late answer after a retry",
         [] { return arm_with({behaviour::silence()}); },
         false,
         false,
         5,
         detector_status::vantor3,
         2,
         2,
         {"detection inconclusive on port({})", "vantor3 device detected on port({})"}},
        {"no retry allowed",
         [] { return arm_with({behaviour::silence()}); },
         false,
         false,
         0,
         detector_status::unusable,
         1,
         1,
         {"max number of retries reached for port({}): skipping..."}},
    };
    // Each row gets its own log capture, io thread and simulator, so line counts and request
    // counts start from zero.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test::log_capture log;
        test::io_thread io;
        const auto sim = r.make();
        const std::string port = sim->port_name();
        detector d(port, r.max_number_retry, TIMEOUT, io.io());
        // When the port is not meant to be in the wireless set, the set still holds another port,
        // so membership and not emptiness decides the row.
        const port_set wireless = r.in_wireless_set ? port_set{port} : port_set{"/dev/other"};
        const port_set vantor3x = r.in_vantor3x_set ? port_set{port} : port_set{};

        ASSERT_TRUE(run_passes(d, wireless, vantor3x));
        EXPECT_EQ(d.status(), r.status);
        EXPECT_EQ(d.number_retry(), r.number_retry);
        for (const auto& line : r.lines) {
            // fmt::runtime because the pattern comes from the row at run time. Each line must
            // appear exactly once, so a repeated message fails the row.
            EXPECT_EQ(log.count(fmt::format(fmt::runtime(line), port)), 1U) << line;
        }
        // A decided port is not asked again.
        d.update(wireless, vantor3x);
        EXPECT_EQ(d.status(), r.status);
        // make returns either an arm or a handle simulator, so one of the casts is non-null. A
        // count equal to the row's handshakes shows that the extra update sent no request.
        const auto* arm = dynamic_cast<test::arm_simulator*>(sim.get());
        const auto* handle = dynamic_cast<test::handle_simulator*>(sim.get());
        EXPECT_EQ(arm ? arm->request_count() : handle->request_count(), r.handshakes);
    }
}

TEST(port_detector, reset_forgets_a_decision_once_and_the_next_pass_asks_again) {
    test::log_capture log;
    test::io_thread io;
    test::arm_simulator sim;
    const std::string port = sim.port_name();
    detector d(port, 5, TIMEOUT, io.io());

    d.reset();
    EXPECT_TRUE(log.records().empty());  // nothing had begun

    ASSERT_TRUE(run_passes(d, {}, {}));
    ASSERT_EQ(d.status(), detector_status::vantor3);
    // Cleared after the first detection, so the next check sees only what the two resets log.
    log.clear();
    // Two resets in a row, yet the expected log holds a single set of four lines. Only the first
    // reset of a decided detector logs anything, and it resets the wired detector, then the
    // wireless one.
    d.reset();
    d.reset();
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  fmt::format("wired_detector reset on serial port({})", port),
                                  fmt::format("detection status reset to unknown device on port({})", port),
                                  fmt::format("wireless_detector reset on serial port({})", port),
                                  fmt::format("detection status reset to unknown device on port({})", port),
                              }));
    EXPECT_EQ(d.status(), detector_status::pending);
    // The retry count goes back to 0 together with the status.
    EXPECT_EQ(d.number_retry(), 0U);

    ASSERT_TRUE(run_passes(d, {}, {}));
    EXPECT_EQ(d.status(), detector_status::vantor3);
    // The second detection counts afresh, from 0 to 1, and the simulator has now seen two
    // handshakes in all.
    EXPECT_EQ(d.number_retry(), 1U);
    EXPECT_EQ(sim.request_count(), 2U);
}

TEST(port_detector, a_reset_during_a_handshake_leaves_a_pending_port_that_is_asked_again) {
    test::log_capture log;
    test::io_thread io;
    test::arm_simulator sim;
    sim.push(behaviour::silence());
    // A 10 s deadline keeps the silent handshake open until the reset, so it is the reset and not
    // a timeout that ends it.
    detector d(sim.port_name(), 5, 10s, io.io());
    d.update({}, {});
    // Waiting for the request means the reset lands while the reply read is pending.
    ASSERT_TRUE(sim.wait_for_requests(1, 10s));
    d.reset();
    // The aborted read of the first attempt must not make the port unusable.
    ASSERT_TRUE(run_passes(d, {}, {}));
    // The silence was spent on the first request, so the new handshake is answered.
    EXPECT_EQ(d.status(), detector_status::vantor3);
}

TEST(port_detector, reports_its_counters_and_both_detectors_as_json) {
    test::io_thread io;
    detector d("/dev/ttyACM4", 5, 5s, io.io());
    std::string text;
    // Keys come out in alphabetical order, and timeout is in whole seconds (5 for 5s). A fresh
    // detector is pending, with both inner detectors unknown.
    ASSERT_TRUE(serialization::serializer<0>::serialize(d.to_json(), text));
    EXPECT_EQ(text,
              R"({"fallback_wireless_passive":false,"max_number_retry":5,"need_reset":false,"number_retry":0,)"
              R"("status":"pending","wired_detector":{"port_name":"/dev/ttyACM4","status":"unknown","timeout":5},)"
              R"("wireless_detector":{"port_name":"/dev/ttyACM4","status":"unknown"}})");
    // The port is in the wireless set, so a single update decides it without a handshake and sets
    // need_reset.
    d.update({"/dev/ttyACM4"}, {});
    ASSERT_TRUE(serialization::serializer<0>::serialize(d.to_json(), text));
    EXPECT_NE(text.find(R"("need_reset":true)"), std::string::npos);
    // Matching the following "wired" key pins the top-level status, not an inner detector's
    // status.
    EXPECT_NE(text.find(R"("status":"wireless_zelvo_grip","wired)"), std::string::npos);
}

}  // namespace
}  // namespace corvane::devices
