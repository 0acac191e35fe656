/*
 * Records each log message with its severity into a mutex-guarded list that tests can query. The
 * constructor registers a capture-less callback and passes itself as the context pointer. The
 * destructor installs an empty callback and does not restore an earlier one. Copying is deleted
 * because the callback holds this object's address, so a copy would leave the callback pointing at
 * the original object.
 */
#pragma once
// Collects log lines while alive (installs itself as the log sink, restores none on exit).
// Thread-safe: serial completions log from the io thread.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace corvane::test {

struct log_line {
    core::log::severity level;
    std::string message;
};

class log_capture {
public:
    log_capture() {
        // The callback ignores the middle arguments and keeps only the level and the message text.
        core::log::set_log_callback(
            [](core::log::severity level, const std::string&, const std::string&, std::size_t,
               const std::string& message, void* context) {
                auto* self = static_cast<log_capture*>(context);
                std::lock_guard lock(self->_mutex);
                self->_lines.push_back({level, message});
            },
            this);
    }
    ~log_capture() { core::log::set_log_callback({}, nullptr); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Returns a copy so callers can inspect the lines without holding the lock.
    std::vector<log_line> lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }
    // Matches the whole message exactly; count_containing matches a substring instead.
    std::size_t count(const std::string& message) const {
        std::lock_guard lock(_mutex);
        return static_cast<std::size_t>(std::count_if(_lines.begin(), _lines.end(),
                                                      [&](const log_line& l) { return l.message == message; }));
    }
    std::size_t count_containing(const std::string& part) const {
        std::lock_guard lock(_mutex);
        return static_cast<std::size_t>(std::count_if(
            _lines.begin(), _lines.end(), [&](const log_line& l) { return l.message.find(part) != std::string::npos; }));
    }
    bool has(core::log::severity level, const std::string& message) const {
        std::lock_guard lock(_mutex);
        return std::any_of(_lines.begin(), _lines.end(),
                           [&](const log_line& l) { return l.level == level && l.message == message; });
    }
    void clear() {
        std::lock_guard lock(_mutex);
        _lines.clear();
    }

private:
    // The mutex is mutable so that the const queries can still lock it.
    mutable std::mutex _mutex;
    std::vector<log_line> _lines;
};

}  // namespace corvane::test
