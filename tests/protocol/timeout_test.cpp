// Serial deadline timer: one callback per arming after the latest start, cancel and re-arm
// rules, stale expiries, lifetime against queued handlers and running callbacks, and use from
// several threads. Durations only bound the result from below, so slow machines do not fail.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/timeout.hpp"
#include "support/log_capture.hpp"

namespace corvane::protocol {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts callbacks; tests wait on it with a generous bound.
class callback_counter {
public:
    timeout::callback callback() {
        return [this](void* user_data) {
            std::lock_guard lock(_mutex);
            ++_count;
            _last = clock_type::now();
            _user_data = user_data;
            _changed.notify_all();
        };
    }

    bool wait_for_count(int count, std::chrono::milliseconds bound = 5s) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, bound, [&] { return _count >= count; });
    }

    int count() const {
        std::lock_guard lock(_mutex);
        return _count;
    }

    clock_type::time_point last() const {
        std::lock_guard lock(_mutex);
        return _last;
    }

    void* user_data() const {
        std::lock_guard lock(_mutex);
        return _user_data;
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    int _count = 0;
    clock_type::time_point _last;
    void* _user_data = nullptr;
};

// An io_context running on its own thread, as in the service.
class timeout_on_thread : public testing::Test {
protected:
    void SetUp() override {
        _thread = std::thread([this] { _io.run(); });
    }
    void TearDown() override {
        _work.reset();
        _io.stop();
        _thread.join();
    }

    // Returns once every handler queued on the io thread before this call has run.
    void drain() {
        std::promise<void> done;
        asio::post(_io, [&] { done.set_value(); });
        done.get_future().wait();
    }

    asio::io_context _io;
    asio::executor_work_guard<asio::io_context::executor_type> _work = asio::make_work_guard(_io);
    std::thread _thread;
    callback_counter _counter;
};

TEST_F(timeout_on_thread, fires_once_after_its_duration) {
    int marker = 0;
    timeout deadline(30, _io, _counter.callback(), &marker);
    EXPECT_FALSE(deadline.is_running());
    const auto armed = clock_type::now();
    deadline.start();
    EXPECT_TRUE(deadline.is_running());
    ASSERT_TRUE(_counter.wait_for_count(1));
    EXPECT_GE(_counter.last() - armed, 30ms);
    EXPECT_EQ(_counter.user_data(), &marker);
    drain();
    EXPECT_FALSE(deadline.is_running());
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(_counter.count(), 1);
}

