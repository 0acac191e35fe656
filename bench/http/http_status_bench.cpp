// GET /expert/status of an engine holding 4 ready arms and 4 ready handles (simulators on
// pseudo-terminals), one request at a time on one keep-alive connection, next to a bare RESTinio
// handler that answers the same bytes. Reports requests/s, p50_us and p99_us; the interleaved run
// alternates the two, one request each, and reports their rates and ratio.
#include "service/network/detail/restinio.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "service/engine.hpp"
#include "service/network/http_service.hpp"
#include "service/network/websocket_server.hpp"
#include "support/io_thread.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;

// Untimed requests sent on a fresh connection before measuring. If any of them returns an empty
// body, the benchmark is skipped.
constexpr int WARM_UP_REQUESTS = 500;
// No Connection header, so under HTTP/1.1 the connection stays open and every get() reuses it.
const std::string REQUEST = "GET /expert/status HTTP/1.1\r\nHost: localhost\r\n\r\n";

// Bare RESTinio on one thread: every request answered with the fixed body.
struct bare_http {
    using traits = restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                      restinio::default_request_handler_t, restinio::noop_strand_t>;

    // Listens on an OS-chosen loopback port, which the post-bind hook records in bound. open_sync
    // runs before the worker thread starts io.run(). Callers read bound right after construction.
    explicit bare_http(std::string reply) : body(std::move(reply)) {
        server = std::make_unique<restinio::http_server_t<traits>>(restinio::external_io_context(io), [this](auto& s) {
            s.port(0).address("127.0.0.1").acceptor_post_bind_hook(
                [this](asio::ip::tcp::acceptor& a) { bound = a.local_endpoint().port(); });
            // Every request, whatever its path or method, gets the same JSON body.
            s.request_handler([this](restinio::request_handle_t req) {
                return req->create_response()
                    .append_header(restinio::http_field::content_type, "application/json")
                    .set_body(body)
                    .done();
            });
        });
        server->open_sync();
        worker = std::thread([this] { io.run(); });
    }
    // Closing is posted onto io, the thread that serves the server, and io is stopped after the
    // close, not before. Then run() returns on the worker thread and join can finish.
    ~bare_http() {
        asio::post(io, [this] {
            server->close_sync();
            io.stop();
        });
        worker.join();
    }

    asio::io_context io;
    std::unique_ptr<restinio::http_server_t<traits>> server;
    std::string body;
    std::uint16_t bound = 0;
    std::thread worker;
};

// One reply's body on a keep-alive connection; empty on failure.
std::string get(corvane::test::tcp_test_connection& c) {
    // Finds the header case-insensitively by lowercasing the head. 15 is the length of
    // "content-length:", and stoul skips the space after it, so "Content-Length: 812" gives 812. A
    // reply with an empty body looks the same as a failure.
    if (!c.write(REQUEST)) return {};
    const auto head = c.read_until("\r\n\r\n", 5s);
    if (!head) return {};
    std::string lower = *head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    const auto at = lower.find("content-length:");
    if (at == std::string::npos) return {};
    const auto length = std::stoul(lower.substr(at + 15));
    const auto body = c.read_exactly(length, 5s);
    return body ? *body : std::string{};
}

// An engine (not started: only its events port answers) fed 4 arms and 4 wired handles.
struct status_rig {
    // Every port is 0 except the events port. That one is found by binding a probe acceptor to
    // port 0, reading the port it got and closing it before the engine is built on it.
    status_rig() {
        config.networking.port = 0;
        config.networking.port_3_1 = 0;
        config.other.serial_enable = false;
        asio::io_context probe_io;
        asio::ip::tcp::acceptor probe(probe_io, {asio::ip::make_address("127.0.0.1"), 0});
        config.networking.events_port = probe.local_endpoint().port();
        probe.close();
        service = std::make_unique<corvane::service::engine>(config, io_thread.io());
        corvane::service::vantor3_port_map arm_ports;
        corvane::service::port_availability handle_ports;
        for (std::uint16_t i = 0; i < 4; ++i) {
            corvane::test::arm_simulator::identity who;
            // Each simulator gets its own id, so the manager sees four separate arms and four
            // separate handles.
            who.id = static_cast<std::uint16_t>(0x0A00 + i);
            who.model = 1;
            arms.push_back(std::make_unique<corvane::test::arm_simulator>(who));
            arms.back()->set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
            arm_ports[arms.back()->port_name()] = {true, corvane::devices::vantor3_kind::vantor3};
            corvane::test::handle_simulator::identity grip;
            grip.id = static_cast<std::uint16_t>(0x0300 + i);
            handles.push_back(std::make_unique<corvane::test::handle_simulator>(grip));
            handle_ports[handles.back()->port_name()] = true;
        }
        auto& devices = service->get_devices_manager();
        // Ports are handed straight to the devices manager rather than detected.
        devices.update(arm_ports, handle_ports, {});
        // Polls every 10 ms for up to 60 s. The constructor never fails; ready records whether all
        // four arms and all four handles showed up, and each benchmark checks it.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while ((devices.vantor3_ids(true).size() < 4 || devices.zelvo_grip_ids(true).size() < 4) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ready = devices.vantor3_ids(true).size() == 4 && devices.zelvo_grip_ids(true).size() == 4;
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(config.networking.events_port); }

    corvane::service::config::engine_config config;
    corvane::test::io_thread io_thread;
    std::vector<std::unique_ptr<corvane::test::arm_simulator>> arms;
    std::vector<std::unique_ptr<corvane::test::handle_simulator>> handles;
    std::unique_ptr<corvane::service::engine> service;
    bool ready = false;
};

