#pragma once
// Transport side of a websocket_connection: the RESTinio handles behind it, dropped when the
// connection closes so that no caller can keep a socket past its server's io_context.
// _mutex guards the handles and `open`; sends hold it while they hand a frame to RESTinio, which
// only posts to the worker thread. Fragments are touched on the worker thread only.
// Outgoing bytes not yet written to the socket are counted: a peer that lets more than
// max_send_queue_size pile up (it does not read) is closed instead of growing the queue.
#include "service/network/detail/restinio.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane::service::network::detail {

struct websocket_link {
    std::uint32_t id = 0;
    std::string remote_address;

    std::mutex mutex;
    bool open = false;
    ws_handle handle;        // keeps RESTinio delivering this connection's frames
    ws_transport transport;  // thread-safe write/kill entry of the same connection

    // Set at the upgrade, before the link is shared.
    std::size_t max_send_queue_size = 0;  // 0: no cap
    // Asks the server's worker to close this connection (policy violation: the peer does not
    // read); called at most once, under `mutex`.
    std::function<void()> request_close;

    // Bytes handed to RESTinio and not written yet; shared with the write notifications.
    std::shared_ptr<std::atomic<std::size_t>> queued_bytes = std::make_shared<std::atomic<std::size_t>>(0);
    bool send_refused = false;  // guarded by `mutex`: the queue overflowed, the close is on its way

    // Worker thread only: the input side of the socket, and a message arriving in fragments.
    std::shared_ptr<websocket_input> input;
    std::string fragments;
    bool in_fragmented_message = false;

    // Queues one final frame; false when closed or when the queue overflowed (then the connection
    // is being closed). Any thread.
    bool send_frame(restinio::websocket::basic::opcode_t opcode, std::string_view payload);

    // Drops the handles; true for the caller that closed it.
    bool detach(ws_handle& handle_out, ws_transport& transport_out) {
        std::lock_guard lock(mutex);
        if (!open) {
            return false;
        }
        open = false;
        handle_out = std::move(handle);
        transport_out = std::move(transport);
        return true;
    }
};

}  // namespace corvane::service::network::detail