TEST_F(timeout_on_thread, restart_pushes_the_deadline) {
    timeout deadline(250, _io, _counter.callback(), nullptr);
    deadline.start();
    std::this_thread::sleep_for(40ms);
    const auto rearmed = clock_type::now();
    deadline.start();
    ASSERT_TRUE(_counter.wait_for_count(1));
    EXPECT_GE(_counter.last() - rearmed, 250ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(_counter.count(), 1);
}

// Re-arming does not touch a wait already out; these cases need one that ends at the right time.
TEST_F(timeout_on_thread, a_shorter_arming_expires_before_the_wait_already_out) {
    timeout deadline(4000, _io, _counter.callback(), nullptr);
    deadline.start();
    const auto armed = clock_type::now();
    deadline.set_duration(30);
    ASSERT_TRUE(_counter.wait_for_count(1, 2s));
    EXPECT_GE(_counter.last() - armed, 30ms);
    EXPECT_LT(_counter.last() - armed, 2s);
}

TEST_F(timeout_on_thread, many_rearmings_expire_once_after_the_last) {
    timeout deadline(60, _io, _counter.callback(), nullptr);
    auto last = clock_type::now();
    for (int i = 0; i < 20; ++i) {
        last = clock_type::now();
        deadline.start();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(_counter.wait_for_count(1));
    EXPECT_GE(_counter.last() - last, 60ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(_counter.count(), 1);
}

TEST_F(timeout_on_thread, cancel_keeps_the_callback_from_running) {
    timeout deadline(20, _io, _counter.callback(), nullptr);
    deadline.cancel();  // on a new timeout: nothing happens
    EXPECT_FALSE(deadline.is_running());
    deadline.start();
    deadline.cancel();
    EXPECT_FALSE(deadline.is_running());
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(_counter.count(), 0);
    // A start after a cancel runs a full new duration.
    const auto armed = clock_type::now();
    deadline.start();
    ASSERT_TRUE(_counter.wait_for_count(1));
    EXPECT_GE(_counter.last() - armed, 20ms);
}

TEST_F(timeout_on_thread, set_duration_arms_and_cancel_after_it_only_stores) {
    timeout deadline(5000, _io, _counter.callback(), nullptr);
    const auto armed = clock_type::now();
    deadline.set_duration(30);
    EXPECT_TRUE(deadline.is_running());
    ASSERT_TRUE(_counter.wait_for_count(1));
    EXPECT_GE(_counter.last() - armed, 30ms);

    deadline.set_duration(40);
    deadline.cancel();
    EXPECT_FALSE(deadline.is_running());
    EXPECT_EQ(deadline.get_duration(), 40);
    const auto restarted = clock_type::now();
    deadline.start();
    ASSERT_TRUE(_counter.wait_for_count(2));
    EXPECT_GE(_counter.last() - restarted, 40ms);
}

TEST_F(timeout_on_thread, zero_duration_fires_at_the_next_turn) {
    timeout deadline(0, _io, _counter.callback(), nullptr);
    deadline.start();
    ASSERT_TRUE(_counter.wait_for_count(1));
    drain();
    EXPECT_FALSE(deadline.is_running());
}

TEST_F(timeout_on_thread, rearming_from_the_callback_is_kept) {
    std::unique_ptr<timeout> deadline;
    std::atomic<int> calls{0};
    deadline = std::make_unique<timeout>(
        10, _io,
        [&](void*) {
            if (calls.fetch_add(1) == 0) {
                deadline->start();
            }
            _counter.callback()(nullptr);
        },
        nullptr);
    deadline->start();
    ASSERT_TRUE(_counter.wait_for_count(2));
    drain();
    EXPECT_FALSE(deadline->is_running());
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(timeout_on_thread, destructor_waits_for_a_callback_running_elsewhere) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> callback_finished{false};
    auto deadline = std::make_unique<timeout>(
        0, _io,
        [&](void*) {
            entered.set_value();
            released.wait();
            callback_finished = true;
        },
        nullptr);
    deadline->start();
    entered.get_future().wait();
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        deadline.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(destroyed.load());
    release.set_value();
    destroyer.join();
    EXPECT_TRUE(callback_finished.load());
}

TEST_F(timeout_on_thread, starts_and_cancels_from_several_threads) {
    timeout deadline(1, _io, _counter.callback(), nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&deadline, t] {
            for (int i = 0; i < 300; ++i) {
                if ((i + t) % 3 == 0) {
                    deadline.cancel();
                } else if ((i + t) % 3 == 1) {
                    deadline.set_duration(1);
                } else {
                    deadline.start();
                }
                (void)deadline.is_running();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    deadline.cancel();
    drain();
    const int settled = _counter.count();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(_counter.count(), settled);
}

// Tests that step the io_context by hand to order the handlers exactly.

TEST(timeout, lateness_tells_how_long_past_its_deadline_the_expiry_ran) {
    asio::io_context io;
    timeout deadline(20, io, [](void*) {}, nullptr);
    EXPECT_EQ(deadline.lateness(), clock_type::duration::zero());
    deadline.start();
    // Nothing runs the io_context meanwhile, as in a service that was not scheduled.
    std::this_thread::sleep_for(150ms);
    io.run_one();
    EXPECT_FALSE(deadline.is_running());
    const auto stalled = deadline.lateness();
    EXPECT_GE(stalled, 130ms);
    deadline.start();
    io.restart();
    io.run_one();  // on time: each expiry tells its own
    EXPECT_LT(deadline.lateness(), stalled);
}

TEST(timeout, empty_callback_is_reported_and_expires_quietly) {
    asio::io_context io;
    test::log_capture log;
    timeout deadline(0, io, {}, nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"callback is nullptr: nothing will trigger on timeout"});
    EXPECT_EQ(log.records().at(0).level, core::log::severity::warning);
    deadline.start();
    io.run();
    EXPECT_FALSE(deadline.is_running());
}

TEST(timeout, destroyed_while_armed_never_calls_back) {
    asio::io_context io;
    callback_counter counter;
    auto deadline = std::make_unique<timeout>(0, io, counter.callback(), nullptr);
    deadline->start();
    deadline.reset();
    io.run();  // the aborted wait completes after the destruction
    EXPECT_EQ(counter.count(), 0);
}

TEST(timeout, an_expiry_already_queued_does_not_fire_after_a_restart) {
    asio::io_context io;
    callback_counter counter;
    timeout deadline(0, io, counter.callback(), nullptr);
    deadline.start();
    // The handler below is queued behind the timer check: by the time it runs, the zero-length
    // wait has expired and its completion sits in the queue with success.
    asio::post(io, [&] {
        deadline.cancel();
        deadline.set_duration(30);
    });
    const auto before_restart = clock_type::now();
    io.poll_one();  // timer check, then the posted restart
    io.poll();      // the queued expiry of the first arming
    EXPECT_EQ(counter.count(), 0);
    EXPECT_TRUE(deadline.is_running());
    io.run_one();  // the second arming expires after its own duration
    EXPECT_EQ(counter.count(), 1);
    EXPECT_GE(counter.last() - before_restart, 30ms);
}

}  // namespace
}  // namespace corvane::protocol
