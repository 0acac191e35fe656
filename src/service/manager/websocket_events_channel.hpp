#pragma once
// Output-only WebSocket events server: every bus event goes to every connected client as compact JSON.
// Owned by the engine; its server runs on a worker thread of its own.
// Placeholder until the server layer lands: it keeps its arguments and does nothing else.
#include <cstdint>

namespace corvane::service::network {
class http_service;
}

namespace corvane::service {

class websocket_events_channel {
public:
    websocket_events_channel(std::uint32_t port, network::http_service& http_service);
    ~websocket_events_channel();

    websocket_events_channel(const websocket_events_channel&) = delete;
    websocket_events_channel& operator=(const websocket_events_channel&) = delete;

private:
    std::uint32_t _port;
    network::http_service& _http_service;
};

} // namespace corvane::service
