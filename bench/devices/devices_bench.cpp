// Arm devices on one io_context thread against arm simulators on pseudo-terminals.
// - bare: blocking 13-byte position / 25-byte state round trips on a raw descriptor of the line.
// - stream/N: N ready arms each given one cursor position; the device re-sends it on every
//   state reply (the clock is held, so the command never ages), a continuous stream at the pace
//   of the line. Counters: exchanges per second per arm, their share of the bare rate and their
//   share of the bare epoll loop's rate for as many lines (share_of_one_thread_pct).
// - references: bare_threads/4 (four lines at once, a blocking thread each: what the machine's
//   pseudo-terminals give four lines with no client at all) and bare_epoll/N (one thread, an
//   epoll loop over N lines: the most one io thread can do).
// - latency: a new cursor position until the arm's state shows it (request out, reply in,
//   handler run), p50 and p99 in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <asio/post.hpp>

#include "core/log.hpp"
#include "devices/vantor3/vantor3.hpp"
#include "support/io_thread.hpp"
#include "support/bare_round_trip.hpp"
#include "support/simulator/arm_simulator.hpp"

namespace {

using namespace corvane;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

std::atomic<double> bare_rate{0.0};  // round trips per second, from the bare benchmark

void quiet_logs() {
    core::log::set_log_callback(
        [](core::log::severity, const std::string&, const std::string&, std::size_t, const std::string&, void*) {},
        nullptr);
}

bool bare_round_trip(int fd) { return test::bare_round_trip(fd, 0x2C); }

void BM_bare_pty_round_trip(benchmark::State& state) {
    quiet_logs();
    test::arm_simulator arm;
    const int fd = ::open(arm.port_name().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        state.SkipWithError("cannot open the line");
        return;
    }
    std::int64_t trips = 0;
    const auto began = clock_type::now();
    for (auto _ : state) {
        if (!bare_round_trip(fd)) {
            state.SkipWithError("round trip failed");
            break;
        }
        ++trips;
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - began).count();
    bare_rate = static_cast<double>(trips) / seconds;
    state.counters["round_trips_per_s"] = bare_rate.load();
    ::close(fd);
}
BENCHMARK(BM_bare_pty_round_trip)->MinTime(1.0)->UseRealTime();

// Exchanges per second per line while `count` lines run: `total()` sampled over the
// benchmark's 10 ms steps, after 50 ms of running.
template <typename total_t>
double rate_per_line(benchmark::State& state, std::size_t count, total_t total) {
    std::this_thread::sleep_for(50ms);
    const auto first = total();
    const auto began = clock_type::now();
    for (auto _ : state) {
        std::this_thread::sleep_for(10ms);
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - began).count();
    return static_cast<double>(total() - first) / seconds / static_cast<double>(count);
}

void report_share(benchmark::State& state, const char* name, double per_line) {
    state.counters[name] = per_line;
    if (bare_rate.load() > 0.0) {
        state.counters["share_of_bare_pct"] = 100.0 * per_line / bare_rate.load();
    }
}

std::array<std::atomic<double>, 9> one_thread_rate{};  // per line, by line count, from BM_bare_epoll

// Reference: what the machine gives N lines at once with no client at all, N threads each
// doing blocking bare round trips on a line of its own.
void BM_bare_threads(benchmark::State& state) {
    quiet_logs();
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<test::arm_simulator> sims(count);
    std::atomic<bool> run{true};
    std::atomic<std::int64_t> trips{0};
    std::vector<std::thread> threads;
    for (auto& sim : sims) {
        threads.emplace_back([&, name = sim.port_name()] {
            const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY);
            while (fd >= 0 && run && bare_round_trip(fd)) {
                ++trips;
            }
            ::close(fd);
        });
    }
    const double per_line = rate_per_line(state, count, [&] { return trips.load(); });
    run = false;
    for (auto& thread : threads) {
        thread.join();
    }
    report_share(state, "round_trips_per_s_per_line", per_line);
}
BENCHMARK(BM_bare_threads)->Arg(4)->MinTime(2.0)->UseRealTime();

