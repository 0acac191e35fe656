// Request/response cycles per second of vantor3_client over a pseudo-terminal, driven from its
// own reply callback as the arm device drives it, next to a bare blocking round trip of the
// same sizes (13-byte force out, 25-byte cursor state back) against the same simulator.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "core/log.hpp"
#include "protocol/firmware/vantor3/vantor3_client.hpp"
#include "support/bare_round_trip.hpp"
#include "support/simulator/arm_simulator.hpp"

namespace {

using namespace corvane;

constexpr int BATCH = 1000;

// Replaces the log sink with one that drops every message, so logging stays out of the timed
// loops; both client benchmarks restore an empty callback when they finish.
void quiet_logs() {
    core::log::set_log_callback(
        [](core::log::severity, const std::string&, const std::string&, std::size_t, const std::string&, void*) {},
        nullptr);
}

// Fixes the helper's second argument, so every bare round trip in this file sends the same
// request.
bool bare_round_trip(int fd) { return test::bare_round_trip(fd, 0x2A); }

void BM_bare_pty_round_trip(benchmark::State& state) {
    test::arm_simulator arm;
    // Opens the simulator's line directly, with no client in between; O_NOCTTY keeps the
    // pseudo-terminal from becoming the process's controlling terminal.
    const int fd = ::open(arm.port_name().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        state.SkipWithError("cannot open the line");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < BATCH; ++i) {
            if (!bare_round_trip(fd)) {
                // The break leaves only the inner batch; once SkipWithError is called, the state
                // loop runs no further iterations.
                state.SkipWithError("round trip failed");
                break;
            }
        }
    }
    // Each iteration is BATCH cycles, so items_per_second reads as round trips per second.
    state.SetItemsProcessed(state.iterations() * BATCH);
    ::close(fd);
}
BENCHMARK(BM_bare_pty_round_trip)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sends the next force from inside each cursor-state reply until the batch is done.
class driver : public protocol::vantor3_protocol_listener {
public:
    // Holds a reference, so the client must outlive every reply delivered to this driver.
    explicit driver(protocol::vantor3_client& client) : _client(client) {}

    // The count is reset under the lock before the first force goes out, so the first reply cannot
    // see the previous batch's count. The wait ends when the last reply sets _done, or after 30
    // seconds, whichever comes first.
    void run_batch(int cycles = BATCH) {
        {
            std::lock_guard lock(_mutex);
            _remaining = cycles;
            _done = false;
        }
        // Sent outside the lock because the reply callback takes the same mutex on the io thread.
        _client.send_end_effector_force({0.0F, 0.0F, 0.0F});
        std::unique_lock lock(_mutex);
        // The predicate also covers a notify that arrives before this thread starts waiting.
        _finished.wait_for(lock, std::chrono::seconds(30), [&] { return _done; });
    }

    // Runs on the io thread. With run_batch(3), the first force is answered and left becomes 2, so
    // a force is sent; then left becomes 1 and another is sent; then left becomes 0, which sets
    // _done. That makes three forces and three replies.
    void on_end_effector_state_received(const protocol::vantor3_end_effector_state_payload&) override {
        int left = 0;
        {
            std::lock_guard lock(_mutex);
            left = --_remaining;
            if (left == 0) {
                _done = true;
            }
        }
        // The next force is sent only after the mutex is released, so the client is never called
        // while this lock is held.
        if (left > 0) {
            _client.send_end_effector_force({0.0F, 0.0F, 0.0F});
        } else {
            _finished.notify_all();
        }
    }

private:
    protocol::vantor3_client& _client;
    std::mutex _mutex;
    std::condition_variable _finished;
    int _remaining = 0;
    bool _done = false;
};

void BM_client_cycle(benchmark::State& state) {
    quiet_logs();
    test::arm_simulator arm;
    asio::io_context context;
    // Keeps context.run() from returning while no operation is pending.
    auto work = asio::make_work_guard(context);
    std::thread io([&] { context.run(); });
    {
        // Scoped so that the client and listener are stopped and destroyed while the io thread is
        // still running.
        protocol::vantor3_client client(arm.port_name(), 1000, context);
        auto listener = std::make_shared<driver>(client);
        client.vantor3_protocol_observable::add_listener(listener);
        if (!client.start()) {
            state.SkipWithError("client did not start");
        } else {
            for (auto _ : state) {
                listener->run_batch();
            }
            state.SetItemsProcessed(state.iterations() * BATCH);
        }
        client.stop();
    }
    // Drops the guard, stops the context, then joins the thread, in that order, so run() returns
    // and join() can complete.
    work.reset();
    context.stop();
    io.join();
    core::log::set_log_callback({}, nullptr);
}
BENCHMARK(BM_client_cycle)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both loops in the same run, alternating small batches so that the load of a shared machine
// falls on both alike; the counters give each rate and the client's share of the bare rate.
void BM_client_against_bare_interleaved(benchmark::State& state) {
    // Number of cycles each loop runs per iteration.
    constexpr int SLICE = 200;
    quiet_logs();
    test::arm_simulator bare_arm;
    // A separate simulator for each loop, so the two never share a line.
    test::arm_simulator client_arm;
    const int fd = ::open(bare_arm.port_name().c_str(), O_RDWR | O_NOCTTY);
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    std::thread io([&] { context.run(); });
    {
        protocol::vantor3_client client(client_arm.port_name(), 1000, context);
        auto listener = std::make_shared<driver>(client);
        client.vantor3_protocol_observable::add_listener(listener);
        // The check sits inside the scope so that client.stop() still runs when setup fails.
        if (fd < 0 || !client.start()) {
            state.SkipWithError("setup failed");
        } else {
            using clock = std::chrono::steady_clock;
            clock::duration bare_time{};
            clock::duration client_time{};
            for (auto _ : state) {
                const auto t0 = clock::now();
                for (int i = 0; i < SLICE; ++i) {
                    bare_round_trip(fd);
                }
                const auto t1 = clock::now();
                listener->run_batch(SLICE);
                const auto t2 = clock::now();
                bare_time += t1 - t0;
                client_time += t2 - t1;
            }
            // Example: 10 iterations give 2000 cycles each. At 0.1 s of bare time and 0.25 s of
            // client time, that is 20000/s and 8000/s, for a client_share of 0.4.
            const double cycles = static_cast<double>(state.iterations()) * SLICE;
            const double bare_rate = cycles / std::chrono::duration<double>(bare_time).count();
            const double client_rate = cycles / std::chrono::duration<double>(client_time).count();
            state.counters["bare_per_s"] = bare_rate;
            state.counters["client_per_s"] = client_rate;
            state.counters["client_share"] = client_rate / bare_rate;
        }
        client.stop();
    }
    work.reset();
    context.stop();
    io.join();
    if (fd >= 0) {
        ::close(fd);
    }
    core::log::set_log_callback({}, nullptr);
}
BENCHMARK(BM_client_against_bare_interleaved)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
