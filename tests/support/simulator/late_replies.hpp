#pragma once
// Whether a simulator's own log shows that one of its replies may have reached the client past the
// client's exchange deadline: the simulator was not run in time on a loaded machine. The log times a
// reply from the moment the request was read whole; the request's own way there (the line, and the
// simulator's thread waking up) is not in it, so a reply within REQUEST_WAY of the deadline counts
// as late too. Header-only.

#include <chrono>
#include <cstdio>
#include <string>

namespace corvane::test {

inline constexpr std::chrono::milliseconds REQUEST_WAY{5};

struct reply_lateness {
    bool late = false;
    std::string what;  // the port and the longest gap, for a test's message
};

// sim_t: a simulator exposing port_name() and longest_reply_gap() (the arm simulator).
template <typename sim_t>
reply_lateness replies_against(const sim_t& sim, std::chrono::milliseconds deadline) {
    const auto gap = sim.longest_reply_gap();
    reply_lateness out;
    out.late = gap > deadline - REQUEST_WAY;
    char text[256];
    std::snprintf(text, sizeof(text),
                  "the line of port(%s) was dropped, and its simulator's longest reply went out %.1f ms after it "
                  "read the request (%s the %lld ms exchange deadline, less %lld ms for the request's way there)",
                  sim.port_name().c_str(), std::chrono::duration<double, std::milli>(gap).count(),
                  out.late ? "past" : "within", static_cast<long long>(deadline.count()),
                  static_cast<long long>(REQUEST_WAY.count()));
    out.what = text;
    return out;
}

}  // namespace corvane::test
