#pragma once
// Transport side of a websocket_connection: the RESTinio handles behind it, dropped when the
// connection closes so that no caller can keep a socket past its server's io_context.
// _mutex guards the handles and `open`; sends hold it while they hand a frame to RESTinio, which
// only posts to the worker thread. Fragments are touched on the worker thread only.
#include "service/network/detail/restinio.hpp"

#include <cstdint>
#include <mutex>
#include <string>

namespace corvane::service::network::detail {

struct websocket_link {
    std::uint32_t id = 0;
    std::string remote_address;

    std::mutex mutex;
    bool open = false;
    ws_handle handle;        // keeps RESTinio delivering this connection's frames
    ws_transport transport;  // thread-safe write/kill entry of the same connection

    // Worker thread only: a message arriving in fragments.
    std::string fragments;
    bool in_fragmented_message = false;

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
