/*
 * Both calls ignore the requested period and return true, so a caller's check of the result never
 * fails.
 */
#include "platforms/linux/timer_resolution.hpp"

namespace corvane::platform {

bool begin_timer_period(std::uint32_t /*milliseconds*/) { return true; }

bool end_timer_period(std::uint32_t /*milliseconds*/) { return true; }

}  // namespace corvane::platform
