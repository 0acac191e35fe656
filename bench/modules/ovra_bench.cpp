#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "service/modules/Ovra/audio_vibration.hpp"

namespace {

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct bench_arm {
    float last = 0.0F;
    bool is_spoofing() const { return false; }
    void set_cursor_force(float, float, float z) { benchmark::DoNotOptimize(last = z); }
};

using vibration = basic_audio_vibration<bench_arm>;

void bind_two_channels(vibration& v, const std::shared_ptr<bench_arm>& a, const std::shared_ptr<bench_arm>& b) {
    auto lock = v.lock();
    v.subsystems()[0].bind(a, "00A1");
    v.subsystems()[0].set_oscillator(0, oscillator_shape::sine_wave, 0.5F, 120.0F);
    v.subsystems()[0].set_oscillator(1, oscillator_shape::triangle_wave, 0.25F, 75.0F);
    v.subsystems()[1].bind(b, "00B2");
    v.subsystems()[1].set_oscillator(0, oscillator_shape::square_wave, 0.5F, 40.0F);
    v.subsystems()[1].set_oscillator(1, oscillator_shape::sine_wave, 0.25F, 200.0F);
}

// The clock thread's CPU over two seconds of real time, both channels bound and sounding.
std::atomic<double> g_clock_cpu{0.0};

void measuring_callback(playback_clock& device, std::uint32_t frames) {
    vibration::device_data_callback(device, frames);
    g_clock_cpu.store(thread_cpu_seconds());
}

// The same clock with nothing to do: the platform's cost of waking a thread every 10 ms.
void empty_callback(playback_clock&, std::uint32_t) { g_clock_cpu.store(thread_cpu_seconds()); }

void playback_clock_cpu(benchmark::State& state) {
    for (auto _ : state) {
        vibration v(nullptr, &corvane::core::now, false);
        auto a = std::make_shared<bench_arm>();
        auto b = std::make_shared<bench_arm>();
        bind_two_channels(v, a, b);
        playback_clock clock(state.range(0) != 0 ? &measuring_callback : &empty_callback, &v);
        const auto start = std::chrono::steady_clock::now();
        clock.start();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        clock.stop();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["clock_thread_cpu_pct"] = 100.0 * g_clock_cpu.load() / seconds;
        state.counters["frames_per_s"] = static_cast<double>(clock.frames_delivered()) / seconds;
    }
}
BENCHMARK(playback_clock_cpu)->ArgName("channels_filled")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One main-loop tick of the module at the fastest rate (62.5 us), both channels bound, with the
// clock's fill of 160 frames every 160 ticks, as the clock thread would.
void ovra_step_at_16000_ticks(benchmark::State& state) {
    vibration v(nullptr, &corvane::core::now, false);
    auto a = std::make_shared<bench_arm>();
    auto b = std::make_shared<bench_arm>();
    bind_two_channels(v, a, b);
    std::uint32_t tick = 0;
    const double cpu_before = thread_cpu_seconds();
    for (auto _ : state) {
        if (tick++ % 160 == 0) {
            vibration::device_data_callback(v.playback_device(), 160);
        }
        v.update(62.5e-6);
    }
    // Share of one core that 16000 such ticks a second take.
    const double cpu_per_tick = (thread_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    state.counters["cpu_pct_at_16000_per_s"] = cpu_per_tick * 16000.0 * 100.0;
}
BENCHMARK(ovra_step_at_16000_ticks)->Unit(benchmark::kNanosecond);

// The clock's work for one period: both channels filled with 160 frames.
void fill_one_period(benchmark::State& state) {
    vibration v(nullptr, &corvane::core::now, false);
    auto a = std::make_shared<bench_arm>();
    auto b = std::make_shared<bench_arm>();
    bind_two_channels(v, a, b);
    for (auto _ : state) {
        vibration::device_data_callback(v.playback_device(), 160);
    }
}
BENCHMARK(fill_one_period)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
