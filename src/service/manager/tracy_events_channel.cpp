#include "service/manager/tracy_events_channel.hpp"

namespace corvane::service {

tracy_events_channel::tracy_events_channel()
    : _subscription(events::event_bus::instance().subscribe_all([](const events::base_event& event) {
          // Formed for a profiler that is not attached: dropped here.
          static_cast<void>(format(event));
      })) {}

tracy_events_channel::~tracy_events_channel() = default;

std::string tracy_events_channel::format(const events::base_event& event) {
    return "[Event]: " + event.to_json();
}

}  // namespace corvane::service
