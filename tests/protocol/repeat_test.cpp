/*
 * Tests the periodic timer `repeat` on an io_context driven by a test::io_thread. start arms a
 * wait of the period in milliseconds, and each expiry calls the callback with the user data before
 * the next period is counted. call_log records each call's time under a mutex and lets a test
 * block until enough calls have arrived. Timings are only bounded from below. The cases cover
 * double start, stop and restart, calls to stop and start from inside the callback, destruction
 * during a call or a pending wait, a null callback, and concurrent start and stop.
 */
#include "protocol/repeat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/post.hpp>

#include "support/io_thread.hpp"
#include "support/log_capture.hpp"

namespace corvane::protocol {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::io_thread;

// Records the time of each call and lets a test wait for a number of calls.
class call_log {
public:
    // Appends and notifies under the lock, so a waiter in wait_for_calls sees the new size when it
    // wakes.
    void add() {
        std::lock_guard lock(_mutex);
        _times.push_back(clock_type::now());
        _changed.notify_all();
    }
    // Returns false if fewer than n calls arrive within the timeout. The predicate form also
    // covers spurious wakeups.
    bool wait_for_calls(std::size_t n, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _times.size() >= n; });
    }
    // Returns a copy, so the caller can read it while the io thread keeps appending.
    std::vector<clock_type::time_point> times() {
        std::lock_guard lock(_mutex);
        return _times;
    }
    std::size_t size() {
        std::lock_guard lock(_mutex);
        return _times.size();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<clock_type::time_point> _times;
};

// Adapts call_log to the void* callback signature. user_data must point to a call_log that
// outlives the repeat.
void record_call(void* user_data) { static_cast<call_log*>(user_data)->add(); }

// Two starts in a row must leave a single wait armed. With two waits, some calls would arrive less
// than a period apart.
TEST(repeat, first_call_one_period_after_start_then_once_per_period_even_after_double_start) {
    io_thread io;
    call_log calls;
    repeat r(30, io.io(), record_call, &calls);
    const auto started = clock_type::now();
    r.start();
    r.start();
    ASSERT_TRUE(calls.wait_for_calls(4));
    r.stop();
    const auto times = calls.times();
    // The first call comes no sooner than one 30ms period after start.
    EXPECT_GE(times[0] - started, 30ms);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 29ms) << "call " << i << " came early: two waits were armed";
    }
}

// The callback sleeps 25ms and the period is 25ms. If the next wait starts only when the call
// ends, consecutive calls are at least 25 + 25 = 50ms apart, and 49ms is the bound checked.
TEST(repeat, passes_user_data_and_period_counts_from_the_end_of_each_call) {
    io_thread io;
    call_log calls;
    repeat r(
        25, io.io(),
        [](void* data) {
            static_cast<call_log*>(data)->add();
            std::this_thread::sleep_for(25ms);
        },
        &calls);
    r.start();
    ASSERT_TRUE(calls.wait_for_calls(3));
    r.stop();
    const auto times = calls.times();
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 49ms);
    }
}

// The repeat is stopped at 40ms into an 80ms period and then started again. The only call must
// come a full period after the restart, not 40ms later, so stop must drop the old wait.
TEST(repeat, stop_then_start_within_a_period_calls_a_full_period_after_the_new_start) {
    io_thread io;
    call_log calls;
    repeat r(80, io.io(), record_call, &calls);
    r.start();
    std::this_thread::sleep_for(40ms);
    r.stop();
    const auto restarted = clock_type::now();
    r.start();
    ASSERT_TRUE(calls.wait_for_calls(1));
    std::this_thread::sleep_for(20ms);
    r.stop();
    const auto times = calls.times();
    // The window is one period plus 20ms, which is less than two periods, so exactly one call
    // fits.
    ASSERT_EQ(times.size(), 1u);
    EXPECT_GE(times[0] - restarted, 79ms);
}

