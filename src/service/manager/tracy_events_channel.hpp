#pragma once
// Profiler message sink: forms "[Event]: " + the event's JSON for every bus event. No profiler is
// attached to the service, so the text goes nowhere and never reaches the events clients.
// Owned by the engine; its handler runs on the main-loop thread.
#include <string>

#include "service/events/event_bus.hpp"

namespace corvane::service {

class tracy_events_channel {
public:
    tracy_events_channel();
    ~tracy_events_channel();

    tracy_events_channel(const tracy_events_channel&) = delete;
    tracy_events_channel& operator=(const tracy_events_channel&) = delete;

    // The profiler message of one event.
    static std::string format(const events::base_event& event);

private:
    events::subscription _subscription;
};

}  // namespace corvane::service
