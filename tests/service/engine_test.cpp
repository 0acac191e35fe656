/*
 * Drives the service engine through its lifecycle: start, double start, stop, double stop,
 * restart, and a failed start when a session port is already bound. It also covers the serial
 * networking switch, the periodic tick job and destruction while running. A fixture gives each
 * test free ports and an io_context on its own thread, and registers one counting module so that a
 * global counter shows when the engine creates and destroys modules. Log captures are filtered
 * down to lines from engine methods so that each test can check the exact sequence and severity of
 * the engine's log lines. A final test checks how the devices manager merges two port availability
 * maps.
 */
#include "service/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/ip/tcp.hpp>


#include "core/module.hpp"
#include "service/main_loop.hpp"
#include "support/free_port.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;

// Number of live counting modules; it reads 1 after a start and 0 after a stop, because the engine
// creates its modules on start and destroys them on stop.
std::atomic<int> g_modules_alive{0};

struct counting_module : core::module {
    static constexpr std::string_view NAME = "counting";
    counting_module() { ++g_modules_alive; }
    ~counting_module() override { --g_modules_alive; }
    void update() override {}
};

// An engine on its own io_context thread, with session ports no other test uses and the events
// server on a free port.
class engine_fixture : public testing::Test {
protected:
    // The second free port excludes the first, so the schema 3.0 and schema 3.1 session servers
    // never ask for the same port.
    engine_fixture() {
        _port_v3_0 = test::free_port();
        _port_v3_1 = test::free_port({static_cast<std::uint16_t>(_port_v3_0)});
        _config.networking.port = _port_v3_0;
        _config.networking.port_3_1 = _port_v3_1;
        _config.networking.events_port = 0;
        // Per the 60 ms hook comment below, which calls 60 ms six periods, this sets a 10 ms
        // detection period, which keeps the tick tests short.
        _config.detection.period = 10;
        // The module registry is emptied and then given only the counting module, so the engine
        // builds exactly one module per start.
        core::modules::clear();
        core::modules::add_by_type<counting_module>();
    }
    ~engine_fixture() override { core::modules::clear(); }

