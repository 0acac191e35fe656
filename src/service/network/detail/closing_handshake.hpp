#pragma once
// Closing handshake of one WebSocket connection that the service ends (RFC 6455 7.1.1): our close
// frame goes out behind what is already queued, and from the start the socket reads and drops the
// peer's input instead of handing it on. The handshake finishes when the peer's close frame has
// come and ours is written, when the peer's side ends, when ours cannot be written, or when the
// server's deadline (LINGER after the start) passes; finishing closes the transport, so the socket
// ends with a FIN unless the peer is still writing at the deadline. Worker thread only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <asio/buffer.hpp>

namespace corvane::service::network::detail {

// How long a connection that the service closes waits for its peer before closing anyway.
inline constexpr std::chrono::milliseconds LINGER{1000};
// Room of the reads that drop a closing connection's input.
inline constexpr std::size_t DISCARD_BUFFER_SIZE = 4096;

class closing_handshake {
public:
    // `close_transport` closes the socket when the handshake ends; `on_finished` runs after it.
    // Each runs once.
    void start(std::function<void()> close_transport, std::function<void()> on_finished);
    bool started() const { return _started; }
    bool finished() const { return _finished; }

    // Our close frame was written (ok) or never will be.
    void frame_written(bool ok);
    // The peer's close frame has come.
    void peer_closed();
    void finish();

    // Room for the reads that drop input while the handshake runs.
    asio::mutable_buffer discard_room() { return asio::buffer(_discard.get(), DISCARD_BUFFER_SIZE); }

private:
    bool _started = false;
    bool _finished = false;
    bool _peer_closed = false;
    bool _frame_written = false;
    std::function<void()> _close_transport;
    std::function<void()> _on_finished;
    std::unique_ptr<char[]> _discard;
};

}  // namespace corvane::service::network::detail
