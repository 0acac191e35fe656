#pragma once
// One client's WebSocket round trips for a Google Benchmark state: an untimed warm-up, then one
// timed request/reply per iteration; reports p50_us, p99_us and round trips per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/ws_client.hpp"

namespace corvane::bench {

inline constexpr int WARM_UP_ROUND_TRIPS = 2000;

inline void round_trips(benchmark::State& state, std::uint16_t port, const std::string& request) {
    corvane::test::ws_client client;
    if (!client.connect(port)) {
        state.SkipWithError("connect failed");
        return;
    }
    // Untimed warm-up: the first round trips of a connection wake threads and fill caches.
    for (int i = 0; i < WARM_UP_ROUND_TRIPS; ++i) {
        if (!client.send_text(request) || !client.receive_text()) {
            state.SkipWithError("warm-up failed");
            return;
        }
    }
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (!client.send_text(request) || !client.receive_text()) {
            state.SkipWithError("round trip failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    client.close();
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    state.counters["p50_us"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
    // items_per_second: round trips per second, summed over the clients.
    state.SetItemsProcessed(static_cast<std::int64_t>(micros.size()));
}

}  // namespace corvane::bench
