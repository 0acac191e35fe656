#include "service/manager/tracy_events_channel.hpp"

namespace corvane::service {

tracy_events_channel::tracy_events_channel() = default;

tracy_events_channel::~tracy_events_channel() = default;

} // namespace corvane::service
