#pragma once
// Periodic steady timer: calls the callback with the user data one period after start, then again
// one period after each call returns, until stop. Callback and waits run on the io_context thread.
// start and stop may be called from any thread, also from inside the callback. Once stop returns no
// new call begins; the destructor also waits for a call that is running on another thread, so the
// callback never runs against a destroyed owner. An empty callback is logged at construction.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>

namespace corvane::protocol {

class repeat {
public:
    using callback = std::function<void(void*)>;

    repeat(std::int64_t period_ms, asio::io_context& io_context, callback cb, void* user_data);
    ~repeat();

    repeat(const repeat&) = delete;
    repeat& operator=(const repeat&) = delete;

    void start();
    void stop();

    bool is_running() const;

private:
    struct state;

    std::chrono::milliseconds _period;
    // Timer, running mark and generation live in a shared state: every pending wait holds a weak
    // reference to it, so a wait that completes after destruction finds it gone.
    std::shared_ptr<state> _state;

    static void arm(const std::shared_ptr<state>& st, std::uint64_t generation);
};

}  // namespace corvane::protocol
