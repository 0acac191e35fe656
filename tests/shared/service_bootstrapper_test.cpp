/*
 * Tests service_bootstrapper start and stop cycles against the single engine instance. The facade
 * log is routed into the shared records, so each case asserts on exact message counts. The fixture
 * clears the records and installs the sink, and its destructor removes the sink, so each test sees
 * only its own lines. Cases cover repeated starts, module recreation, a stop whose engine step
 * throws, a start blocked by a held port, the serial networking switch, destruction, and simulated
 * arms that must be left at zero force by a stop. The arm cases hand the simulators' ports to the
 * service through CORVANE_EXTRA_SERIAL_PORTS and unset it afterwards.
 */
#include "service/service_bootstrapper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/module.hpp"
#include "devices/vantor3/vantor3.hpp"
#include "service/engine.hpp"
#include "service/manager/devices_manager.hpp"
#include "shared/log_records.hpp"
#include "support/arm_session.hpp"
#include "support/eventually.hpp"
#include "support/port_holder.hpp"
#include "support/simulator/arm_motion.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/late_replies.hpp"
#include "support/ws_client.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;

// Fixed ports that the engine binds; tests can rely on them because main first moves the process
// into a private network namespace.
constexpr std::uint16_t EVENTS_PORT = 10020;
constexpr std::uint16_t SESSION_PORT_3_0 = 10000;
constexpr std::uint16_t SESSION_PORT_3_1 = 10001;

// Counts live probe_module instances, so a test can see modules being built at start and destroyed
// at stop.
std::atomic<int> g_probes_alive{0};

struct probe_module : core::module {
    static constexpr std::string_view NAME = "probe";
    probe_module() { ++g_probes_alive; }
    ~probe_module() override { --g_probes_alive; }
    void update() override {}
};

bool events_port_accepts() {
    // A fresh connection on each call; success means something is listening on the events port.
    test::tcp_test_connection connection;
    return connection.connect(EVENTS_PORT);
}

class bootstrapper : public testing::Test {
protected:
    bootstrapper() {
        test::reset_log_records();
        test::record_facade_log();
    }
    ~bootstrapper() override {
        core::log::set_log_callback({}, nullptr);
    }
};

TEST_F(bootstrapper, runs_the_same_engine_on_a_new_worker_at_every_start) {
    service_bootstrapper service;
    engine* const built = engine::get_instance();
    ASSERT_NE(built, nullptr);

    // Records are not reset between runs, so the expected counts are cumulative: run 2 expects two
    // "service worker running" lines in total.
    for (int run = 1; run <= 2; ++run) {
        ASSERT_TRUE(service.start());
        EXPECT_EQ(engine::get_instance(), built);
        EXPECT_TRUE(engine::get_instance()->is_started());
        EXPECT_TRUE(test::wait_for_log_records("service worker running", static_cast<std::size_t>(run)));

        // A start while the service runs fails and adds one "already running" line per run.
        EXPECT_FALSE(service.start());
        EXPECT_EQ(test::count_log_records("Corvane Service is already running..."), static_cast<std::size_t>(run));

        service.stop();
        EXPECT_FALSE(engine::get_instance()->is_started());
        EXPECT_EQ(test::count_log_records("service worker finished"), static_cast<std::size_t>(run));
        EXPECT_EQ(test::count_log_records("Corvane Service has stopped"), static_cast<std::size_t>(run));

        // The record count is taken before the second stop so that its silence can be checked
        // exactly.
        const auto records_after_stop = test::log_records().size();
        service.stop();
        EXPECT_EQ(test::log_records().size(), records_after_stop) << "a second stop logs nothing";
    }
    // The events port belongs to the engine, not to a run.
    EXPECT_TRUE(events_port_accepts());
}