TEST(repeat, no_call_after_stop_and_restart_works) {
    io_thread io;
    call_log calls;
    repeat r(10, io.io(), record_call, &calls);
    r.start();
    ASSERT_TRUE(calls.wait_for_calls(2));
    r.stop();
    EXPECT_FALSE(r.is_running());
    const auto after_stop = calls.size();
    // 40ms covers four 10ms periods, yet no call may arrive after stop.
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(calls.size(), after_stop);
    r.start();
    EXPECT_TRUE(calls.wait_for_calls(after_stop + 2));
}

// The callback stops and restarts its own repeat on the io thread. The third call stops without
// restarting, so the count must settle at 3 with is_running false.
TEST(repeat, callback_may_stop_and_restart_its_own_repeat) {
    io_thread io;
    std::atomic<int> calls{0};
    std::optional<repeat> r;
    r.emplace(
        10, io.io(),
        [&](void*) {
            const int n = ++calls;
            r->stop();
            if (n < 3) {
                r->start();
            }
        },
        nullptr);
    r->start();
    const auto deadline = clock_type::now() + 3s;
    while (calls.load() < 3 && clock_type::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // The extra 40ms, four periods, would catch a fourth call if one were left armed.
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(calls.load(), 3);
    EXPECT_FALSE(r->is_running());
    r.reset();
}

// r.reset() runs while the callback is inside its 50ms sleep. The destructor must block until the
// callback returns, and no call may start afterwards.
TEST(repeat, destruction_waits_for_a_running_call_and_nothing_fires_afterwards) {
    io_thread io;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls_after_destruction{0};
    std::atomic<bool> destroyed{false};
    auto r = std::make_unique<repeat>(
        5, io.io(),
        [&](void*) {
            // destroyed is set only after reset returns, so any call that sees it true began after
            // destruction.
            if (destroyed.load()) {
                ++calls_after_destruction;
            }
            entered = true;
            std::this_thread::sleep_for(50ms);
            finished = true;
        },
        nullptr);
    r->start();
    while (!entered.load()) {
        std::this_thread::sleep_for(1ms);
    }
    r.reset();
    destroyed = true;
    EXPECT_TRUE(finished.load()) << "destructor returned while the callback was still running";
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls_after_destruction.load(), 0);
}

// The callback destroys its own repeat. The promise becoming ready shows that the reset inside the
// callback returned.
TEST(repeat, may_be_destroyed_from_inside_its_own_callback) {
    io_thread io;
    std::promise<void> done;
    std::unique_ptr<repeat> r;
    r = std::make_unique<repeat>(
        5, io.io(),
        [&](void*) {
            r.reset();
            done.set_value();
        },
        nullptr);
    r->start();
    EXPECT_EQ(done.get_future().wait_for(3s), std::future_status::ready);
}

// The scope ends with a 15ms wait pending. 40ms later, no call may have been made.
TEST(repeat, destroying_while_a_wait_is_pending_leaves_no_call_behind) {
    io_thread io;
    call_log calls;
    {
        repeat r(15, io.io(), record_call, &calls);
        r.start();
    }
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(calls.size(), 0u);
}

// A null callback logs exactly one warning at construction. start still arms the timer, and
// is_running stays true across several periods.
TEST(repeat, empty_callback_is_reported_and_the_timer_still_runs) {
    test::log_capture logs;
    io_thread io;
    repeat r(5, io.io(), nullptr, nullptr);
    EXPECT_EQ(logs.count("callback is nullptr: nothing will trigger on repeat"), 1u);
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].level, core::log::severity::warning);
    r.start();
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(r.is_running());
    r.stop();
}

// Four threads each run 200 start/stop pairs on a 1ms period. A start afterwards must still
// produce a call.
TEST(repeat, start_and_stop_from_many_threads_at_once) {
    io_thread io;
    call_log calls;
    repeat r(1, io.io(), record_call, &calls);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                r.start();
                r.stop();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    r.start();
    // Waits for one more call than counted so far, so calls left over from the racing phase do not
    // satisfy it.
    EXPECT_TRUE(calls.wait_for_calls(calls.size() + 1));
}

}  // namespace
}  // namespace corvane::protocol
