/*
 * Exercises main_loop's tick scheduling in two ways. A test-controlled clock, read through
 * g_fake_ns and fake_now, lets the rate tests decide exactly when try_tick may post a tick. The
 * timer tests run a real io_thread and count ticks over wall time. Nearly every test reads
 * tick_count only after shutdown, which has run every posted tick by the time it returns, so the
 * counts are final. Other tests cover the order of callbacks, module updates and events within one
 * tick; callback removal from inside and outside a tick; concurrent start/stop churn; and shutdown
 * refusing to join from the loop thread.
 */
#include "service/main_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>


#include "core/module.hpp"
#include "service/events/event_bus.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;

// Time in nanoseconds since the steady_clock epoch. It is atomic because the loop may read it on
// the io thread, as in the timer test, while the test thread advances it.
std::atomic<std::int64_t> g_fake_ns{0};
// Passed to main_loop's constructor so the loop measures the gap between try_tick calls in
// whatever time the test has set, rather than in real time.
std::chrono::steady_clock::time_point fake_now() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(g_fake_ns.load()));
}

using test::io_thread;

// Asks for ticks until pred holds (a loop just built refuses ticks for 62.5 us); false after 3 s.
template <typename Pred>
bool tick_until(main_loop& loop, Pred pred) {
    // The deadline uses the real steady_clock, not fake_now, so a helper waiting on a loop whose
    // test clock stands still still gives up after 3 s.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // On a real-clock loop the 1 ms sleep puts each request well past the 62.5 us refusal
        // window. It also gives the loop's thread time to run the posted tick.
        loop.try_tick();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits (without asking for ticks) until the loop has ticked n times; false after 3 s.
bool tick_until_count(const main_loop& loop, std::uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // Only polls tick_count and never requests a tick itself, so any tick it sees came from the
    // loop's own timer.
    while (loop.tick_count() < n) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(main_loop, try_tick_posts_at_most_one_tick_per_62500_ns) {
    struct rate_case {
        const char* name;
        std::vector<std::int64_t> gaps_ns;  // clock advance before each try_tick
        std::uint64_t expected_ticks;
    };
    // Gaps are measured from the last posted tick, and a gap of exactly 62500 ns is accepted.
    // Trace for the fourth case: +62500 from construction posts tick 1; +62499 is 1 ns short, so
    // it is refused; +1 makes exactly 62500 since tick 1, so tick 2 is posted. In the burst case,
    // the four 1000 ns gaps sum to 4000 and the next gap brings the total to 64000, which posts
    // the second tick.
    const rate_case cases[] = {
        {"first request right after construction", {0}, 0},
        {"two requests 10 us apart", {62500, 10000}, 1},
        {"two requests 100 us apart", {62500, 100000}, 2},
        {"one nanosecond short, then exactly the period", {62500, 62499, 1}, 2},
        {"a burst of close requests", {62500, 1000, 1000, 1000, 1000, 60000}, 2},
        {"requests far apart", {1000000, 1000000, 1000000}, 3},
    };
    for (const auto& c : cases) {
        // Every case starts from the same fake instant, so the construction time from which the
        // first window is measured is identical across cases.
        g_fake_ns = 1'000'000'000;
        main_loop loop(&fake_now);
        for (const auto gap : c.gaps_ns) {
            g_fake_ns += gap;
            loop.try_tick();
        }
        loop.shutdown();  // runs every posted tick before it returns
        EXPECT_EQ(loop.tick_count(), c.expected_ticks) << c.name;
    }
}

// recording_module is created by core::modules from its type alone, so it reaches the test's
// vector through this pointer. The test sets it for its own duration and sets it back to null at
// the end.
std::vector<std::string>* order = nullptr;

// Records "module" on each update, to show where module updates fall within one tick.
struct recording_module : core::module {
    static constexpr std::string_view NAME = "recording";
    void update() override { order->push_back("module"); }
};

TEST(main_loop, tick_runs_callbacks_in_order_then_modules_then_events) {
    std::vector<std::string> calls;
    order = &calls;
    // Clearing first leaves recording_module as the only registered module, so no other module's
    // update enters the recorded order.
    core::modules::clear();
    core::modules::add_by_type<recording_module>();
    core::modules::create_all();
    // Any event delivery is recorded as "event". The subscription is reset before the vector goes
    // out of scope, so later publishes cannot write into it.
    auto sub = events::event_bus::instance().subscribe_all([&](const events::base_event&) { calls.push_back("event"); });

    g_fake_ns = 0;
    main_loop loop(&fake_now);
    loop.add_tick_callback([&] { calls.push_back("first callback"); });
    loop.add_tick_callback([&] { calls.push_back("second callback"); });
    // The event is published before the tick, yet the expected order puts "event" after both
    // callbacks and the module: the tick delivers it last.
    events::event_bus::instance().publish(events::event<events::invalid_io_channel_event_data>({"x"}));
    // 1 ms of test time is far past the 62.5 us window, so the single try_tick posts exactly one
    // tick.
    g_fake_ns = 1'000'000;
    loop.try_tick();
    loop.shutdown();
    sub.reset();
    core::modules::clear();
    order = nullptr;
    EXPECT_EQ(calls, (std::vector<std::string>{"first callback", "second callback", "module", "event"}));
}

TEST(main_loop, idle_loop_ticks_about_60_times_a_second_and_double_start_arms_one_timer) {
    io_thread io;
    main_loop loop;
    loop.start(io.io());
    // The second start on the same io_context is the case under test. The upper bound of 36 ticks
    // would catch a doubled rate.
    loop.start(io.io());
    EXPECT_TRUE(loop.is_running());
    std::this_thread::sleep_for(500ms);
    loop.stop();
    loop.shutdown();
    // About 30 in half a second; two armed timers would give about 60.
    EXPECT_GE(loop.tick_count(), 20u);
    EXPECT_LE(loop.tick_count(), 36u);
}

TEST(main_loop, stop_is_silent_and_requested_ticks_still_run_after_it) {
    test::log_capture logs;
    io_thread io;
    main_loop loop;
    loop.start(io.io());
    std::this_thread::sleep_for(50ms);
    loop.stop();
    EXPECT_FALSE(loop.is_running());
    // Drains any tick already posted, so the count read next is final for the timer.
    loop.shutdown();
    const auto ticks_at_stop = loop.tick_count();
    // At about 60 ticks a second, 60 ms spans several timer periods, so a timer left armed would
    // add at least one tick here.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(loop.tick_count(), ticks_at_stop) << "the timer kept ticking after stop";
    // On the real clock this request is far past the 62.5 us window, so it posts exactly one tick.
    // The second shutdown runs that tick, which shows shutdown can be called again after stop.
    loop.try_tick();
    loop.shutdown();
    EXPECT_EQ(loop.tick_count(), ticks_at_stop + 1);
    // Neither stop nor either shutdown produced any log record.
    EXPECT_TRUE(logs.records().empty());
}

TEST(main_loop, timer_request_dropped_by_the_upper_bound_still_rearms_the_timer) {
    io_thread io;
    g_fake_ns = 0;
    main_loop loop(&fake_now);
    g_fake_ns = 1'000'000;
    loop.try_tick();  // a device update: the timer's requests now come too soon while the clock stands
    loop.start(io.io());
    std::this_thread::sleep_for(80ms);
    // 80 ms spans several timer periods. Every request is refused because test time has not moved
    // since the manual tick.
    EXPECT_EQ(loop.tick_count(), 1u);
    // Advancing test time by 1 ms opens the window. Only a timer that kept re-arming after its
    // refused requests can now post the second tick.
    g_fake_ns += 1'000'000;
    ASSERT_TRUE(tick_until_count(loop, 2));
    loop.stop();
    loop.shutdown();
}

TEST(main_loop, restart_after_stop_ticks_again) {
    io_thread io;
    main_loop loop;
    loop.start(io.io());
    // Stops right after starting, likely before the first timer expiry, so the ticks counted below
    // come from the restarted timer.
    loop.stop();
    loop.start(io.io());
    std::this_thread::sleep_for(120ms);
    loop.stop();
    loop.shutdown();
    // At about 60 ticks a second, 120 ms would give about 7 ticks. A floor of 3 is loose but still
    // needs the second start to have armed a working timer.
    EXPECT_GE(loop.tick_count(), 3u);
}

TEST(main_loop, removed_callback_never_runs_again_and_removal_waits_for_a_running_one) {
    main_loop loop;
    std::atomic<bool> entered{false};
    std::atomic<bool> removed{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls_after_removal{0};
    const auto id = loop.add_tick_callback([&] {
        // Counts any run that begins after remove_tick_callback has returned. The test requires
        // this to stay zero.
        if (removed.load()) {
            ++calls_after_removal;
        }
        entered = true;
        // The sleep keeps the callback running while the test thread removes it. A removal that
        // did not wait would return before finished is set.
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    ASSERT_TRUE(tick_until(loop, [&] { return entered.load(); }));
    loop.remove_tick_callback(id);
    // Set only after removal returns, so a run that sees it true began after the removal.
    removed = true;
    EXPECT_TRUE(finished.load()) << "removal returned while the callback was running";
    const auto ticks = loop.tick_count();
    // Three more ticks each give the removed callback a chance to run again.
    ASSERT_TRUE(tick_until(loop, [&] { return loop.tick_count() >= ticks + 3; }));
    loop.shutdown();
    EXPECT_EQ(calls_after_removal.load(), 0);
}

TEST(main_loop, callbacks_may_remove_themselves_and_add_others_during_a_tick) {
    g_fake_ns = 0;
    main_loop loop(&fake_now);
    std::vector<std::string> calls;
    // self is captured by reference and assigned before any tick runs, so the callback removes its
    // own id.
    main_loop::callback_id self = 0;
    self = loop.add_tick_callback([&] {
        calls.push_back("once");
        loop.remove_tick_callback(self);
        loop.add_tick_callback([&] { calls.push_back("added"); });
    });
    loop.add_tick_callback([&] { calls.push_back("steady"); });
    for (int i = 0; i < 3; ++i) {
        g_fake_ns += 1'000'000;
        loop.try_tick();
        // Each iteration's shutdown runs the tick just posted before test time advances again.
        loop.shutdown();
    }
    // Tick 1 runs "once", which removes itself and adds a callback that does not run in the same
    // tick, and then "steady". Ticks 2 and 3 run "steady" and then "added": a callback added
    // during a tick runs from the next tick on, after the callbacks already registered.
    EXPECT_EQ(calls, (std::vector<std::string>{"once", "steady", "steady", "added", "steady", "added"}));
}

TEST(main_loop, start_stop_and_callbacks_from_many_threads_while_ticking) {
    io_thread io;
    main_loop loop;
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    // Requests ticks as fast as it can. The 62.5 us limit decides how many actually run.
    std::thread ticker([&] {
        while (!done.load()) {
            loop.try_tick();
        }
    });
    // The churn below starts once the loop ticks: a busy machine may not run the ticker at once.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (loop.tick_count() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    // Adds and removes a callback 200 times while ticks may be running callbacks on another
    // thread.
    std::thread registrar([&] {
        for (int i = 0; i < 200; ++i) {
            const auto id = loop.add_tick_callback([&] { ++calls; });
            std::this_thread::yield();
            loop.remove_tick_callback(id);
        }
    });
    // Meanwhile the test thread toggles the timer 200 times on the same io_context.
    for (int i = 0; i < 200; ++i) {
        loop.start(io.io());
        loop.stop();
    }
    registrar.join();
    // The ticker stops only after the registrar has joined, so all registration churn overlaps
    // active ticking.
    done = true;
    ticker.join();
    loop.shutdown();
    EXPECT_FALSE(loop.is_running());
    EXPECT_GT(loop.tick_count(), 0u);
}

TEST(main_loop, shutdown_refuses_to_join_from_the_loop_thread) {
    test::log_capture logs;
    main_loop loop;
    std::atomic<bool> ran{false};
    const auto id = loop.add_tick_callback([&] {
        if (!ran.load()) {
            // Called inside a tick, so it runs on the loop thread. It must log and return rather
            // than try to join its own thread.
            loop.shutdown();
            ran = true;
        }
    });
    ASSERT_TRUE(tick_until(loop, [&] { return ran.load(); }));
    // Removed before the outer shutdown, so no later tick repeats the call.
    loop.remove_tick_callback(id);
    loop.shutdown();
    ASSERT_FALSE(logs.records().empty());
    // The first captured record is the refusal, made of the failed condition followed by the
    // reason.
    EXPECT_EQ(logs.records()[0].message,
              "Condition \"on_loop_thread()\" is true.\nthe main loop cannot join its own thread");
}

// Every call to instance() returns the same object.
TEST(main_loop, instance_is_one_process_wide_loop) { EXPECT_EQ(&main_loop::instance(), &main_loop::instance()); }

}  // namespace
}  // namespace corvane::service
