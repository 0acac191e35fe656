#pragma once
// Helpers shared by the handle client tests: an io_context on its own thread (which a test may
// hold), an event recorder that waits on a condition variable, and log helpers.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "core/device_client_listener.hpp"
#include "support/hold_io_thread.hpp"
#include "support/log_capture.hpp"

namespace corvane::test {

using namespace std::chrono_literals;

class io_thread {
public:
    io_thread() : _work(asio::make_work_guard(io)), _thread([this] { io.run(); }) {}
    ~io_thread() { stop(); }
    void stop() {
        _work.reset();
        io.stop();
        if (_thread.joinable()) {
            _thread.join();
        }
    }
    // Blocks the io_context thread until the returned promise is set, so completions queue up.
    std::promise<void> hold() { return test::hold_io_thread(io); }

    asio::io_context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> _work;
    std::thread _thread;
};

// Ordered names of what happened, with waits.
class event_log {
public:
    void add(std::string event) {
        {
            std::lock_guard lock(_mutex);
            _events.push_back(std::move(event));
        }
        _changed.notify_all();
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(_mutex);
        return _events;
    }
    std::size_t count(const std::string& event) const {
        std::lock_guard lock(_mutex);
        return static_cast<std::size_t>(std::count(_events.begin(), _events.end(), event));
    }
    bool wait_for(const std::string& event, std::size_t times = 1, std::chrono::milliseconds timeout = 5s) const {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count(_events.begin(), _events.end(), event)) >= times;
        });
    }
    void clear() {
        std::lock_guard lock(_mutex);
        _events.clear();
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _events;
};

// Names every device-client notice in an event log; client test listeners derive from it.
class client_notice_recorder : public protocol::device_client_listener {
public:
    void on_started() override { events.add("started"); }
    void on_stopped() override { events.add("stopped"); }
    void on_deadline() override { events.add("deadline"); }
    void on_message_received() override { events.add("received"); }
    void on_message_sent() override { events.add("sent"); }

    event_log events;
};

inline std::size_t count_containing(const log_capture& log, const std::string& part) {
    const auto messages = log.messages();
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.find(part) != std::string::npos;
    }));
}

inline bool has_line(const log_capture& log, core::log::severity level, const std::string& message) {
    const auto records = log.records();
    return std::any_of(records.begin(), records.end(),
                       [&](const auto& r) { return r.level == level && r.message == message; });
}

// Polls a condition that has no event of its own (bounded).
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

}  // namespace corvane::test