    template <typename Pred>
    static bool eventually(Pred pred, std::chrono::milliseconds timeout = 3s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    std::uint32_t _port_v3_0 = 0;
    std::uint32_t _port_v3_1 = 0;
    test::io_thread _io_thread;
    // Initialised from _io_thread, which is declared above it and so is built first; swapping
    // these two members would bind the reference to an unbuilt object.
    asio::io_context& _io = _io_thread.io();
    config::engine_config _config;
};

// rfind with position 0 is a prefix test, so only messages from functions in the engine class are
// kept, in capture order.
std::vector<std::string> engine_lines(const test::log_capture& logs) {
    std::vector<std::string> out;
    for (const auto& r : logs.records()) {
        if (r.function.rfind("corvane::service::engine::", 0) == 0) {
            out.push_back(r.message);
        }
    }
    return out;
}

std::vector<core::log::severity> engine_levels(const test::log_capture& logs) {
    std::vector<core::log::severity> out;
    for (const auto& r : logs.records()) {
        if (r.function.rfind("corvane::service::engine::", 0) == 0) {
            out.push_back(r.level);
        }
    }
    return out;
}

TEST_F(engine_fixture, start_stop_double_start_and_double_stop) {
    // The engine is built before the capture, so its construction lines stay out of the compared
    // sequence.
    engine e(_config, _io);
    test::log_capture logs;
    EXPECT_FALSE(e.is_started());
    ASSERT_TRUE(e.start());
    EXPECT_TRUE(e.is_started());
    EXPECT_TRUE(main_loop::instance().is_running());
    EXPECT_TRUE(e.get_sessions_manager_v3_0().is_started());
    EXPECT_TRUE(e.get_sessions_manager_v3_1().is_started());
    EXPECT_EQ(g_modules_alive.load(), 1);
    // A second start returns false and logs the warning, without starting anything again.
    EXPECT_FALSE(e.start());
    e.stop();
    EXPECT_FALSE(e.is_started());
    EXPECT_FALSE(main_loop::instance().is_running());
    EXPECT_FALSE(e.get_sessions_manager_v3_0().is_started());
    EXPECT_EQ(g_modules_alive.load(), 0);
    // Stopping a stopped engine logs nothing, which is why "service stopped" appears only once
    // below.
    e.stop();
    EXPECT_EQ(engine_lines(logs),
              (std::vector<std::string>{"service started", "service already started: skipping...", "service stopped"}));
    EXPECT_EQ(engine_levels(logs), (std::vector<core::log::severity>{core::log::severity::info,
                                                                     core::log::severity::warning,
                                                                     core::log::severity::info}));
    const auto records = logs.records();
    const auto warning = std::find_if(records.begin(), records.end(), [](const auto& r) {
        return r.message == "service already started: skipping...";
    });
    ASSERT_NE(warning, records.end());
    EXPECT_EQ(warning->level, core::log::severity::warning);
    EXPECT_EQ(warning->function, "corvane::service::engine::start");
}

TEST_F(engine_fixture, stopped_engine_starts_again_with_its_modules) {
    engine e(_config, _io);
    ASSERT_TRUE(e.start());
    e.stop();
    // Restarting after a stop creates the modules again: the counter goes back to 1, not 2.
    ASSERT_TRUE(e.start());
    EXPECT_EQ(g_modules_alive.load(), 1);
    e.stop();
}

TEST_F(engine_fixture, a_session_server_that_cannot_start_stops_everything_again) {
    struct failing_case {
        const char* name;
        bool fail_v3_0;
        bool fail_v3_1;
    };
    const failing_case cases[] = {
        {"schema 3.0 port taken", true, false},
        {"schema 3.1 port taken", false, true},
        {"both ports taken", true, true},
    };
    for (const auto& c : cases) {
        // The blocking acceptors live on a separate io_context and stay bound to the chosen ports
        // until the end of the loop body.
        asio::io_context io;
        std::vector<asio::ip::tcp::acceptor> taken;
        for (const auto& [fail, port] : {std::pair{c.fail_v3_0, _port_v3_0}, std::pair{c.fail_v3_1, _port_v3_1}}) {
            if (fail) {
                taken.emplace_back(io, asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"),
                                                               static_cast<std::uint16_t>(port)});
            }
        }
        // The engine runs on the fixture's io_context, not on the local one that holds the
        // blockers.
        engine e(_config, _io);
        test::log_capture logs;
        EXPECT_FALSE(e.start()) << c.name;
        EXPECT_FALSE(e.is_started()) << c.name;
        EXPECT_EQ(g_modules_alive.load(), 0) << c.name;
        EXPECT_FALSE(main_loop::instance().is_running()) << c.name;
        EXPECT_FALSE(e.get_sessions_manager_v3_0().is_started()) << c.name;
        EXPECT_FALSE(e.get_sessions_manager_v3_1().is_started()) << c.name;
        // Both servers were tried, even when the first failed; only a server that really runs says so.
        const auto messages = logs.messages();
        // Each blocked port is one failing server: with one port taken, 1 start and 1 failure are
        // expected; with both taken, 0 and 2.
        const auto failed = static_cast<long>(taken.size());
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "websocket manager started"), 2 - failed) << c.name;
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "websocket manager failed to start server"), failed)
            << c.name;
        // A failed start first runs stop, which logs "service stopped" at info, and then logs the
        // failure at warning.
        EXPECT_EQ(engine_lines(logs), (std::vector<std::string>{"service stopped", "service failed to start"}))
            << c.name;
        EXPECT_EQ(engine_levels(logs),
                  (std::vector<core::log::severity>{core::log::severity::info, core::log::severity::warning}))
            << c.name;
    }
}

TEST_F(engine_fixture, serial_networking_logs_and_switches_only_on_change) {
    struct switch_case {
        bool enable;
        std::vector<std::string> lines;
        std::uint64_t switches;  // set_enabled calls on detection and devices so far
    };
    const switch_case cases[] = {
        {true, {"---> serial networking status(true) require no change: skipping..."}, 0},
        {false,
         {"---> serial networking status changing to enable(false).", "---> serial networking changed to enable(false)"},
         1},
        {false, {"---> serial networking status(false) require no change: skipping..."}, 1},
        {true,
         {"---> serial networking status changing to enable(true).", "---> serial networking changed to enable(true)"},
         2},
    };
    // One engine is shared by all four cases, so each case sees the state left by the one before.
    engine e(_config, _io);
    for (const auto& c : cases) {
        test::log_capture logs;
        e.serial_networking(c.enable);
        EXPECT_EQ(engine_lines(logs), c.lines);
        EXPECT_EQ(e.get_context().is_serial_enabled(), c.enable);
        // Both counters rise only on a real change, giving 0, 1, 1, 2; requests that match the
        // current status skip the switch.
        EXPECT_EQ(e.get_detection_manager().set_enabled_count(), c.switches);
        EXPECT_EQ(e.get_devices_manager().set_enabled_count(), c.switches);
        for (const auto& r : logs.records()) {
            EXPECT_EQ(r.function, "corvane::service::engine::serial_networking");
            EXPECT_EQ(r.level, core::log::severity::info);
        }
    }
}