// Reference: the best one thread can do for N lines, a bare epoll loop (non-blocking reads, one
// request in flight per line, the next written as soon as a reply is whole). The arm benchmarks
// report their share of it as share_of_one_thread_pct.
void BM_bare_epoll(benchmark::State& state) {
    quiet_logs();
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<test::arm_simulator> sims(count);
    const int poller = ::epoll_create1(0);
    std::vector<int> fds;
    for (std::size_t i = 0; i < count; ++i) {
        fds.push_back(::open(sims[i].port_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        epoll_event event{};
        event.events = EPOLLIN | EPOLLET;
        event.data.u64 = i;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fds.back(), &event);
    }
    std::atomic<bool> run{true};
    std::atomic<std::int64_t> trips{0};
    std::thread loop([&] {
        constexpr std::size_t REPLY = 25;
        const std::uint8_t request[13] = {0x2C};
        std::vector<std::size_t> got(count, 0);
        for (const int fd : fds) {
            (void)::write(fd, request, sizeof(request));
        }
        std::array<epoll_event, 16> events{};
        std::uint8_t reply[REPLY];
        while (run) {
            const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 100);
            for (int e = 0; e < ready; ++e) {
                const auto i = events[static_cast<std::size_t>(e)].data.u64;
                ssize_t n = 0;
                while ((n = ::read(fds[i], reply, REPLY - got[i])) > 0) {
                    got[i] += static_cast<std::size_t>(n);
                    if (got[i] == REPLY) {
                        got[i] = 0;
                        ++trips;
                        (void)::write(fds[i], request, sizeof(request));
                        break;
                    }
                }
            }
        }
    });
    const double per_line = rate_per_line(state, count, [&] { return trips.load(); });
    run = false;
    loop.join();
    for (const int fd : fds) {
        ::close(fd);
    }
    ::close(poller);
    one_thread_rate[count] = per_line;
    report_share(state, "round_trips_per_s_per_line", per_line);
}
BENCHMARK(BM_bare_epoll)->Arg(1)->Arg(4)->Arg(8)->MinTime(2.0)->UseRealTime();

// N arm simulators and N ready arms on one io_context; the clock stands still after bring-up.
struct arm_bench {
    explicit arm_bench(std::size_t count) : sims(count) {
        for (auto& sim : sims) {
            sim.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
            arms.push_back(std::make_shared<devices::vantor3>(
                devices::vantor3_kind::vantor3, sim.port_name(), false, io.io(),
                devices::vantor3_timing{[this] { return now.load(); }, 3'600'000}));
        }
    }
    ~arm_bench() { arms.clear(); }

    bool bring_up() {
        for (auto& arm : arms) {
            if (!arm->start()) {
                return false;
            }
        }
        if (!wait([&] {
                return std::all_of(arms.begin(), arms.end(),
                                   [](const auto& a) { return a->get_state(false).device_info_received; });
            })) {
            return false;
        }
        now = now.load() + 5000ms;
        std::promise<void> done;
        asio::post(io.io(), [&] {
            for (auto& arm : arms) {
                arm->on_repeat();
            }
            done.set_value();
        });
        done.get_future().wait();
        return wait([&] { return std::all_of(arms.begin(), arms.end(), [](const auto& a) { return a->is_ready(); }); });
    }

    static bool wait(const std::function<bool()>& condition) {
        const auto until = clock_type::now() + 10s;
        while (clock_type::now() < until) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    std::size_t requests() const {
        std::size_t n = 0;
        for (const auto& sim : sims) {
            n += sim.request_count();
        }
        return n;
    }

    std::atomic<clock_type::time_point> now{clock_type::time_point(std::chrono::hours(1000))};
    std::vector<test::arm_simulator> sims;
    test::io_thread io;
    std::vector<std::shared_ptr<devices::vantor3>> arms;
};

void BM_arm_command_stream(benchmark::State& state) {
    quiet_logs();
    const auto count = static_cast<std::size_t>(state.range(0));
    arm_bench bench(count);
    if (!bench.bring_up()) {
        state.SkipWithError("arms did not come up");
        return;
    }
    for (auto& arm : bench.arms) {
        arm->set_cursor_position(0.01F, 0.02F, 0.03F);
    }
    const double per_arm = rate_per_line(state, count, [&] { return bench.requests(); });
    report_share(state, "exchanges_per_s_per_arm", per_arm);
    if (one_thread_rate[count].load() > 0.0) {
        state.counters["share_of_one_thread_pct"] = 100.0 * per_arm / one_thread_rate[count].load();
    }
}
BENCHMARK(BM_arm_command_stream)->Arg(1)->Arg(4)->Arg(8)->MinTime(2.0)->UseRealTime();

void BM_command_to_state_latency(benchmark::State& state) {
    quiet_logs();
    arm_bench bench(1);
    if (!bench.bring_up()) {
        state.SkipWithError("arm did not come up");
        return;
    }
    auto& arm = *bench.arms.front();
    std::vector<double> samples;
    float x = 0.0F;
    for (auto _ : state) {
        x += 0.001F;
        const auto sent = clock_type::now();
        arm.set_cursor_position(x, 0.0F, 0.0F);
        // An arm stopped by its deadline (a starved machine) never shows it.
        while (arm.get_state(false).cursor_position.x != x && clock_type::now() - sent < 1s) {
        }
        if (arm.get_state(false).cursor_position.x != x) {
            state.SkipWithError("the arm stopped answering");
            return;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - sent).count());
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    }
}
BENCHMARK(BM_command_to_state_latency)->MinTime(1.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
