#pragma once
// Liveness of an object that asynchronous completions refer to by plain pointer.
// The owner holds a `liveness` and calls `end()` first thing in its destructor; each
// completion captures a `token` and opens a `guard` before touching the owner. `end()`
// waits until guards open on other threads are closed, so a completion never runs
// against a destroyed owner. A guard open on the calling thread (the owner destroyed
// from inside its own completion, through a listener) is not waited for: such a
// completion re-checks `alive()` after every call out of the owner.
// The owner must not call `end()` while holding a lock that its completions may take.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::protocol {

class liveness {
    struct state {
        std::mutex mutex;
        std::condition_variable idle;
        std::atomic<bool> alive{true};
        std::vector<std::thread::id> inside;  // one entry per open guard
    };

public:
    class guard {
    public:
        guard() = default;
        explicit guard(std::shared_ptr<state> s) : _state(std::move(s)) {
            if (!_state) {
                return;
            }
            std::lock_guard lock(_state->mutex);
            if (!_state->alive.load()) {
                _state.reset();
                return;
            }
            _state->inside.push_back(std::this_thread::get_id());
        }
        ~guard() {
            if (!_state) {
                return;
            }
            std::lock_guard lock(_state->mutex);
            auto it = std::find(_state->inside.begin(), _state->inside.end(), std::this_thread::get_id());
            if (it != _state->inside.end()) {
                _state->inside.erase(it);
            }
            _state->idle.notify_all();
        }
        guard(const guard&) = delete;
        guard& operator=(const guard&) = delete;

        // True while the owner lives; false for ever once `end()` has begun.
        bool alive() const { return _state && _state->alive.load(); }
        explicit operator bool() const { return alive(); }

    private:
        std::shared_ptr<state> _state;
    };

    class token {
    public:
        token() = default;
        explicit token(std::weak_ptr<state> s) : _state(std::move(s)) {}
        guard enter() const { return guard(_state.lock()); }

    private:
        std::weak_ptr<state> _state;
    };

    liveness() : _state(std::make_shared<state>()) {}
    ~liveness() { end(); }
    liveness(const liveness&) = delete;
    liveness& operator=(const liveness&) = delete;

    token watch() const { return token(_state); }

    // Marks the owner dead and waits for the guards open on other threads.
    void end() {
        std::unique_lock lock(_state->mutex);
        _state->alive.store(false);
        const auto self = std::this_thread::get_id();
        _state->idle.wait(lock, [&] {
            return std::all_of(_state->inside.begin(), _state->inside.end(),
                               [&](std::thread::id id) { return id == self; });
        });
    }

private:
    std::shared_ptr<state> _state;
};

}  // namespace corvane::protocol