// Counts creations per start against the registry itself, so it covers whatever modules the
// engine registers.
TEST_F(bootstrapper, restarted_service_creates_every_registered_module_again) {
    // Clears the registry so that the count covers only the engine's registrations and the probe;
    // it is cleared again after the service is destroyed.
    core::modules::clear();
    {
        service_bootstrapper service;
        core::modules::add_by_type<probe_module>();
        // The count includes the engine's modules plus the probe, and creation lines add up over
        // runs: with 3 registered modules, 3 lines are expected after run 1 and 6 after run 2.
        const auto registered = static_cast<std::size_t>(core::modules::module_count());

        for (std::size_t run = 1; run <= 2; ++run) {
            ASSERT_TRUE(service.start());
            EXPECT_TRUE(core::modules::modules_created());
            EXPECT_EQ(g_probes_alive.load(), 1);
            EXPECT_EQ(test::count_log_records_starting("Creating module : "), run * registered);
            service.stop();
            // A stop destroys module instances but keeps them registered, as the unchanged
            // module_count shows.
            EXPECT_EQ(g_probes_alive.load(), 0);
            EXPECT_EQ(static_cast<std::size_t>(core::modules::module_count()), registered);
        }
    }
    core::modules::clear();
}

TEST_F(bootstrapper, stop_halts_the_worker_even_when_the_engine_stop_throws) {
    service_bootstrapper service;
    ASSERT_TRUE(service.start());
    // Reset after the start so counts cover only the stop, with the one-time throw armed at the
    // "service stopped" record.
    test::reset_log_records("service stopped");

    service.stop();
    // The injected exception is caught and logged, yet the worker still finishes and the final
    // "has stopped" line is never reached.
    EXPECT_EQ(test::count_log_records("Exception during stop: injected failure"), 1u);
    EXPECT_EQ(test::count_log_records("service worker finished"), 1u);
    EXPECT_EQ(test::count_log_records("Corvane Service has stopped"), 0u);

    // A worker left running would make this start (or the destructor) end the process.
    EXPECT_TRUE(service.start());
    service.stop();
    EXPECT_EQ(test::count_log_records("Corvane Service has stopped"), 1u);
}

