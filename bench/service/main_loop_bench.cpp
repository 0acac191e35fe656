// Main loop figures, each measured over a fixed wall time with real threads.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "service/main_loop.hpp"

namespace {

using corvane::service::main_loop;
using clock_type = std::chrono::steady_clock;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// try_tick from another thread as fast as it goes: the upper bound caps the rate at 16000/s.
void flooded_tick_rate(benchmark::State& state) {
    for (auto _ : state) {
        main_loop loop;
        std::atomic<bool> flooding{true};
        const auto started = clock_type::now();
        std::thread flooder([&] {
            while (flooding.load(std::memory_order_relaxed)) {
                loop.try_tick();
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        flooding = false;
        flooder.join();
        const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
        loop.shutdown();
        state.counters["ticks_per_s"] = static_cast<double>(loop.tick_count()) / seconds;
    }
}
BENCHMARK(flooded_tick_rate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// No device traffic: only the lower-bound timer asks for ticks.
void idle_tick_rate_and_cpu(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context io;
        auto guard = asio::make_work_guard(io);
        double io_cpu = 0;
        std::thread io_thread([&] {
            io.run();
            io_cpu = thread_cpu_seconds();
        });
        main_loop loop;
        std::atomic<double> loop_cpu{0};
        loop.add_tick_callback([&] { loop_cpu.store(thread_cpu_seconds()); });
        const auto started = clock_type::now();
        loop.start(io);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        loop.stop();
        const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
        loop.shutdown();
        guard.reset();
        io.stop();
        io_thread.join();
        state.counters["ticks_per_s"] = static_cast<double>(loop.tick_count()) / seconds;
        state.counters["loop_thread_cpu_pct"] = 100.0 * loop_cpu.load() / seconds;
        state.counters["timer_thread_cpu_pct"] = 100.0 * io_cpu / seconds;
    }
}
BENCHMARK(idle_tick_rate_and_cpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from try_tick on a caller thread to the start of the tick callback on the loop thread,
// with requests spaced beyond the upper bound so each one posts a tick.
void try_tick_to_callback_latency(benchmark::State& state) {
    constexpr int SAMPLES = 3000;
    for (auto _ : state) {
        main_loop loop;
        std::atomic<std::int64_t> reached_ns{0};
        loop.add_tick_callback([&] { reached_ns.store(clock_type::now().time_since_epoch().count()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<double> latencies_us;
        latencies_us.reserve(SAMPLES);
        for (int i = 0; i < SAMPLES; ++i) {
            reached_ns = 0;
            const auto asked = clock_type::now();
            loop.try_tick();
            while (reached_ns.load() == 0) {
            }
            latencies_us.push_back(static_cast<double>(reached_ns.load() - asked.time_since_epoch().count()) / 1000.0);
            std::this_thread::sleep_for(std::chrono::microseconds(70));
        }
        loop.shutdown();
        std::sort(latencies_us.begin(), latencies_us.end());
        state.counters["p50_us"] = latencies_us[SAMPLES / 2];
        state.counters["p99_us"] = latencies_us[SAMPLES * 99 / 100];
    }
}
BENCHMARK(try_tick_to_callback_latency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
