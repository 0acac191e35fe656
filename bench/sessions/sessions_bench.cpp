// A schema 3.1 session server with one simulated arm behind a real devices manager, in process.
// BM_session_round_trip: a force batch in, a streaming snapshot out (1 and 4 clients).
// BM_bare_restinio_round_trip: the same request bytes answered with a reply of the snapshot's size.
// BM_force_to_pty: from a client's force batch to the force bytes read on the arm's pty.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "service_network/bare_restinio_echo.hpp"
#include "service_network/round_trips.hpp"
#include "service/context.hpp"
#include "service/manager/devices_manager.hpp"
#include "service/manager/sessions_manager.hpp"
#include "service/network/http_service.hpp"
#include "support/io_thread.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace corvane;
using namespace std::chrono_literals;

// Sent unchanged by all three benchmarks: one vantor3 entry carrying a single set_cursor_force
// command.
const std::string FORCE_BATCH =
    R"({"vantor3":[{"device_id":"1234","commands":{"set_cursor_force":{"values":{"x":0.1,"y":0.0,"z":-0.1}}}}]})";

// Members are built in declaration order, so the arm and the io thread exist before
// devices_manager uses io.io(), and everything the sessions_manager is given exists before it;
// destruction runs in reverse, the manager first.
struct session_service {
    session_service() {
        arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});  // an identity reading keeps an arm unready
        core::log::set_log_callback([](auto, auto&, auto&, auto, auto&, void*) {}, nullptr);
        service::vantor3_port_map ports{{arm.port_name(), service::vantor3_port{true, devices::vantor3_kind::vantor3}}};
        devices.update(ports, {}, {});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Polls every 5 ms for up to 10 s until a vantor3 id is listed; on timeout setup goes on
        // and the benchmarks run without a listed arm.
        while (devices.vantor3_ids(true).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        manager.start();
        // One round trip tells the snapshot's size for the bare echo.
        test::ws_client client;
        client.connect(manager.bound_port());
        // The first message after connecting is dropped, as BM_force_to_pty also does, so the next
        // read is the reply to the batch.
        client.receive_text();
        client.send_text(FORCE_BATCH);
        // With no reply, the size falls back to 1500 characters, so the bare echo still starts.
        snapshot_size = client.receive_text().value_or(std::string(1500, 'r')).size();
        client.close();
    }

    test::arm_simulator arm;
    test::io_thread io;
    service::config::engine_config config;
    service::context context{config.other, config.extensions};
    service::network::http_service http;
    service::devices_manager devices{config.devices, io.io()};
    service::sessions_manager manager{0, 1, http, context, devices, "127.0.0.1"};
    std::size_t snapshot_size = 0;
};

// A function-local static with thread-safe initialization, built once and shared by every
// benchmark and thread.
session_service& sessions() {
    static session_service s;
    return s;
}
bench::bare_echo& bare() {
    // Calls sessions() first, so its reply has exactly the measured snapshot size and both round
    // trip benchmarks move the same bytes.
    static bench::bare_echo server(std::string(sessions().snapshot_size, 'r'));
    return server;
}

// Brings both servers up during static initialization, before BENCHMARK_MAIN runs, so their setup
// never falls inside a timed loop.
[[maybe_unused]] const bool SERVERS_UP = (sessions(), bare(), true);

void BM_session_round_trip(benchmark::State& state) {
    bench::round_trips(state, sessions().manager.bound_port(), FORCE_BATCH);
    state.counters["reply_bytes"] = static_cast<double>(sessions().snapshot_size);
}

void BM_bare_restinio_round_trip(benchmark::State& state) {
    bench::round_trips(state, bare().port(), FORCE_BATCH);
}

void BM_force_to_pty(benchmark::State& state) {
    auto& s = sessions();
    test::ws_client client;
    if (!client.connect(s.manager.bound_port()) || !client.receive_text()) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        // Lets the arm settle before each timing, so the request count read next is not still
        // moving from the previous iteration.
        s.arm.wait_idle(1s);
        const auto count = s.arm.request_count();
        const auto begin = std::chrono::steady_clock::now();
        client.send_text(FORCE_BATCH);
        // Done when the arm's request count rises by one within 2 s; otherwise the run is marked
        // failed and the loop ends.
        if (!s.arm.wait_for_requests(count + 1, 2s)) {
            state.SkipWithError("no force reached the arm");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        // The reply is read after the timing stops, so the measured span ends at the pty and no
        // snapshot is left unread for the next send.
        client.receive_text();
    }
    client.close();
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    // Index floor(q·(n−1)) of the sorted samples: with 200 samples p99 is index floor(0.99·199) =
    // 197; micros is non-empty here.
    const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

}  // namespace

// Wall time, since the work runs on server threads; at least 2 s per run.
BENCHMARK(BM_bare_restinio_round_trip)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_session_round_trip)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_force_to_pty)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
