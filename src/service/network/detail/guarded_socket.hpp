#pragma once
// TCP stream socket for RESTinio, with two jobs of its own.
// HTTP: each read is handed to RESTinio's parser inside a parsing_read_scope. When RESTinio closes
// the socket there, its parser gave up on the request (unparsable, or over a limit): the socket
// then answers the request with the matching status, Connection: close and the CORS header, and
// ends the connection lingering (lingering_close.hpp). While an earlier reply is still being
// written the connection closes without an answer, which could cut into that reply.
// HTTP reads are bounded so that RESTinio never parses more requests than it can keep replies
// for: a read waits while a reply is being written (back-pressure), and brings at most
// MAX_HTTP_READ bytes, too few to hold PIPELINE_DEPTH requests.
// WebSocket, once enable_websocket_input() is called at the upgrade: every read runs through the
// connection's frame guard, and a frame or message over the cap is reported (on_oversize) before
// RESTinio sees its header, so nothing is allocated for it. Once the connection's closing
// handshake has started, reads are no longer handed to RESTinio: the socket reads and drops the
// input, watching for the peer's close frame, and fails RESTinio's read once the handshake is over.
// Used only on its server's worker thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <asio.hpp>

#include "core/log.hpp"
#include "service/network/detail/closing_handshake.hpp"
#include "service/network/detail/request_failure.hpp"
#include "service/network/detail/websocket_frame_guard.hpp"

namespace corvane::service::network::detail {

// Shortest request the parser completes: "GET /\n\n" (HTTP/0.9).
inline constexpr std::size_t MIN_REQUEST_SIZE = 7;
// Requests of one connection handled ahead of their replies at most.
inline constexpr std::size_t PIPELINE_DEPTH = 64;
// Bytes of one HTTP read: with the end of a request begun before, fewer than PIPELINE_DEPTH requests.
inline constexpr std::size_t MAX_HTTP_READ = (PIPELINE_DEPTH - 1) * MIN_REQUEST_SIZE;

// Input side of one WebSocket connection, shared by its socket and its link.
struct websocket_input {
    explicit websocket_input(std::uint64_t max_message_size) : guard(max_message_size) {}

    websocket_frame_guard guard;
    // Runs when a frame or message over the cap comes; expected to start the closing handshake.
    std::function<void()> on_oversize;
    closing_handshake closing;
};

class guarded_socket {
public:
    using executor_type = asio::ip::tcp::socket::executor_type;
    using lowest_layer_type = asio::ip::tcp::socket::lowest_layer_type;

    explicit guarded_socket(asio::io_context& io_context) : _socket(io_context) {}
    // A moved socket starts with no write of its own in flight.
    // Sockets move before their connection reads (accept) or between reads (upgrade), never with
    // a read held.
    guarded_socket(guarded_socket&& other) noexcept
        : _socket(std::move(other._socket)), _input(std::move(other._input)) {}
    guarded_socket& operator=(guarded_socket&& other) noexcept {
        _socket = std::move(other._socket);
        _input = std::move(other._input);
        _writes_in_flight = 0;
        return *this;
    }

    void enable_websocket_input(std::shared_ptr<websocket_input> input) { _input = std::move(input); }

    lowest_layer_type& lowest_layer() { return _socket.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return _socket.lowest_layer(); }
    executor_type get_executor() { return _socket.get_executor(); }
    auto remote_endpoint() const { return _socket.remote_endpoint(); }
    bool is_open() const { return _socket.is_open(); }

    template <typename... Args>
    auto cancel(Args&&... args) {
        abort_held_read();
        return _socket.cancel(std::forward<Args>(args)...);
    }
    void shutdown(asio::socket_base::shutdown_type what, asio::error_code& ec) {
        if (!_input && _writes_in_flight == 0 && parsing_read_scope::parsing(this)) {
            answer_refused_request();
            ec = {};
            return;
        }
        _socket.shutdown(what, ec);
    }
    template <typename... Args>
    auto close(Args&&... args) {
        abort_held_read();
        return _socket.close(std::forward<Args>(args)...);
    }

    template <typename Buffers, typename Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (_input) {
            _socket.async_write_some(buffers, std::forward<Handler>(handler));
            return;
        }
        ++_writes_in_flight;
        auto executor = asio::get_associated_executor(handler, _socket.get_executor());
        // The handler keeps the socket's owner, and so this socket, alive.
        _socket.async_write_some(buffers, asio::bind_executor(executor, [this, inner = std::forward<Handler>(handler)](
                                                                            const asio::error_code& ec, std::size_t size) mutable {
            --_writes_in_flight;
            inner(ec, size);
            // RESTinio has started the next reply's write by now, if it has one.
            if (_writes_in_flight == 0 && _read_held) {
                _read_gate->cancel();
            }
        }));
    }

