#pragma once
// Collects the log records made while it is alive, from any thread; wait_for blocks until a message
// appears. A capture never touches the log slot: the test binary's one sink is installed before main
// and hands each record, under a lock, to every live capture (to the fallback printer's streams
// when none is alive), so captures come and go while other threads log. A test that installs a
// sink of its own puts this one back (log_sink_restorer) once its threads are gone.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace corvane::test {

class log_capture;

namespace detail {

// The live captures, fed by the binary's sink. Never destroyed: threads may log until exit.
class log_capture_hub {
public:
    static log_capture_hub& instance() {
        static auto* hub = new log_capture_hub;
        return *hub;
    }

    void attach(log_capture* capture) {
        std::lock_guard lock(_mutex);
        _live.push_back(capture);
    }
    void detach(log_capture* capture) {
        std::lock_guard lock(_mutex);
        std::erase(_live, capture);
    }

    static void forward(core::log::severity level, const std::string& file, const std::string& function,
                        std::size_t line, const std::string& message, void*);

private:
    std::mutex _mutex;
    std::vector<log_capture*> _live;  // guarded by _mutex
};

}  // namespace detail

class log_capture {
public:
    struct record {
        core::log::severity level;
        std::string function;
        std::string message;
    };

    log_capture() { detail::log_capture_hub::instance().attach(this); }
    // Once this returns, no thread is inside add.
    ~log_capture() { detail::log_capture_hub::instance().detach(this); }

    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Makes the binary's sink the log slot's again; only while no other thread logs.
    static void install_sink() { core::log::set_log_callback(&detail::log_capture_hub::forward, nullptr); }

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

    std::size_t count_containing(const std::string& fragment) const {
        std::lock_guard lock(_mutex);
        std::size_t n = 0;
        for (const auto& r : _records) {
            n += r.message.find(fragment) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    bool wait_for_containing(const std::string& fragment,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] {
            for (const auto& r : _records) {
                if (r.message.find(fragment) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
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
    friend class detail::log_capture_hub;

    void add(record r) {
        std::lock_guard lock(_mutex);
        _records.push_back(std::move(r));
        _changed.notify_all();
    }

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<record> _records;
};

inline void detail::log_capture_hub::forward(core::log::severity level, const std::string& file,
                                             const std::string& function, std::size_t line,
                                             const std::string& message, void*) {
    auto& hub = instance();
    std::lock_guard lock(hub._mutex);
    if (hub._live.empty()) {
        const int value = static_cast<int>(level);
        (value >= 0 && value <= 2 ? std::cout : std::cerr)
            << core::log::format_fallback_line(level, file, function, line, message);
        return;
    }
    for (auto* capture : hub._live) {
        capture->add({level, function, message});
    }
}

// For a test that installs a sink of its own: puts the binary's sink back when the test's scope ends.
struct log_sink_restorer {
    log_sink_restorer() = default;
    log_sink_restorer(const log_sink_restorer&) = delete;
    log_sink_restorer& operator=(const log_sink_restorer&) = delete;
    ~log_sink_restorer() { log_capture::install_sink(); }
};

namespace detail {
// Before main, so before any thread logs.
inline const bool log_capture_sink_installed = (log_capture::install_sink(), true);
}  // namespace detail

}  // namespace corvane::test
