/*
 * Installs itself as the log callback with this as the context, so the capture-less lambda can
 * reach the instance. Entries are appended under a mutex because logging threads may call in
 * concurrently, and readers get a copy taken under the lock.
 */
#pragma once
// RAII log sink for tests: records every log call while alive, restores the printer after.

#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace corvane::test {

struct log_entry {
    core::log::severity level;
    std::string function;
    std::string message;
};

class log_capture {
public:
    log_capture() {
        core::log::set_log_callback(
            [](core::log::severity level, const std::string&, const std::string& function, std::size_t,
               const std::string& message, void* context) {
                // The context is this capture's address, valid only while it lives, which is why
                // copying is deleted below.
                auto* self = static_cast<log_capture*>(context);
                std::lock_guard lock(self->_mutex);
                self->_entries.push_back({level, function, message});
            },
            this);
    }
    // An empty callable with a null context hands logging back to the default printer, as log_test
    // shows.
    ~log_capture() { core::log::set_log_callback({}, nullptr); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<log_entry> entries() const {
        std::lock_guard lock(_mutex);
        return _entries;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : entries()) {
            out.push_back(e.message);
        }
        return out;
    }

    void clear() {
        std::lock_guard lock(_mutex);
        _entries.clear();
    }

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex _mutex;
    std::vector<log_entry> _entries;
};

}  // namespace corvane::test
