#pragma once
// start_generation: the started flag and the start generation of a serial client. The owner
// names the mutex under which start and stop move them on (begin/end are called with it
// held); reads are lock-free. if_current runs a step under that mutex only while a generation
// is the current one, so no stop()+start() on another thread slips between test and step: a
// completion of an earlier start never reads a reopened line or ends the new exchange. It
// also notes the start that last armed the owner's deadline, so an expiry of an earlier start
// leaves a restarted client alone. Header-only; any thread. The mutex must outlive this object.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>

#include <asio/error.hpp>

namespace corvane::protocol {

class start_generation {
public:
    explicit start_generation(std::mutex& mutex) : _mutex(mutex) {}

    start_generation(const start_generation&) = delete;
    start_generation& operator=(const start_generation&) = delete;

    bool is_started() const { return _started.load(); }
    std::uint64_t current() const { return _generation.load(); }
    bool is_current(std::uint64_t generation) const { return _started.load() && _generation.load() == generation; }

    // A completion with nothing to do: aborted by our own close, or of another start.
    bool is_late(const std::error_code& error, std::uint64_t generation) const {
        return error == asio::error::operation_aborted || !is_current(generation);
    }

    // With the mutex held: a new start; its generation.
    std::uint64_t begin() {
        const std::uint64_t generation = ++_generation;
        _started = true;
        return generation;
    }

    // With the mutex held: ends the running start. True only for the call that ended it.
    bool end() {
        if (!_started.load()) {
            return false;
        }
        _started = false;
        ++_generation;
        return true;
    }

    // With the mutex held: the owner's deadline is being armed for the current start.
    void note_deadline_armed() { _deadline_generation = _generation.load(); }
    // With the mutex held: the start that last armed the deadline is still the running one.
    bool deadline_is_current() const { return is_current(_deadline_generation); }

    // Runs step() under the mutex while `generation` is current; false (step not run) otherwise.
    template <typename step_t>
    bool if_current(std::uint64_t generation, step_t&& step) {
        std::lock_guard lock(_mutex);
        if (!is_current(generation)) {
            return false;
        }
        step();
        return true;
    }

private:
    std::mutex& _mutex;
    std::atomic<bool> _started{false};
    std::atomic<std::uint64_t> _generation{0};
    std::uint64_t _deadline_generation = 0;  // guarded by the mutex
};

}  // namespace corvane::protocol
