#pragma once
// Helpers of the device tests: an io_context on its own thread with a way to run a step there
// and wait for it, a settable clock, a recorder of device reports, and waiting on conditions.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>

#include "devices/device_update_listener.hpp"
#include "support/io_thread.hpp"

namespace corvane::devices::test_support {

using namespace std::chrono_literals;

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

// Runs `step` on the io_context thread and waits for it (the device's tick runs there).
inline void run_on(asio::io_context& io, const std::function<void()>& step) {
    std::promise<void> done;
    asio::post(io, [&] {
        step();
        done.set_value();
    });
    done.get_future().wait();
}

// A steady clock that moves only when told to; starts far from the epoch.
class manual_clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    time_point now() const { return time_point(std::chrono::nanoseconds(_ns.load())); }
    void advance(std::chrono::nanoseconds by) { _ns += by.count(); }
    std::function<time_point()> function() {
        return [this] { return now(); };
    }

private:
    std::atomic<std::int64_t> _ns{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

class report_recorder : public device_update_listener {
public:
    struct report {
        std::string what;  // "updated" or "stopped"
        device_type type;
        std::string id;
        std::string port;
    };

    void on_device_updated(device_type type, const std::string& id) override { add({"updated", type, id, {}}); }
    void on_device_stopped(device_type type, const std::string& id, const std::string& port) override {
        add({"stopped", type, id, port});
    }

    std::vector<report> reports() const {
        std::lock_guard lock(_mutex);
        return _reports;
    }
    std::size_t count(const std::string& what) const {
        std::lock_guard lock(_mutex);
        std::size_t n = 0;
        for (const auto& r : _reports) {
            n += r.what == what ? 1 : 0;
        }
        return n;
    }
    void clear() {
        std::lock_guard lock(_mutex);
        _reports.clear();
    }

private:
    void add(report r) {
        std::lock_guard lock(_mutex);
        _reports.push_back(std::move(r));
    }

    mutable std::mutex _mutex;
    std::vector<report> _reports;
};

}  // namespace corvane::devices::test_support
