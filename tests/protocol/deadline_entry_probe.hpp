#pragma once
// Puts a step of another thread exactly where a deadline expiry has begun but its client has
// not yet looked at its own state (through deadline_entry_hook), once, and waits until that
// expiry is over. One io_context thread runs the expiry.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "protocol/exchange_deadline.hpp"

namespace corvane::test {

class deadline_entry_probe {
public:
    explicit deadline_entry_probe(std::function<void()> step) : _state(std::make_shared<state>()) {
        protocol::deadline_entry_hook::set([s = _state, step = std::move(step)] {
            {
                std::lock_guard lock(s->mutex);
                if (s->entered) {
                    return;
                }
                s->entered = true;
            }
            std::thread(step).join();  // another thread, while the expiry waits here
            {
                std::lock_guard lock(s->mutex);
                s->stepped = true;
            }
            s->changed.notify_all();
        });
    }
    ~deadline_entry_probe() { protocol::deadline_entry_hook::set({}); }

    deadline_entry_probe(const deadline_entry_probe&) = delete;
    deadline_entry_probe& operator=(const deadline_entry_probe&) = delete;

    // True once the step ran inside an expiry and that expiry has returned.
    bool wait_expiry_over(asio::io_context& io, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        {
            std::unique_lock lock(_state->mutex);
            if (!_state->changed.wait_for(lock, timeout, [this] { return _state->stepped; })) {
                return false;
            }
        }
        // The expiry runs on the io_context thread: what is posted now runs after it.
        auto done = std::make_shared<std::promise<void>>();
        auto over = done->get_future();
        asio::post(io, [done] { done->set_value(); });
        return over.wait_for(timeout) == std::future_status::ready;
    }

private:
    struct state {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool stepped = false;
    };
    std::shared_ptr<state> _state;
};

// The restarts a client test puts into an expiry: the new start idle, or in its own exchange
// (a request made right after the restart, so the new start has armed its own deadline).
struct restart_case {
    const char* name;
    bool request_after_restart;
};
inline constexpr restart_case RESTART_CASES[] = {{"new start idle", false}, {"new start in its own exchange", true}};

}  // namespace corvane::test
