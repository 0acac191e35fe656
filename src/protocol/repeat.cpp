#include "protocol/repeat.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/error.hpp>
#include <asio/steady_timer.hpp>

#include "core/log.hpp"

namespace corvane::protocol {

struct repeat::state {
    state(asio::io_context& io_context, std::chrono::milliseconds p, callback cb, void* data)
        : period(p), timer(io_context), fn(std::move(cb)), user_data(data) {}

    const std::chrono::milliseconds period;
    std::mutex mutex;  // guards everything below
    std::condition_variable idle;
    bool running = false;
    std::uint64_t generation = 0;  // bumped by every start and stop: older waits change nothing
    bool in_callback = false;
    std::thread::id callback_thread;
    asio::steady_timer timer;
    const callback fn;
    void* const user_data;
};

repeat::repeat(std::int64_t period_ms, asio::io_context& io_context, callback cb, void* user_data)
    : _period(period_ms), _state(std::make_shared<state>(io_context, _period, std::move(cb), user_data)) {
    _state->timer.expires_at(asio::steady_timer::time_point::max());
    if (!_state->fn) {
        LOG_WARNING("callback is nullptr: nothing will trigger on repeat");
    }
}

repeat::~repeat() {
    stop();
    // A call that already began on the io_context thread must end before the owner goes away,
    // unless the owner is being destroyed from inside that very call.
    std::unique_lock lock(_state->mutex);
    _state->idle.wait(lock, [this] {
        return !_state->in_callback || _state->callback_thread == std::this_thread::get_id();
    });
}

void repeat::start() {
    std::lock_guard lock(_state->mutex);
    if (_state->running) {
        return;
    }
    _state->running = true;
    ++_state->generation;
    _state->timer.expires_after(_period);
    arm(_state, _state->generation);
}

void repeat::stop() {
    std::lock_guard lock(_state->mutex);
    _state->running = false;
    ++_state->generation;
    _state->timer.cancel();
    _state->timer.expires_at(asio::steady_timer::time_point::max());
}

bool repeat::is_running() const {
    std::lock_guard lock(_state->mutex);
    return _state->running;
}

// Called with the state's mutex held.
void repeat::arm(const std::shared_ptr<state>& st, std::uint64_t generation) {
    st->timer.async_wait([weak = std::weak_ptr<state>(st), generation](const asio::error_code& ec) {
        auto st = weak.lock();
        if (!st) {
            return;
        }
        std::unique_lock lock(st->mutex);
        if (!st->running || st->generation != generation || ec == asio::error::operation_aborted) {
            return;
        }
        if (st->timer.expiry() <= asio::steady_timer::clock_type::now()) {
            if (st->fn) {
                st->in_callback = true;
                st->callback_thread = std::this_thread::get_id();
                lock.unlock();
                st->fn(st->user_data);
                lock.lock();
                st->in_callback = false;
                st->idle.notify_all();
                // stop (and perhaps start) ran during the call: that start armed its own wait.
                if (!st->running || st->generation != generation) {
                    return;
                }
            }
            st->timer.expires_after(st->period);
        }
        arm(st, generation);
    });
}

}  // namespace corvane::protocol