TEST_F(engine_fixture, tick_detects_only_with_serial_networking_on_and_always_updates_sessions) {
    engine e(_config, _io);
    ASSERT_TRUE(e.start());
    // Both sessions managers and both the detection and devices managers have been updated at
    // least twice before serial networking is switched off.
    ASSERT_TRUE(eventually([&] { return e.get_detection_manager().update_count() >= 2; }));
    EXPECT_TRUE(eventually([&] { return e.get_devices_manager().update_count() >= 2; }));
    EXPECT_TRUE(eventually([&] { return e.get_sessions_manager_v3_1().update_devices_count() >= 2; }));

    e.serial_networking(false);
    const auto detections = e.get_detection_manager().update_count();
    const auto sessions = e.get_sessions_manager_v3_0().update_devices_count();
    // Session updates go on, three more of them, while the detection count read before stays
    // fixed, so detection is skipped while serial networking is off.
    EXPECT_TRUE(eventually([&] { return e.get_sessions_manager_v3_0().update_devices_count() >= sessions + 3; }));
    EXPECT_EQ(e.get_detection_manager().update_count(), detections);
    e.stop();
}

TEST_F(engine_fixture, tick_jobs_never_pile_up_and_stop_waits_for_the_running_one) {
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    std::atomic<bool> stop_returned{false};
    std::atomic<int> jobs_after_stop{0};
    engine e(_config, _io);
    // The hook sleeps for six detection periods, so a scheduler that queued a new job on every
    // period would overlap jobs or leave a backlog.
    e.get_detection_manager().set_update_hook([&] {
        if (stop_returned.load()) {
            ++jobs_after_stop;
        }
        // most_at_once records the highest number of hook calls running at the same time.
        const int now = ++running;
        most_at_once = std::max(most_at_once.load(), now);
        std::this_thread::sleep_for(60ms);  // six detection periods
        --running;
    });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(e.start());
    std::this_thread::sleep_for(200ms);
    const auto jobs_by_then = e.get_detection_manager().update_count();
    // One 60 ms job after the other, however late this thread woke.
    const auto most_jobs = (std::chrono::steady_clock::now() - started) / 60ms + 1;
    e.stop();
    // Set only after stop returns, so any later hook call is counted as a job that ran after stop.
    stop_returned = true;
    EXPECT_EQ(running.load(), 0) << "stop returned while a tick job was running";
    // Waits long enough for a queued job to run if one had been left behind.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(jobs_after_stop.load(), 0) << "tick jobs queued up and ran after stop";
    EXPECT_EQ(most_at_once.load(), 1);
    EXPECT_LE(jobs_by_then, static_cast<std::uint64_t>(most_jobs));
}

TEST_F(engine_fixture, destroying_a_running_engine_stops_it_and_waits_for_its_tick_job) {
    std::atomic<bool> in_job{false};
    std::atomic<bool> job_done{false};
    {
        engine e(_config, _io);
        // The hook is still asleep when the scope ends, so the destructor must wait for it to
        // finish; job_done proves the wait happened.
        e.get_detection_manager().set_update_hook([&] {
            in_job = true;
            std::this_thread::sleep_for(50ms);
            job_done = true;
        });
        ASSERT_TRUE(e.start());
        ASSERT_TRUE(eventually([&] { return in_job.load(); }));
    }
    EXPECT_TRUE(job_done.load());
    EXPECT_EQ(g_modules_alive.load(), 0);
    EXPECT_FALSE(main_loop::instance().is_running());
}

