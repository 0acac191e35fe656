#pragma once
// System timer resolution requests. Windows raises its scheduler tick for the process while a
// request is held; Linux timers are already fine-grained, so both calls succeed and do nothing.
// Calls pair up: each begin_timer_period is matched by one end_timer_period with the same value.

#include <cstdint>

namespace corvane::platform {

bool begin_timer_period(std::uint32_t milliseconds);
bool end_timer_period(std::uint32_t milliseconds);

}  // namespace corvane::platform
