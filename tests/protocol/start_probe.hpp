#pragma once
// Probes for tests of steps that must run under a client's start mutex: whether another
// thread could take the mutex right now (never waits), and a stop()+start() as a client
// makes it.

#include <future>
#include <mutex>

#include "protocol/start_generation.hpp"

namespace corvane::protocol::test {

inline bool free_elsewhere(std::mutex& mutex) {
    return std::async(std::launch::async, [&mutex] {
        if (!mutex.try_lock()) {
            return false;
        }
        mutex.unlock();
        return true;
    }).get();
}

inline void restart(start_generation& starts, std::mutex& mutex) {
    std::lock_guard lock(mutex);
    starts.end();
    starts.begin();
}

}  // namespace corvane::protocol::test
