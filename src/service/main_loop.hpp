#pragma once
// The fast tick of the service. A tick runs on the loop's own thread: the tick callbacks in
// registration order, every module's update, then the delivery of the queued events. try_tick
// (any thread) posts a tick unless one was posted less than 62.5 us ago; a lower-bound timer on the
// service's io_context asks for one every 16666 us between start and stop. start, stop,
// add/remove_tick_callback and shutdown are safe from any thread. Once remove_tick_callback
// returns, that callback is not running and never runs again (removing from inside a tick is
// fine). shutdown joins the loop thread; a later try_tick starts a new one.
// The timer's handlers use a bare this: the process-wide instance is never destroyed, and other
// instances (tests, benchmarks) must outlive the io_context's handlers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "core/math/frequency.hpp"

namespace corvane::service {

class main_loop {
public:
    using clock_function = std::chrono::steady_clock::time_point (*)();
    using callback_id = std::uint64_t;

    // The process-wide loop, created on first use and never destroyed.
    static main_loop& instance();

    explicit main_loop(clock_function clock = &std::chrono::steady_clock::now);
    ~main_loop();

    main_loop(const main_loop&) = delete;
    main_loop& operator=(const main_loop&) = delete;

    // Arms the lower-bound timer on io_context; a second start while running changes nothing.
    void start(asio::io_context& io_context);
    // Cancels and drops the timer; ticks asked for by try_tick keep running.
    void stop();
    bool is_running() const { return _running.load(); }

    callback_id add_tick_callback(std::function<void()> callback);
    void remove_tick_callback(callback_id id);

    void try_tick();

    // Stops the timer and joins the loop thread once the ticks already posted have run.
    void shutdown();

    std::uint64_t tick_count() const { return _tick_count.load(std::memory_order_relaxed); }

private:
    struct tick_entry {
        callback_id id;
        std::function<void()> fn;
        bool removed = false;
    };

    void tick();
    void run_tick_callbacks();
    void lower_bound_loop(std::uint64_t generation);
    bool on_loop_thread() const;

    const clock_function _clock;
    const core::frequency _upper_bound{16000};  // ticks no closer than 62500 ns
    const core::frequency _lower_bound{60};     // a tick at least every 16666 us

    std::mutex _mutex;  // guards _thread_pool and _last_tick
    std::unique_ptr<asio::thread_pool> _thread_pool;
    std::chrono::steady_clock::time_point _last_tick;

    std::mutex _timer_mutex;  // guards _timer and _generation
    std::unique_ptr<asio::steady_timer> _timer;
    std::uint64_t _generation = 0;
    std::atomic<bool> _running{false};

    std::mutex _callbacks_mutex;  // guards the tick callbacks; held while they run
    std::vector<tick_entry> _tick_callbacks;
    std::vector<tick_entry> _added_during_tick;
    bool _removed_during_tick = false;
    callback_id _next_callback_id = 1;

    std::atomic<std::uint64_t> _tick_count{0};
};

}  // namespace corvane::service
