#pragma once
// timeout: restartable one-shot deadline on an asio steady timer. Once armed (start,
// set_duration) it calls back once, its duration after the latest arming, on the io_context
// thread, unless re-armed or cancelled first. Thread-safe; an expiry calls back only while armed
// and past the latest arming's deadline, so one already queued when it was cancelled or re-armed
// never does. Re-arming costs no timer operation while a wait ending earlier is out. Waits hold the
// state only weakly and the destructor waits for a callback running on another thread. The
// io_context must outlive the timeout; timer failures surface as asio's exceptions.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>

namespace corvane::protocol {

class timeout {
public:
    using callback = std::function<void(void* user_data)>;

    // duration_ms: the deadline length. An empty callback is logged once; such a timeout still
    // arms and expires, calling nothing.
    timeout(std::int64_t duration_ms, asio::io_context& io_context, callback on_expiry, void* user_data);
    ~timeout();

    timeout(const timeout&) = delete;
    timeout& operator=(const timeout&) = delete;
    timeout(timeout&&) = delete;
    timeout& operator=(timeout&&) = delete;

    // Arms, or re-arms from now: exactly one callback after the duration unless cancelled.
    void start();
    // Stores the new duration and arms (also when idle).
    void set_duration(std::int64_t duration_ms);
    // Disarms; a pending or already queued expiry will not call back. Any number of times.
    void cancel();
    // cancel, then waits until a callback that is running on another thread has returned.
    // Must not be called with a lock held that the callback takes.
    void cancel_and_wait();

    std::int64_t get_duration() const;
    bool is_running() const;
    // How long past its deadline the latest expiry began (zero before any): a callback that sees
    // a large one ran while its owner was not scheduled when the deadline fell due.
    std::chrono::steady_clock::duration lateness() const;

private:
    struct state;
    std::shared_ptr<state> _state;
};

}  // namespace corvane::protocol
