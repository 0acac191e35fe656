#pragma once
// Profiler message sink: forms "[Event]: " + the event's JSON for every bus event and drops it.
// Owned by the engine; its handler runs on the main-loop thread.
// Placeholder until the event bus subscription is wired in.

namespace corvane::service {

class tracy_events_channel {
public:
    tracy_events_channel();
    ~tracy_events_channel();

    tracy_events_channel(const tracy_events_channel&) = delete;
    tracy_events_channel& operator=(const tracy_events_channel&) = delete;
};

} // namespace corvane::service