TEST_F(engine_fixture, main_loop_ticks_after_destruction_reach_no_sessions_manager) {
    std::uint64_t ticks_seen = 0;
    {
        engine e(_config, _io);
        ASSERT_TRUE(e.start());
        // Two ticks on the schema 3.0 manager show that the main loop is calling the managers'
        // callbacks.
        ASSERT_TRUE(eventually([&] { return e.get_sessions_manager_v3_0().tick_count() >= 2; }));
        ticks_seen = e.get_sessions_manager_v3_1().tick_count();
        EXPECT_GE(ticks_seen, 1u);
    }
    // The destroyed managers removed their callbacks: these ticks must not touch them.
    const auto ticks = main_loop::instance().tick_count();
    EXPECT_TRUE(eventually([&] {
        // try_tick drives the main loop by hand after the engine is gone, so a callback left on a
        // destroyed manager would be called here.
        main_loop::instance().try_tick();
        return main_loop::instance().tick_count() >= ticks + 3;
    }));
}

TEST_F(engine_fixture, instance_pointer_follows_the_newest_engine) {
    EXPECT_EQ(engine::get_instance(), nullptr);
    // The static instance pointer is set by each constructor to the newest engine.
    auto first = std::make_unique<engine>(_config, _io);
    EXPECT_EQ(engine::get_instance(), first.get());
    {
        engine second(_config, _io);
        EXPECT_EQ(engine::get_instance(), &second);
        // Destroying the older engine leaves the pointer alone; it is cleared only by the engine
        // it points to.
        first.reset();
        EXPECT_EQ(engine::get_instance(), &second) << "destroying an older engine cleared the newer one";
    }
    EXPECT_EQ(engine::get_instance(), nullptr);
}

TEST_F(engine_fixture, accessors_reach_the_configured_members) {
    _config.other.force_scale = 0.5F;
    _config.extensions.zelvo_grip_stopper.hall = 21;
    test::log_capture logs;
    engine e(_config, _io);
    // The context is built from the configuration's `other` and `extensions` parts, so these
    // overrides show up through get_context.
    EXPECT_FLOAT_EQ(e.get_context().get_force_scale(), 0.5F);
    EXPECT_EQ(e.get_context().get_zelvo_grip_stopper_hall(), 21u);
    EXPECT_EQ(e.get_config().networking.port, _port_v3_0);
    EXPECT_EQ(e.get_sessions_manager_v3_0().port(), _port_v3_0);
    // Schema versions are minor numbers: 0 for the 3.0 manager and 1 for the 3.1 manager.
    EXPECT_EQ(e.get_sessions_manager_v3_0().schema_version(), 0u);
    EXPECT_EQ(e.get_sessions_manager_v3_1().port(), _port_v3_1);
    EXPECT_EQ(e.get_sessions_manager_v3_1().schema_version(), 1u);
    // Built in order: the schema 3.0 manager before the schema 3.1 one.
    const auto messages = logs.messages();
    const auto first = std::find(messages.begin(), messages.end(),
                                 "creating websocket manager on port " + std::to_string(_port_v3_0));
    const auto second = std::find(messages.begin(), messages.end(),
                                  "creating websocket manager on port " + std::to_string(_port_v3_1));
    ASSERT_NE(first, messages.end());
    ASSERT_NE(second, messages.end());
    EXPECT_LT(first, second);
}

TEST(devices_manager, vantor3_ports_from_both_availability_maps) {
    // The result keeps only available ports. COM2 is taken from the second map because it is
    // available only there, and COM3 is taken from the first map. COM5 is dropped because it is
    // unavailable and appears in no other map.
    const port_availability vantor3 = {{"COM1", true}, {"COM2", false}, {"COM3", true}};
    const port_availability vantor3x = {{"COM2", true}, {"COM3", false}, {"COM4", true}, {"COM5", false}};
    const auto ports = devices_manager::make_vantor3_ports(vantor3, vantor3x);
    ASSERT_EQ(ports.size(), 4u);
    struct port_case {
        const char* port;
        bool available;
        std::int32_t kind;
    };
    for (const port_case& c : {port_case{"COM1", true, 0}, port_case{"COM2", true, 1}, port_case{"COM3", true, 0},
                               port_case{"COM4", true, 1}}) {
        ASSERT_EQ(ports.count(c.port), 1u) << c.port;
        EXPECT_EQ(ports.at(c.port).available, c.available) << c.port;
        // Kind 0 marks a port taken from the first map and kind 1 a port taken from the second.
        EXPECT_EQ(static_cast<std::int32_t>(ports.at(c.port).kind), c.kind) << c.port;
    }
}

}  // namespace
}  // namespace corvane::service
