#pragma once
// TCP stream socket for RESTinio that can guard WebSocket input: once enable_frame_guard() is
// called (at the upgrade), every read runs through a websocket_frame_guard and a frame or message
// over the cap fails the read with asio::error::message_size before RESTinio sees its header, so
// nothing is allocated for it and the connection closes; just before, `on_oversize` may queue a
// close frame. The guard is shared with the server, which closes a message left unfinished.
// Used only on its server's worker thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <asio.hpp>

#include "core/log.hpp"
#include "service/network/detail/websocket_frame_guard.hpp"

namespace corvane::service::network::detail {

class guarded_socket {
public:
    using executor_type = asio::ip::tcp::socket::executor_type;
    using lowest_layer_type = asio::ip::tcp::socket::lowest_layer_type;

    explicit guarded_socket(asio::io_context& io_context) : _socket(io_context) {}
    guarded_socket(guarded_socket&&) = default;
    guarded_socket& operator=(guarded_socket&&) = default;

    std::shared_ptr<websocket_frame_guard> enable_frame_guard(std::uint64_t max_message_size,
                                                              std::function<void()> on_oversize = {}) {
        _guard = std::make_shared<websocket_frame_guard>(max_message_size);
        _on_oversize = std::make_shared<std::function<void()>>(std::move(on_oversize));
        return _guard;
    }

    lowest_layer_type& lowest_layer() { return _socket.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return _socket.lowest_layer(); }
    executor_type get_executor() { return _socket.get_executor(); }
    auto remote_endpoint() const { return _socket.remote_endpoint(); }
    bool is_open() const { return _socket.is_open(); }

    template <typename... Args>
    auto cancel(Args&&... args) {
        return _socket.cancel(std::forward<Args>(args)...);
    }
    template <typename... Args>
    auto shutdown(Args&&... args) {
        return _socket.shutdown(std::forward<Args>(args)...);
    }
    template <typename... Args>
    auto close(Args&&... args) {
        return _socket.close(std::forward<Args>(args)...);
    }
    template <typename... Args>
    auto async_write_some(Args&&... args) {
        return _socket.async_write_some(std::forward<Args>(args)...);
    }

    template <typename Buffers, typename Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        if (!_guard) {
            _socket.async_read_some(buffers, std::forward<Handler>(handler));
            return;
        }
        auto executor = asio::get_associated_executor(handler, _socket.get_executor());
        // The guard lives as long as the socket, which the handler's owner keeps alive.
        _socket.async_read_some(
            buffers, asio::bind_executor(executor, [guard = _guard.get(), on_oversize = _on_oversize, buffers,
                                                    inner = std::forward<Handler>(handler)](
                                                       const asio::error_code& ec, std::size_t size) mutable {
                if (!ec && !feed(*guard, buffers, size)) {
                    LOG_WARNING("websocket message larger than {} bytes: closing the connection",
                                guard->max_message_size());
                    if (*on_oversize) {
                        (*on_oversize)();
                    }
                    inner(asio::error_code(asio::error::message_size), std::size_t{0});
                    return;
                }
                inner(ec, size);
            }));
    }

private:
    template <typename Buffers>
    static bool feed(websocket_frame_guard& guard, const Buffers& buffers, std::size_t size) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = asio::buffer_sequence_begin(buffers); size > 0 && it != asio::buffer_sequence_end(buffers);
             ++it) {
            const asio::const_buffer buffer(*it);
            const std::size_t take = std::min(size, buffer.size());
            if (!guard.feed(static_cast<const std::uint8_t*>(buffer.data()), take, now)) {
                return false;
            }
            size -= take;
        }
        return true;
    }

    asio::ip::tcp::socket _socket;
    std::shared_ptr<websocket_frame_guard> _guard;
    std::shared_ptr<std::function<void()>> _on_oversize;
};

}  // namespace corvane::service::network::detail