// A function-local static, built on the first call and shared by every benchmark in the run, so
// the devices come up only once.
status_rig& rig() {
    static status_rig instance;
    return instance;
}

// Times each request on one connection in wall time. Percentiles come from index q·(n−1) of the
// sorted samples; with 1000 samples, p99 is index 989. body_bytes is the size of the last body.
void measure(benchmark::State& state, std::uint16_t port) {
    corvane::test::tcp_test_connection c;
    if (!c.connect(port)) {
        state.SkipWithError("connect failed");
        return;
    }
    for (int i = 0; i < WARM_UP_REQUESTS; ++i) {
        if (get(c).empty()) {
            state.SkipWithError("warm-up failed");
            return;
        }
    }
    std::vector<double> micros;
    micros.reserve(1 << 16);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const auto body = get(c);
        if (body.empty()) {
            state.SkipWithError("request failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        bytes = body.size();
    }
    // No samples when the run was skipped before its first timed request.
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(micros.size()));
}

// A connection to the rig's status route; false (the benchmark skipped) when the devices never
// came up or the port does not answer.
bool connect_to_rig(benchmark::State& state, corvane::test::tcp_test_connection& c) {
    if (!rig().ready) {
        state.SkipWithError("devices never became ready");
        return false;
    }
    if (!c.connect(rig().port())) {
        state.SkipWithError("connect failed");
        return false;
    }
    return true;
}

// measure opens its own connection to the rig's events port.
void http_expert_status(benchmark::State& state) {
    if (!rig().ready) {
        state.SkipWithError("devices never became ready");
        return;
    }
    measure(state, rig().port());
}

// Fetches one real status body and serves it from bare RESTinio, so both benchmarks send identical
// bytes. c only supplies that body.
void bare_restinio_same_bytes(benchmark::State& state) {
    corvane::test::tcp_test_connection c;
    if (!connect_to_rig(state, c)) {
        return;
    }
    bare_http bare(get(c));
    measure(state, bare.bound);
}

// The server layer alone: a route answering the same bytes, to tell its cost from the report's.
void server_layer_same_bytes(benchmark::State& state) {
    corvane::test::tcp_test_connection c;
    if (!connect_to_rig(state, c)) {
        return;
    }
    // The route captures body by reference. Members are destroyed in reverse order, so server goes
    // first, then routes, then body.
    const std::string body = get(c);
    corvane::service::network::http_service routes;
    routes.add_get("/expert/status", [&body](const corvane::service::network::http_request&,
                                             corvane::service::network::http_response& out) { out.body = body; });
    corvane::service::network::websocket_server server;
    server.set_host("127.0.0.1");
    server.set_port(0);
    // The server keeps a pointer to routes, which is declared before it and so outlives it.
    server.set_http_service(&routes);
    if (!server.start()) {
        state.SkipWithError("server failed to start");
        return;
    }
    measure(state, server.port());
    server.stop();
}

// The status route and the bare handler in alternation, one request each per step, so that the
// machine's drifting speed weighs on both alike. Rates are 1 / mean time per request.
void status_vs_bare_interleaved(benchmark::State& state) {
    corvane::test::tcp_test_connection status;
    corvane::test::tcp_test_connection reference;
    if (!connect_to_rig(state, status)) {
        return;
    }
    // The reference server answers with the rig's own status body.
    bare_http bare(get(status));
    if (!reference.connect(bare.bound)) {
        state.SkipWithError("connect failed");
        return;
    }
    for (int i = 0; i < WARM_UP_REQUESTS; ++i) {
        if (get(status).empty() || get(reference).empty()) {
            state.SkipWithError("warm-up failed");
            return;
        }
    }
    using clock = std::chrono::steady_clock;
    // Time spent in each side is accumulated separately. t1 splits every step, so neither
    // request's time leaks into the other's.
    clock::duration in_status{};
    clock::duration in_bare{};
    std::int64_t steps = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        const bool a = !get(status).empty();
        const auto t1 = clock::now();
        const bool b = !get(reference).empty();
        const auto t2 = clock::now();
        if (!a || !b) {
            state.SkipWithError("request failed");
            break;
        }
        in_status += t1 - t0;
        in_bare += t2 - t1;
        ++steps;
    }
    // steps stays 0 when the first step fails, and dividing by a zero duration is then avoided.
    if (steps == 0) return;
    // Rate is steps divided by total seconds, the inverse of the mean time per request: 10000
    // steps in 2 s of status time gives 5000/s.
    const double status_rate = static_cast<double>(steps) / std::chrono::duration<double>(in_status).count();
    const double bare_rate = static_cast<double>(steps) / std::chrono::duration<double>(in_bare).count();
    state.counters["status_per_s"] = status_rate;
    state.counters["bare_per_s"] = bare_rate;
    // Below 1 when the status route is slower than the bare handler.
    state.counters["ratio"] = status_rate / bare_rate;
}

}  // namespace

// Real time is used because most of each request is spent waiting on sockets and other threads.
// The interleaved run makes two requests per step and is given a longer minimum time.
BENCHMARK(http_expert_status)->UseRealTime()->MinTime(2.0);
BENCHMARK(server_layer_same_bytes)->UseRealTime()->MinTime(2.0);
BENCHMARK(bare_restinio_same_bytes)->UseRealTime()->MinTime(2.0);
BENCHMARK(status_vs_bare_interleaved)->UseRealTime()->MinTime(4.0);
BENCHMARK_MAIN();
