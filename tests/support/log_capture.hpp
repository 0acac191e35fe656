#pragma once
// Collects log records while alive (installs itself as the log sink, restores the fallback printer
// when destroyed). Safe to feed from any thread; wait_for blocks until a message appears.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace corvane::test {

class log_capture {
public:
    struct record {
        core::log::severity level;
        std::string function;
        std::string message;
    };

    log_capture() {
        core::log::set_log_callback(
            [](core::log::severity level, const std::string&, const std::string& function, std::size_t,
               const std::string& message, void* context) {
                static_cast<log_capture*>(context)->add({level, function, message});
            },
            this);
    }
    ~log_capture() { core::log::set_log_callback({}, nullptr); }

    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<record> records() const {
        std::lock_guard lock(_mutex);
        return _records;
    }

    std::vector<std::string> messages() const {
        std::lock_guard lock(_mutex);
        std::vector<std::string> out;
        for (const auto& r : _records) {
            out.push_back(r.message);
        }
        return out;
    }

    std::size_t count(const std::string& message) const {
        std::lock_guard lock(_mutex);
        std::size_t n = 0;
        for (const auto& r : _records) {
            n += r.message == message ? 1 : 0;
        }
        return n;
    }

    bool wait_for(const std::string& message, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] {
            for (const auto& r : _records) {
                if (r.message == message) {
                    return true;
                }
            }
            return false;
        });
    }

    void clear() {
        std::lock_guard lock(_mutex);
        _records.clear();
    }

private:
    void add(record r) {
        std::lock_guard lock(_mutex);
        _records.push_back(std::move(r));
        _changed.notify_all();
    }

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<record> _records;
};

}  // namespace corvane::test
