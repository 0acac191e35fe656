#include "service/network/detail/restinio.hpp"

#include "service/network/detail/websocket_link.hpp"

#include "core/log.hpp"

namespace corvane::service::network::detail {

namespace rws = restinio::websocket::basic;

bool websocket_link::send_frame(rws::opcode_t opcode, std::string_view payload) {
    std::lock_guard lock(mutex);
    if (!open || !transport || send_refused) {
        return false;
    }
    const std::size_t queued = queued_bytes->load();
    if (max_send_queue_size != 0 && queued != 0 && queued + payload.size() > max_send_queue_size) {
        // The peer does not read: drop it rather than queue without bound or hold up other clients.
        send_refused = true;
        LOG_WARNING("[client #{}] {} bytes not taken by the peer: closing the connection", id, queued);
        if (request_close) {
            request_close();
        }
        return false;
    }
    try {
        restinio::writable_items_container_t items;
        items.reserve(2);
        items.emplace_back(rws::impl::write_message_details(rws::final_frame, opcode, payload.size()));
        items.emplace_back(std::string(payload));
        restinio::write_group_t group{std::move(items)};
        queued_bytes->fetch_add(payload.size());
        // Runs once the frame is written, or with an error when it never will be.
        group.after_write_notificator(
            [counter = queued_bytes, size = payload.size()](const asio::error_code&) { counter->fetch_sub(size); });
        transport->write_data(std::move(group), false);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("[client #{}] send failed: {}", id, e.what());
        return false;
    }
}

}  // namespace corvane::service::network::detail