    template <typename Buffers, typename Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        auto executor = asio::get_associated_executor(handler, _socket.get_executor());
        if (!_input) {
            const auto room = asio::buffer(asio::mutable_buffer(*asio::buffer_sequence_begin(buffers)), MAX_HTTP_READ);
            if (_writes_in_flight == 0) {
                read_http(room, std::forward<Handler>(handler));
            } else {
                hold_read(room, std::forward<Handler>(handler));
            }
            return;
        }
        // The input and the socket live as long as the socket's owner, which the handler keeps alive.
        _socket.async_read_some(
            buffers, asio::bind_executor(executor, [input = _input, socket = &_socket, buffers,
                                                    inner = std::forward<Handler>(handler)](const asio::error_code& ec,
                                                                                            std::size_t size) mutable {
                if (!input->closing.started()) {
                    if (ec || feed(input->guard, buffers, size)) {
                        inner(ec, size);
                        return;
                    }
                    LOG_WARNING("websocket message larger than {} bytes: closing the connection",
                                input->guard.max_message_size());
                    if (input->on_oversize) {
                        input->on_oversize();
                    }
                    if (!input->closing.started()) {
                        inner(asio::error_code(asio::error::message_size), std::size_t{0});
                        return;
                    }
                } else if (!ec) {
                    feed(input->guard, buffers, size);
                }
                discard_input(std::move(input), *socket, ec, std::move(inner));
            }));
    }

private:
    template <typename Handler>
    void read_http(asio::mutable_buffer room, Handler handler) {
        auto executor = asio::get_associated_executor(handler, _socket.get_executor());
        // `this` only names the socket for the scope; the upgrade may move it meanwhile.
        _socket.async_read_some(room, asio::bind_executor(executor, [this, inner = std::move(handler)](
                                                                        const asio::error_code& ec, std::size_t size) mutable {
            if (ec) {
                inner(ec, size);
                return;
            }
            const parsing_read_scope scope(this);
            inner(ec, size);
        }));
    }

    // Keeps RESTinio's read waiting until the last reply in flight is written (the gate's wait is
    // cancelled then), or until the socket is cancelled or closed, which aborts it.
    template <typename Handler>
    void hold_read(asio::mutable_buffer room, Handler handler) {
        if (!_read_gate) {
            _read_gate = std::make_unique<asio::steady_timer>(_socket.get_executor());
        }
        _read_held = true;
        _read_gate->expires_at(asio::steady_timer::time_point::max());
        auto executor = asio::get_associated_executor(handler, _socket.get_executor());
        // The handler keeps the socket's owner, and so this socket, alive; no upgrade moves a
        // socket while its connection reads.
        _read_gate->async_wait(asio::bind_executor(executor, [this, room, inner = std::move(handler)](
                                                                 const asio::error_code&) mutable {
            const bool aborted = _read_aborted || !_socket.is_open();
            _read_held = false;
            _read_aborted = false;
            if (aborted) {
                inner(asio::error_code(asio::error::operation_aborted), std::size_t{0});
                return;
            }
            read_http(room, std::move(inner));
        }));
    }

    void abort_held_read() {
        if (_read_held) {
            _read_aborted = true;
            _read_gate->cancel();
        }
    }

    // While the connection closes: drops what the peer sends, watching for its close frame, and
    // fails RESTinio's pending read (`inner`) once the handshake is over.
    template <typename Handler>
    static void discard_input(std::shared_ptr<websocket_input> input, asio::ip::tcp::socket& socket,
                              const asio::error_code& ec, Handler inner) {
        auto& closing = input->closing;
        if (ec) {
            closing.finish();
        } else if (input->guard.close_received()) {
            closing.peer_closed();
        }
        if (closing.finished()) {
            inner(ec ? ec : asio::error_code(asio::error::eof), std::size_t{0});
            return;
        }
        auto executor = asio::get_associated_executor(inner, socket.get_executor());
        const auto room = closing.discard_room();
        socket.async_read_some(room, asio::bind_executor(executor, [input = std::move(input), &socket, room,
                                                                    inner = std::move(inner)](
                                                                       const asio::error_code& read_ec, std::size_t size) mutable {
            if (!read_ec) {
                feed(input->guard, room, size);
            }
            discard_input(std::move(input), socket, read_ec, std::move(inner));
        }));
    }

    // False when the guard has tripped.
    template <typename Buffers>
    static bool feed(websocket_frame_guard& guard, const Buffers& buffers, std::size_t size) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = asio::buffer_sequence_begin(buffers); size > 0 && it != asio::buffer_sequence_end(buffers);
             ++it) {
            const asio::const_buffer buffer(*it);
            const std::size_t take = std::min(size, buffer.size());
            guard.feed(static_cast<const std::uint8_t*>(buffer.data()), take, now);
            size -= take;
        }
        return !guard.tripped();
    }

    // Hands the socket over to a lingering close that answers the refused request.
    void answer_refused_request();

    asio::ip::tcp::socket _socket;
    std::shared_ptr<websocket_input> _input;
    std::size_t _writes_in_flight = 0;  // HTTP only
    std::unique_ptr<asio::steady_timer> _read_gate;  // HTTP only, made at the first held read
    bool _read_held = false;
    bool _read_aborted = false;
};

}  // namespace corvane::service::network::detail
