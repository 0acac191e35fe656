// Round trips of a 200-byte text answered by a ~1500-byte text, through websocket_server and
// through a bare RESTinio WebSocket echo in the same process, with 1 and 4 clients in parallel.
// Reports p50/p99 latency (microseconds) and round trips per second.
#include "service/network/detail/restinio.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "service/network/http_service.hpp"
#include "service/network/websocket_server.hpp"
#include "service/network/websocket_service.hpp"
#include "support/ws_client.hpp"

namespace {

namespace rws = restinio::websocket::basic;
using namespace corvane::service::network;

const std::string REQUEST(200, 'q');
const std::string REPLY(1500, 'r');
constexpr int WARM_UP_ROUND_TRIPS = 2000;

// The server layer under test, on its own worker thread.
struct layer_echo {
    layer_echo() {
        service.on_message = [](const websocket_connection_ptr& c, const std::string&) { c->send(REPLY); };
        server.set_host("127.0.0.1");
        server.set_port(0);
        server.set_websocket_service(&service);
        server.start();
    }
    std::uint16_t port() const { return server.port(); }

    websocket_service service;
    websocket_server server;
};

// Bare RESTinio on one thread: the same reply from its own WebSocket handler.
struct bare_echo {
    using traits = restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                      restinio::default_request_handler_t, restinio::noop_strand_t>;

    bare_echo() {
        server = std::make_unique<restinio::http_server_t<traits>>(
            restinio::external_io_context(io), [this](auto& settings) {
                settings.port(0).address("127.0.0.1").acceptor_post_bind_hook(
                    [this](asio::ip::tcp::acceptor& a) { bound = a.local_endpoint().port(); });
                settings.request_handler([this](restinio::request_handle_t req) { return upgrade(req); });
            });
        server->open_sync();
        worker = std::thread([this] { io.run(); });
    }
    ~bare_echo() {
        asio::post(io, [this] {
            server->close_sync();
            handles.clear();
            io.stop();
        });
        worker.join();
    }

    restinio::request_handling_status_t upgrade(const restinio::request_handle_t& req) {
        auto handle = rws::upgrade<traits>(*req, rws::activation_t::immediate, [this](rws::ws_handle_t wsh,
                                                                                     rws::message_handle_t m) {
            if (m->opcode() == rws::opcode_t::text_frame) {
                wsh->send_message(rws::final_frame, rws::opcode_t::text_frame, restinio::writable_item_t{REPLY});
            } else if (m->opcode() == rws::opcode_t::connection_close_frame) {
                handles.erase(wsh->connection_id());
            }
        });
        handles.emplace(handle->connection_id(), handle);
        return restinio::request_accepted();
    }
    std::uint16_t port() const { return bound; }

    asio::io_context io;
    std::unique_ptr<restinio::http_server_t<traits>> server;
    std::map<restinio::connection_id_t, rws::ws_handle_t> handles;  // worker thread only
    std::uint16_t bound = 0;
    std::thread worker;
};

layer_echo& layer() {
    static layer_echo server;
    return server;
}
bare_echo& bare() {
    static bare_echo server;
    return server;
}

void round_trips(benchmark::State& state, std::uint16_t port) {
    corvane::test::ws_client client;
    if (!client.connect(port)) {
        state.SkipWithError("connect failed");
        return;
    }
    // Untimed warm-up: the first round trips of a connection wake threads and fill caches.
    for (int i = 0; i < WARM_UP_ROUND_TRIPS; ++i) {
        if (!client.send_text(REQUEST) || !client.receive_text()) {
            state.SkipWithError("warm-up failed");
            return;
        }
    }
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (!client.send_text(REQUEST) || !client.receive_text()) {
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

// Both servers run before any measurement, so neither pays for the other's start-up.
[[maybe_unused]] const bool SERVERS_UP = (layer(), bare(), true);

void BM_websocket_server_round_trip(benchmark::State& state) { round_trips(state, layer().port()); }
void BM_bare_restinio_round_trip(benchmark::State& state) { round_trips(state, bare().port()); }

}  // namespace

BENCHMARK(BM_bare_restinio_round_trip)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_websocket_server_round_trip)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
