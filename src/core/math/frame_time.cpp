#include "core/math/frame_time.hpp"

namespace corvane::core {

thread_local double frame_delta_seconds = 0.0;
thread_local time_point frame_last_time = now();

time_point now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(steady_clock::now()); }

void update_frame_time() {
    // Read the last time first: the first use on a thread initialises it, and it must not be
    // later than the current time taken below.
    const time_point last = frame_last_time;
    const time_point current = now();
    frame_delta_seconds = static_cast<double>((current - last).count()) / 1e9;
    frame_last_time = current;
}

}  // namespace corvane::core
