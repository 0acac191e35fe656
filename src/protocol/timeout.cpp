#include "protocol/timeout.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/error.hpp>
#include <asio/steady_timer.hpp>

#include "core/log.hpp"

namespace corvane::protocol {

// Shared between the timeout and its armed waits. Everything below is guarded by mutex.
// Arming only moves `deadline`: the one outstanding wait is left alone unless it would end
// after the new deadline, and an early expiry waits again for the rest. A client that re-arms
// at every exchange so costs no timer operation per exchange.
struct timeout::state {
    using clock = asio::steady_timer::clock_type;

    state(asio::io_context& io_context, std::int64_t duration_ms, callback on_expiry, void* data)
        : timer(io_context), duration(duration_ms), call(std::move(on_expiry)), user_data(data) {
        timer.expires_at(clock::time_point::max());
    }

    void arm_locked(const std::shared_ptr<state>& self) {
        running = true;
        deadline = clock::now() + std::chrono::milliseconds(duration);
        if (!waiting || wait_until > deadline) {
            wait_locked(self);
        }
    }

    // A new wait until `deadline`; one still outstanding ends aborted and is ignored.
    void wait_locked(const std::shared_ptr<state>& self) {
        waiting = true;
        wait_until = deadline;
        const std::uint64_t id = ++wait_id;
        timer.expires_at(deadline);
        timer.async_wait(
            [weak = std::weak_ptr<state>(self), id](const std::error_code& ec) { on_wait(weak, id, ec); });
    }

    // Lazy: the outstanding wait finds nothing running when it ends.
    void disarm_locked() {
        running = false;
    }

    // Also ends the outstanding wait now (the timeout is going away).
    void disarm_and_cancel_locked() {
        disarm_locked();
        waiting = false;
        ++wait_id;
        timer.cancel();
    }

    void wait_for_callback_locked(std::unique_lock<std::mutex>& lock) {
        const auto self = std::this_thread::get_id();
        callback_done.wait(lock, [&] {
            return std::all_of(callback_threads.begin(), callback_threads.end(),
                               [&](std::thread::id id) { return id == self; });
        });
    }

    static void on_wait(const std::weak_ptr<state>& weak, std::uint64_t id, const std::error_code& ec) {
        const std::shared_ptr<state> self = weak.lock();
        if (!self) {
            return;  // the timeout is gone
        }
        std::unique_lock lock(self->mutex);
        if (id != self->wait_id) {
            return;  // replaced by a wait for an earlier deadline
        }
        self->waiting = false;
        if (!self->running || ec == asio::error::operation_aborted) {
            return;  // cancelled
        }
        const auto now = clock::now();
        if (now < self->deadline) {
            self->wait_locked(self);  // re-armed since this wait began
            return;
        }
        // Idle before the callback runs, so that an arming made by the callback (or by another
        // thread meanwhile) stands instead of being undone afterwards.
        self->running = false;
        self->late_by = now - self->deadline;
        self->callback_threads.push_back(std::this_thread::get_id());
        lock.unlock();
        if (self->call) {
            self->call(self->user_data);
        }
        lock.lock();
        self->callback_threads.erase(
            std::find(self->callback_threads.begin(), self->callback_threads.end(), std::this_thread::get_id()));
        self->callback_done.notify_all();
    }

    std::mutex mutex;
    std::condition_variable callback_done;
    asio::steady_timer timer;
    std::int64_t duration;
    bool running = false;
    clock::time_point deadline;
    bool waiting = false;  // a wait is outstanding, until wait_until
    clock::time_point wait_until;
    std::uint64_t wait_id = 0;
    clock::duration late_by{};  // of the latest expiry
    std::vector<std::thread::id> callback_threads;  // one entry per callback running
    const callback call;
    void* const user_data;
};

timeout::timeout(std::int64_t duration_ms, asio::io_context& io_context, callback on_expiry, void* user_data)
    : _state(std::make_shared<state>(io_context, duration_ms, std::move(on_expiry), user_data)) {
    if (!_state->call) {
        LOG_WARNING("callback is nullptr: nothing will trigger on timeout");
    }
}

timeout::~timeout() { cancel_and_wait(); }

void timeout::start() {
    std::lock_guard lock(_state->mutex);
    _state->arm_locked(_state);
}

void timeout::set_duration(std::int64_t duration_ms) {
    std::lock_guard lock(_state->mutex);
    _state->duration = duration_ms;
    _state->arm_locked(_state);
}

void timeout::cancel() {
    std::lock_guard lock(_state->mutex);
    _state->disarm_locked();
}

void timeout::cancel_and_wait() {
    std::unique_lock lock(_state->mutex);
    _state->disarm_and_cancel_locked();
    _state->wait_for_callback_locked(lock);
}

std::int64_t timeout::get_duration() const {
    std::lock_guard lock(_state->mutex);
    return _state->duration;
}

bool timeout::is_running() const {
    std::lock_guard lock(_state->mutex);
    return _state->running;
}

std::chrono::steady_clock::duration timeout::lateness() const {
    std::lock_guard lock(_state->mutex);
    return _state->late_by;
}

}  // namespace corvane::protocol
