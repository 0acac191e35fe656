#pragma once
// WebSocket callbacks of a server: open, message (text or binary payload, whole message) and close.
// All three run on the worker thread of the server that owns the connection. on_close comes exactly
// once for every connection that was opened: when the peer closes, on a protocol or size violation,
// on a transport error, or when the server stops. The service must outlive the servers using it.
#include <functional>
#include <memory>
#include <string>

#include "service/network/websocket_connection.hpp"

namespace corvane::service::network {

using websocket_connection_ptr = std::shared_ptr<websocket_connection>;

struct websocket_service {
    std::function<void(const websocket_connection_ptr&)> on_open;
    std::function<void(const websocket_connection_ptr&, const std::string&)> on_message;
    std::function<void(const websocket_connection_ptr&)> on_close;
};

}  // namespace corvane::service::network
