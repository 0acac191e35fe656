/*
 * A view of the shared link: id and remote address are copied once at construction, send passes a
 * text frame to the link, and is_connected reads its open flag under the link's mutex.
 */
#include "service/network/detail/restinio.hpp"

#include "service/network/websocket_connection.hpp"

#include <atomic>

#include "service/network/detail/websocket_link.hpp"

namespace corvane::service::network {

namespace rws = restinio::websocket::basic;

std::uint32_t next_connection_id() {
    static std::atomic<std::uint32_t> last{0};
    std::uint32_t id = last.fetch_add(1, std::memory_order_relaxed) + 1;
    // When the counter wraps, fetch_add yields 0; the loop then takes the next value, 1.
    while (id == 0) {
        id = last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    return id;
}

websocket_connection::websocket_connection(std::shared_ptr<detail::websocket_link> link)
    : _link(std::move(link)), _id(_link->id), _remote_address(_link->remote_address) {}

websocket_connection::~websocket_connection() = default;

bool websocket_connection::send(std::string_view text) {
    return _link->send_frame(rws::opcode_t::text_frame, text);
}

bool websocket_connection::is_connected() const {
    std::lock_guard lock(_link->mutex);
    return _link->open;
}

}  // namespace corvane::service::network
