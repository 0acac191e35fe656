// Round trips of a 200-byte text answered by a ~1500-byte text, through websocket_server and
// through a bare RESTinio WebSocket echo in the same process, with 1 and 4 clients in parallel.
// Reports p50/p99 latency (microseconds) and round trips per second.
#include "bare_restinio_echo.hpp"
#include "round_trips.hpp"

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

using namespace corvane::service::network;

const std::string REQUEST(200, 'q');
const std::string REPLY(1500, 'r');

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

using bare_echo = corvane::bench::bare_echo;

layer_echo& layer() {
    static layer_echo server;
    return server;
}
bare_echo& bare() {
    static bare_echo server(REPLY);
    return server;
}

// Both servers run before any measurement, so neither pays for the other's start-up.
[[maybe_unused]] const bool SERVERS_UP = (layer(), bare(), true);

void BM_websocket_server_round_trip(benchmark::State& state) { corvane::bench::round_trips(state, layer().port(), REQUEST); }
void BM_bare_restinio_round_trip(benchmark::State& state) { corvane::bench::round_trips(state, bare().port(), REQUEST); }

}  // namespace

BENCHMARK(BM_bare_restinio_round_trip)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_websocket_server_round_trip)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
