#pragma once
// Writes one byte that starts no message on a simulator's line, again and again, until it is
// destroyed, so the line never goes quiet; it keeps the longest pause it had between two writes,
// since a loaded machine may hold its thread back long enough for the line to go quiet after all.
// Header-only; one thread of its own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "support/simulator/serial_simulator.hpp"

namespace corvane::test {

class line_babbler {
public:
    line_babbler(scripted_simulator& sim, std::uint8_t byte)
        : _thread([this, &sim, byte] {
              auto last = std::chrono::steady_clock::now();
              while (!_over) {
                  sim.send_unsolicited({byte});
                  const auto now = std::chrono::steady_clock::now();
                  {
                      std::lock_guard lock(_mutex);
                      _longest_pause = std::max(_longest_pause, now - last);
                  }
                  last = now;
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
          }) {}
    ~line_babbler() {
        _over = true;
        _thread.join();
    }
    line_babbler(const line_babbler&) = delete;
    line_babbler& operator=(const line_babbler&) = delete;

    std::chrono::steady_clock::duration longest_pause() const {
        std::lock_guard lock(_mutex);
        return _longest_pause;
    }

private:
    std::atomic<bool> _over{false};
    mutable std::mutex _mutex;
    std::chrono::steady_clock::duration _longest_pause{};
    std::thread _thread;
};

}  // namespace corvane::test
