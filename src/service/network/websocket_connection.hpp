#pragma once
// One accepted WebSocket connection. Its id is unique in the process and never 0.
// send() may be called from any thread and never waits for the peer; after the connection closed it
// does nothing and returns false. A peer that leaves more than its server's send queue cap unread
// is closed (send returns false from then on). Holding the object keeps no socket alive: the server
// drops the transport on close.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::service::network {

namespace detail {
struct websocket_link;
}

class websocket_connection {
public:
    explicit websocket_connection(std::shared_ptr<detail::websocket_link> link);
    ~websocket_connection();

    websocket_connection(const websocket_connection&) = delete;
    websocket_connection& operator=(const websocket_connection&) = delete;

    std::uint32_t id() const { return _id; }
    const std::string& remote_address() const { return _remote_address; }

    // Queues the text as one final text frame. False when the connection is closed or closing.
    bool send(std::string_view text);
    bool is_connected() const;

    detail::websocket_link& link() { return *_link; }

private:
    std::shared_ptr<detail::websocket_link> _link;
    std::uint32_t _id;
    std::string _remote_address;
};

// Next process-wide connection id, never 0.
std::uint32_t next_connection_id();

}  // namespace corvane::service::network
