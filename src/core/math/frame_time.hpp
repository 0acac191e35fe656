#pragma once
// The steady clock of the system and the per-thread frame timing: each thread that calls
// update_frame_time measures the interval between its own last two calls. Thread-local, no lock.

#include <chrono>

namespace corvane::core {

using steady_clock = std::chrono::steady_clock;
using time_point = std::chrono::time_point<steady_clock, std::chrono::nanoseconds>;

// Current time of the steady (monotonic) clock, in nanosecond ticks.
time_point now();

// Seconds between the calling thread's last two update_frame_time calls (0.0 before the first).
extern thread_local double frame_delta_seconds;
// Time of the calling thread's last update_frame_time (its first use of thread-local storage before).
extern thread_local time_point frame_last_time;

// Sets frame_delta_seconds to the time since frame_last_time, then frame_last_time to now.
void update_frame_time();

}  // namespace corvane::core
