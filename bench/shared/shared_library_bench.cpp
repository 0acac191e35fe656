// Times of the service's life through the C interface, without devices, averaged over the
// iterations: create, start, the first answer of each readiness probe after start, stop, destroy.
// A probe is one row of READINESS_PROBES; a session client's first snapshot joins as one more row
// once the session servers answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "corvane_service_shared.h"
#include "support/private_network.hpp"
#include "support/ws_client.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Both probes connect here after each start.
constexpr std::uint16_t EVENTS_PORT = 10020;

// Answered once a WebSocket handshake on "/" completes within 5 s.
bool events_channel_answers() {
    corvane::test::ws_client client;
    return client.connect(EVENTS_PORT, "/", 5s);
}

// Answered once a complete response head to GET /version arrives within 5 s; the body is not read.
bool version_answered() {
    corvane::test::tcp_test_connection connection;
    return connection.connect(EVENTS_PORT, 5s) &&
           connection.write("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") &&
           connection.read_until("\r\n\r\n", 5s).has_value();
}

// The counter name doubles as the skip message when its probe fails.
struct readiness_probe {
    const char* counter;
    bool (*answered)();
};

constexpr readiness_probe READINESS_PROBES[] = {
    {"events_channel_answers_ms", &events_channel_answers},
    {"version_answered_ms", &version_answered},
};

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

void service_life(benchmark::State& state) {
    double create_ms = 0;
    double start_ms = 0;
    // One running sum per table row, so a new probe needs only a new row.
    double probe_ms[std::size(READINESS_PROBES)] = {};
    double stop_ms = 0;
    double destroy_ms = 0;
    for (auto _ : state) {
        auto t = clock_type::now();
        corvane_service_handle service = corvane_service_create();
        create_ms += ms_since(t);
        // A null handle ends the benchmark with nothing to stop or destroy.
        if (service == nullptr) {
            state.SkipWithError("create failed");
            return;
        }

        t = clock_type::now();
        const bool started = corvane_service_start(service);
        start_ms += ms_since(t);
        // t is not reset between probes, so each probe's time counts from just before start: it
        // includes start itself and every earlier probe.
        for (std::size_t i = 0; started && i < std::size(READINESS_PROBES); ++i) {
            // A failed probe marks the run as errored but the loop goes on, so the service is
            // still stopped and destroyed.
            if (!READINESS_PROBES[i].answered()) {
                state.SkipWithError(READINESS_PROBES[i].counter);
            }
            probe_ms[i] += ms_since(t);
        }

        t = clock_type::now();
        corvane_service_stop(service);
        stop_ms += ms_since(t);

        t = clock_type::now();
        corvane_service_destroy(service);
        destroy_ms += ms_since(t);
        // A failed start is reported only after stop and destroy have run on the handle.
        if (!started) {
            state.SkipWithError("start failed");
            return;
        }
    }
    // Averages over the iterations, 20 as registered below.
    const auto n = static_cast<double>(state.iterations());
    state.counters["create_ms"] = create_ms / n;
    state.counters["start_ms"] = start_ms / n;
    for (std::size_t i = 0; i < std::size(READINESS_PROBES); ++i) {
        state.counters[READINESS_PROBES[i].counter] = probe_ms[i] / n;
    }
    state.counters["stop_ms"] = stop_ms / n;
    state.counters["destroy_ms"] = destroy_ms / n;
}
BENCHMARK(service_life)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // On failure the program exits with 1 before any benchmark runs.
    if (!corvane::test::enter_private_network()) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