TEST_F(bootstrapper, failed_start_logs_why_and_starts_no_worker) {
    service_bootstrapper service;
    // Holding the schema 3.0 session port makes start fail; the optional lets the test release it
    // later in the same test.
    std::optional<test::port_holder> holder(SESSION_PORT_3_0);
    test::reset_log_records();

    EXPECT_FALSE(service.start());
    const auto records = test::log_records();
    // Only the last three records are checked, in order, with severities 4, 3 and 2.
    ASSERT_GE(records.size(), 3u);
    const std::vector<test::log_record> last_three(records.end() - 3, records.end());
    const std::vector<std::pair<int, std::string>> expected = {
        {4, "Corvane Service is unable to start"},
        {3, "Check that no other instances of the service is running"},
        {2, "Corvane Service stopped gracefully"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(last_three[i].severity, expected[i].first) << i;
        EXPECT_EQ(last_three[i].message, expected[i].second) << i;
    }
    EXPECT_EQ(test::count_log_records("service worker running"), 0u);

    service.stop();
    // An unchanged size shows that stopping a service that never ran logged nothing.
    EXPECT_EQ(test::log_records().size(), records.size()) << "stop of a service that never ran logs nothing";

    // Releasing the port shows that a failed start leaves the service able to start.
    holder.reset();
    EXPECT_TRUE(service.start());
}

TEST_F(bootstrapper, serial_networking_switched_before_start_holds_once_started) {
    service_bootstrapper service;
    // Set before start, the flag is already in the engine's context, and start keeps it instead of
    // resetting it.
    service.set_serial_networking(false);
    EXPECT_FALSE(engine::get_instance()->get_context().is_serial_enabled());
    ASSERT_TRUE(service.start());
    EXPECT_FALSE(engine::get_instance()->get_context().is_serial_enabled());
    service.set_serial_networking(true);
    EXPECT_TRUE(engine::get_instance()->get_context().is_serial_enabled());
}

TEST_F(bootstrapper, destruction_stops_a_running_service_and_frees_its_ports) {
    struct row {
        const char* name;
        bool started;
        std::size_t stop_lines;
    };
    // Two rows: a running service logs one pair of stop lines on destruction, a never-started one
    // logs none, and both must destroy the engine and close the events port.
    for (const auto& r : {row{"running", true, 1}, row{"never started", false, 0}}) {
        test::reset_log_records();
        {
            service_bootstrapper service;
            // The events port listens as soon as the bootstrapper exists, before any start.
            ASSERT_TRUE(events_port_accepts()) << r.name;
            if (r.started) {
                ASSERT_TRUE(service.start()) << r.name;
            }
        }
        EXPECT_EQ(test::count_log_records("Corvane Service has stopped"), r.stop_lines) << r.name;
        EXPECT_EQ(test::count_log_records("service stopped"), r.stop_lines) << r.name;
        EXPECT_EQ(engine::get_instance(), nullptr) << r.name;
        EXPECT_FALSE(events_port_accepts()) << r.name;
    }
}

TEST_F(bootstrapper, stop_leaves_a_pushed_arm_at_zero_force_and_a_new_start_drives_it_again) {
    test::arm_simulator arm;
    // A non-identity reading, since an identity reading keeps an arm unready.
    arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    // Hands the simulator's port to the service's serial discovery as one "name|id|description"
    // entry; several entries are joined with ';'.
    ASSERT_EQ(::setenv("CORVANE_EXTRA_SERIAL_PORTS", (arm.port_name() + "|1A86|USB Serial Device").c_str(), 1), 0);
    // True when the last cursor-force write at or after request index from carries x, with y and z
    // zero.
    const auto last_force_is = [&](std::size_t from, float x) {
        const auto forces = test::arm_motions(arm, test::ARM_CURSOR_FORCE, from);
        return !forces.empty() && forces.back().values == std::array<float, 3>{x, 0.0F, 0.0F};
    };
    {
        service_bootstrapper service;
        // An arm at rest would be the screensaver's, whose clients' commands are ignored.
        engine::get_instance()->get_context().set_screensaver_enable(false);
        ASSERT_TRUE(service.start());
        // Pushed the way a module pushes it: no session holds it when the service stops.
        std::shared_ptr<devices::vantor3> device;
        ASSERT_TRUE(test::eventually(
            [&] { return engine::get_instance()->get_devices_manager().find_vantor3("1234", device); }, 30s));
        // Request index taken before the push, so only writes from then on are inspected.
        auto from = arm.request_count();
        device->set_cursor_force(0.5F, 0.0F, 0.0F);
        ASSERT_TRUE(test::eventually([&] { return last_force_is(from, 0.5F); }));
        // Dropping the test's reference leaves no holder of the device when the stop comes.
        device.reset();

        from = arm.request_count();
        const auto stopping = std::chrono::steady_clock::now();
        service.stop();
        const auto stopped = std::chrono::steady_clock::now();
        // The stop must leave a zero-force write as the arm's last cursor force.
        ASSERT_TRUE(test::eventually([&] { return last_force_is(from, 0.0F); })) << "the arm was left with its force";
        (void)arm.wait_for_requests(arm.request_count() + 1, 300ms);  // a re-send of the hold, if any
        // The force's own re-sends may still go out while the stop begins; from the hold on, only zero.
        auto after = test::arm_motions(arm, std::nullopt, from);
        // The first all-zero motion is the hold; motions before it may be repeats of the 0.5
        // force.
        const auto hold = std::find_if(after.begin(), after.end(), [](const test::arm_motion& m) {
            return m.values == std::array<float, 3>{0.0F, 0.0F, 0.0F};
        });
        ASSERT_NE(hold, after.end());
        // The hold must come from this stop, not from before it.
        EXPECT_GE(hold->at, stopping);
        for (auto it = hold; it != after.end(); ++it) {
            EXPECT_EQ(it->code, test::ARM_CURSOR_FORCE);
            EXPECT_EQ(it->values, (std::array<float, 3>{0.0F, 0.0F, 0.0F}));
        }
        // Any line starting with "vantor3 (1234)" here fails the test; it expects the hold written
        // in time to log none.
        EXPECT_EQ(test::count_log_records_starting("vantor3 (1234)"), 0u) << "the hold was written in time";
        std::printf("[ measured ] zero force written %.1f ms into the stop (which took %.1f ms), then nothing but "
                    "zero (%zu writes)\n",
                    std::chrono::duration<double, std::milli>(hold->at - stopping).count(),
                    std::chrono::duration<double, std::milli>(stopped - stopping).count(),
                    static_cast<std::size_t>(after.end() - hold));

        // Only holding: a client of the next run drives the arm again.
        ASSERT_TRUE(service.start());
        test::ws_client client;
        // A client of the new run on the schema 3.1 session port; the first receive takes the
        // first text the server sends.
        ASSERT_TRUE(client.connect(SESSION_PORT_3_1, "/", 5s));
        ASSERT_TRUE(client.receive_text(5s));
        ASSERT_TRUE(test::wait_for_listed_arm(client, "1234"));
        from = arm.request_count();
        // A force that arrives from a client shows that the stop's hold does not lock the arm for
        // later runs.
        ASSERT_TRUE(test::send_arm_commands(client, "1234", R"({"set_cursor_force":{"values":{"x":0.25,"y":0,"z":0}}})"));
        EXPECT_TRUE(test::eventually([&] { return last_force_is(from, 0.25F); }));
    }
    ::unsetenv("CORVANE_EXTRA_SERIAL_PORTS");
}

// Every log record so far, one a line, for a failure's message.
std::string log_text() {
    std::string text;
    for (const auto& r : test::log_records()) {
        text += std::to_string(r.severity) + " " + r.message + "\n";
    }
    return text;
}

// Two arms answering each request `delay` after reading it: one a connected client left at 0.5
// (idle, polled by its keep-alive), one a client streams 0.5 to. The library's stop comes just
// after the idle arm's keep-alive went out; then serial networking is switched off, stopped.
class slow_arms_and_the_library_stop : public testing::TestWithParam<std::chrono::milliseconds> {
protected:
    slow_arms_and_the_library_stop() {
        test::reset_log_records();
        test::record_facade_log();
    }
    // Also unsets the port variable, so a failed assertion cannot leave the simulators' ports set
    // for later tests.
    ~slow_arms_and_the_library_stop() override {
        core::log::set_log_callback({}, nullptr);
        ::unsetenv("CORVANE_EXTRA_SERIAL_PORTS");
    }
};

TEST_P(slow_arms_and_the_library_stop, hold_each_arm_before_its_port_closes_and_switching_off_waits_for_nothing) {
    // Each instance runs with one reply delay: 40, 60 or 95 ms.
    const auto delay = GetParam();
    test::arm_simulator idle(test::arm_simulator::identity{0x0E01});
    test::arm_simulator streamed(test::arm_simulator::identity{0x0E02});
    for (auto* arm : {&idle, &streamed}) {
        arm->set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
        arm->set_reply_delay(delay);
    }
    const auto ports = idle.port_name() + "|1A86|USB Serial Device;" + streamed.port_name() + "|1A86|USB Serial Device";
    ASSERT_EQ(::setenv("CORVANE_EXTRA_SERIAL_PORTS", ports.c_str(), 1), 0);
    service_bootstrapper service;
    engine::get_instance()->get_context().set_screensaver_enable(false);
    ASSERT_TRUE(service.start());
    test::ws_client client;
    ASSERT_TRUE(client.connect(SESSION_PORT_3_1, "/", 5s));
    ASSERT_TRUE(client.receive_text(5s));
    for (const char* id : {"0E01", "0E02"}) {
        ASSERT_TRUE(test::wait_for_listed_arm(client, id)) << id;
    }
    ASSERT_TRUE(test::send_arm_commands(client, "0E01", R"({"set_cursor_force":{"values":{"x":0.5,"y":0,"z":0}}})"));
    ASSERT_TRUE(test::eventually([&] {
        const auto forces = test::arm_motions(idle, test::ARM_CURSOR_FORCE);
        return !forces.empty() && forces.back().values == std::array<float, 3>{0.5F, 0.0F, 0.0F};
    }));
    // A line the service dropped (the library's stop closes no port) is its fault, unless that
    // arm's own simulator wrote a reply past the exchange deadline after reading the request, as on
    // a loaded machine that did not run it in time: the case then has no arm answering in time to
    // judge.
    const auto dropped_line = [&](const test::arm_simulator& arm) {
        // A "stopping" line for that port means the service dropped the line.
        return test::count_log_records("Vantor client on serial port(" + arm.port_name() + ") stopping") > 0;
    };
    const auto dropped = [&] { return dropped_line(idle) || dropped_line(streamed); };
    // Built in place inside an optional so that it can be destroyed right after the stop, which
    // ends its stream.
    std::optional<test::force_streamer> streamer(std::in_place, std::vector<std::string>{"0E02"});
    ASSERT_TRUE(streamer->wait_streaming());
    ASSERT_TRUE(test::eventually([&] {
        const auto forces = test::arm_motions(streamed, test::ARM_CURSOR_FORCE);
        return !forces.empty() && forces.back().values == std::array<float, 3>{0.5F, 0.0F, 0.0F};
    }) || dropped());
    const auto polls = idle.count_of(0xAC);
    // Waits for one more request of that code than counted so far, so the stop comes just after
    // it.
    ASSERT_TRUE(idle.wait_for_request(0xAC, polls + 1, 10s) || dropped()) << "the idle arm got no keep-alive";

    const auto stopping = std::chrono::steady_clock::now();
    service.stop();
    const auto stopped = std::chrono::steady_clock::now();
    streamer.reset();
    if (dropped()) {
        // The exchange deadline is the device's client timeout, in milliseconds.
        constexpr std::chrono::milliseconds EXCHANGE_DEADLINE{devices::vantor3::CLIENT_TIMEOUT_MS};
        bool excused = true;
        std::string what;
        for (const auto* arm : {&idle, &streamed}) {
            if (!dropped_line(*arm)) continue;
            (void)arm->wait_answered(5s);  // the reply it was still writing when its line was dropped
            const auto replies = test::replies_against(*arm, EXCHANGE_DEADLINE);
            // The skip needs every dropped arm to have answered late; a single dropped arm that
            // answered in time fails the test.
            excused = excused && replies.late;
            what += (what.empty() ? "" : "; ") + replies.what;
        }
        if (excused) {
            GTEST_SKIP() << what << ": a simulator answered late on this loaded machine, no arm answering in time "
                         << "to judge";
        }
        FAIL() << what << ": a line answered in time was dropped\nthe service's log:\n" << log_text();
    }
    for (const auto& [what, arm] : {std::pair{"idle arm", &idle}, std::pair{"streamed arm", &streamed}}) {
        // Drains the arm: waits until 300 ms pass with no new request, so the last motion read is
        // final.
        for (std::size_t count = arm->request_count(); arm->wait_for_requests(count + 1, 300ms);) {
            count = arm->request_count();
        }
        const auto motions = test::arm_motions(*arm, std::nullopt);
        ASSERT_FALSE(motions.empty()) << what;
        EXPECT_EQ(motions.back().code, test::ARM_CURSOR_FORCE) << what;
        EXPECT_EQ(motions.back().values, (std::array<float, 3>{0.0F, 0.0F, 0.0F})) << what << " kept its force";
        EXPECT_GE(motions.back().at, stopping) << what;
        // The hold must be written before stop returned, not after.
        EXPECT_LE(motions.back().at, stopped) << what << ": held only after the stop returned";
        std::printf("[ measured ] replies at %lld ms, %s: zero force written %.1f ms into the library's stop "
                    "(which took %.1f ms)\n",
                    static_cast<long long>(delay.count()), what,
                    std::chrono::duration<double, std::milli>(motions.back().at - stopping).count(),
                    std::chrono::duration<double, std::milli>(stopped - stopping).count());
    }
    EXPECT_EQ(test::count_log_records_starting("vantor3 (0E0"), 0u) << "a hold was given up on";

    // Stopped, the arms hold already: switching serial networking off writes and waits for nothing.
    const auto from = idle.request_count() + streamed.request_count();
    const auto switching = std::chrono::steady_clock::now();
    service.set_serial_networking(false);
    const auto took = std::chrono::steady_clock::now() - switching;
    // Under half the release bound shows that the switch did not wait on the arms.
    EXPECT_LT(took, devices_manager::RELEASE_BOUND / 2) << "the switch waited on arms nobody drives";
    EXPECT_EQ(idle.request_count() + streamed.request_count(), from) << "something was written";
    EXPECT_EQ(test::count_log_records_starting("vantor3 (0E0"), 0u);
    std::printf("[ measured ] replies at %lld ms: serial networking off while stopped took %.1f ms\n",
                static_cast<long long>(delay.count()), std::chrono::duration<double, std::milli>(took).count());
}

INSTANTIATE_TEST_SUITE_P(replies, slow_arms_and_the_library_stop, testing::Values(40ms, 60ms, 95ms),
                         [](const testing::TestParamInfo<std::chrono::milliseconds>& info) {
                             // Names each instance by its delay, for example "40ms".
                             return std::to_string(info.param.count()) + "ms";
                         });

}  // namespace
}  // namespace corvane::service
