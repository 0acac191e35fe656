#include "service/manager/websocket_events_channel.hpp"

namespace corvane::service {

websocket_events_channel::websocket_events_channel(std::uint32_t port, network::http_service& http_service)
    : _port(port), _http_service(http_service) {}

websocket_events_channel::~websocket_events_channel() = default;

} // namespace corvane::service
