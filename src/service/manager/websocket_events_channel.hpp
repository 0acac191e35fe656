#pragma once
// Output-only WebSocket events server: every event the bus delivers goes to every connected client
// as one compact JSON text frame; whatever a client writes is answered, through the bus, with an
// invalid-io-channel event to all clients. The port also serves the shared HTTP routes.
// Being output only, it takes little input: a client message over MAX_CLIENT_MESSAGE_SIZE closes
// that client (1009), and each client's messages are echoed at most ECHOES_PER_SECOND a second
// (a burst of as many), the rest dropped, so one client cannot swamp every listener's queue.
// The owner starts it once everything the routes reach exists, and stops it before tearing those
// down; a failed start is only logged and leaves the channel inert (no bus subscription).
// Threads: open/message/close on the server's worker thread, broadcast on the main-loop thread;
// _mutex guards _channels between them. start/stop from the owner's thread.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/events/event_bus.hpp"
#include "service/network/websocket_server.hpp"
#include "service/network/websocket_service.hpp"

namespace corvane::service {

namespace network {
class http_service;
}

class websocket_events_channel {
public:
    static constexpr std::size_t MAX_CLIENT_MESSAGE_SIZE = 4096;
    static constexpr unsigned ECHOES_PER_SECOND = 4;

    // Builds the server without opening the port; `host` is for tests, all interfaces otherwise.
    websocket_events_channel(std::uint32_t port, network::http_service& http_service,
                             std::string host = network::websocket_server::ANY_HOST);
    ~websocket_events_channel();

    websocket_events_channel(const websocket_events_channel&) = delete;
    websocket_events_channel& operator=(const websocket_events_channel&) = delete;

    // Opens the port and subscribes to every event; false (logged) when the server cannot start.
    bool start();
    // Unsubscribes and closes every client; the port stops answering.
    void stop();
    // New clients and requests are refused from here on; the clients already open keep receiving
    // events until stop().
    void stop_accepting() { _server.stop_accepting(); }

    bool is_running() const { return _server.is_running(); }
    std::uint16_t port() const { return _server.port(); }
    std::size_t client_count() const;

    void add_channel(const network::websocket_connection_ptr& channel);
    void remove_channel(const network::websocket_connection_ptr& channel);
    void broadcast(const events::base_event& event);
    static void ws_onmessage(const network::websocket_connection_ptr& channel, const std::string& text);

private:
    // Token bucket of one client's echoes.
    struct echo_budget {
        double tokens = ECHOES_PER_SECOND;
        std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();
        std::uint64_t dropped = 0;
    };
    // True when the client's message may be echoed now; counts and logs (once) what is dropped.
    bool take_echo(const network::websocket_connection_ptr& channel);

    std::uint32_t _port;
    network::websocket_service _service;
    network::websocket_server _server;
    std::vector<network::websocket_connection_ptr> _channels;  // guarded by _mutex
    std::map<std::uint32_t, echo_budget> _echo_budgets;          // by connection id, guarded by _mutex
    events::subscription _subscription;
    mutable std::mutex _mutex;
};

}  // namespace corvane::service
