#include "service/main_loop.hpp"

#include <algorithm>
#include <cstdlib>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "core/log.hpp"
#include "core/math/frame_time.hpp"
#include "core/module.hpp"
#include "service/events/event_bus.hpp"

namespace corvane::service {

namespace {
// The loop whose thread this is, and the loop whose tick callbacks run now on this thread.
thread_local const main_loop* t_loop_thread = nullptr;
thread_local const main_loop* t_in_callbacks = nullptr;
}  // namespace

main_loop& main_loop::instance() {
    static main_loop* loop = [] {
        // The bus is built first so that it is destroyed after the exit hook has joined the loop.
        events::event_bus::instance();
        auto* created = new main_loop();
        std::atexit([] { main_loop::instance().shutdown(); });
        return created;
    }();
    return *loop;
}

main_loop::main_loop(clock_function clock) : _clock(clock), _last_tick(clock()) {}

main_loop::~main_loop() {
    stop();
    shutdown();
}

bool main_loop::on_loop_thread() const { return t_loop_thread == this; }

void main_loop::start(asio::io_context& io_context) {
    std::lock_guard lock(_timer_mutex);
    if (_running.load()) {
        return;
    }
    _running.store(true);
    ++_generation;
    _timer = std::make_unique<asio::steady_timer>(io_context);
    lower_bound_loop(_generation);
}

void main_loop::stop() {
    std::lock_guard lock(_timer_mutex);
    _running.store(false);
    ++_generation;
    if (_timer) {
        _timer->cancel();
        _timer.reset();
    }
}

// Called with _timer_mutex held.
void main_loop::lower_bound_loop(std::uint64_t generation) {
    if (!_running.load() || !_timer) {
        return;
    }
    _timer->expires_after(_lower_bound.period_us());
    _timer->async_wait([this, generation](const asio::error_code& ec) {
        if (ec == asio::error::operation_aborted) {
            return;
        }
        FAIL_COND(ec);
        {
            std::lock_guard lock(_timer_mutex);
            if (generation != _generation) {
                return;
            }
        }
        try_tick();
        std::lock_guard lock(_timer_mutex);
        if (generation == _generation) {
            lower_bound_loop(generation);
        }
    });
}

main_loop::callback_id main_loop::add_tick_callback(std::function<void()> callback) {
    if (t_in_callbacks == this) {
        // _callbacks_mutex is held by this thread's tick; the list is extended after the callbacks.
        const callback_id id = _next_callback_id++;
        _added_during_tick.push_back({id, std::move(callback)});
        return id;
    }
    std::lock_guard lock(_callbacks_mutex);
    const callback_id id = _next_callback_id++;
    _tick_callbacks.push_back({id, std::move(callback)});
    return id;
}

void main_loop::remove_tick_callback(callback_id id) {
    const auto same_id = [id](const tick_entry& e) { return e.id == id; };
    if (t_in_callbacks == this) {
        for (auto& entry : _tick_callbacks) {
            if (entry.id == id) {
                entry.removed = true;
                _removed_during_tick = true;
            }
        }
        std::erase_if(_added_during_tick, same_id);
        return;
    }
    // Waits for callbacks that run now on the loop thread.
    std::lock_guard lock(_callbacks_mutex);
    std::erase_if(_tick_callbacks, same_id);
}

void main_loop::try_tick() {
    std::lock_guard lock(_mutex);
    const auto now = _clock();
    if (now - _last_tick < _upper_bound.period_ns()) {
        return;
    }
    if (!_thread_pool) {
        _thread_pool = std::make_unique<asio::thread_pool>(1);
    }
    asio::post(*_thread_pool, [this] { tick(); });
    // The time of the decision, not after the post: waking the loop thread must not stretch the period.
    _last_tick = now;
}

void main_loop::tick() {
    t_loop_thread = this;
    core::update_frame_time();
    run_tick_callbacks();
    core::modules::update_all();
    events::event_bus::instance().drain();
    _tick_count.fetch_add(1, std::memory_order_relaxed);
}

void main_loop::run_tick_callbacks() {
    std::lock_guard lock(_callbacks_mutex);
    t_in_callbacks = this;
    // Callbacks added meanwhile wait in _added_during_tick, so the list never grows under the loop.
    const std::size_t count = _tick_callbacks.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!_tick_callbacks[i].removed) {
            _tick_callbacks[i].fn();
        }
    }
    t_in_callbacks = nullptr;
    if (_removed_during_tick) {
        std::erase_if(_tick_callbacks, [](const tick_entry& e) { return e.removed; });
        _removed_during_tick = false;
    }
    for (auto& added : _added_during_tick) {
        _tick_callbacks.push_back(std::move(added));
    }
    _added_during_tick.clear();
}

void main_loop::shutdown() {
    stop();
    std::unique_ptr<asio::thread_pool> pool;
    {
        std::lock_guard lock(_mutex);
        FAIL_COND_MSG(on_loop_thread(), "the main loop cannot join its own thread");
        pool = std::move(_thread_pool);
    }
    if (pool) {
        pool->join();
    }
}

}  // namespace corvane::service
