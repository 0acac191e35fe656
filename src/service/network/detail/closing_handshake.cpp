/*
 * Waits for two events: our close frame written and the peer's close frame received. Once both
 * have happened, or once the write has failed, it closes the transport and then runs the
 * completion callback, each exactly once.
 */
#include "service/network/detail/closing_handshake.hpp"

#include <utility>

namespace corvane::service::network::detail {

void closing_handshake::start(std::function<void()> close_transport, std::function<void()> on_finished) {
    // A second start keeps the first callbacks and buffer.
    if (_started) {
        return;
    }
    _started = true;
    _close_transport = std::move(close_transport);
    _on_finished = std::move(on_finished);
    _discard = std::make_unique<char[]>(DISCARD_BUFFER_SIZE);
}

void closing_handshake::frame_written(bool ok) {
    _frame_written = true;
    if (!ok || _peer_closed) {
        finish();
    }
}

void closing_handshake::peer_closed() {
    _peer_closed = true;
    if (_frame_written) {
        finish();
    }
}

void closing_handshake::finish() {
    // Calling finish before start, or again after finishing, does nothing, so a late deadline is
    // harmless.
    if (!_started || _finished) {
        return;
    }
    _finished = true;
    // The callbacks are moved out before they run, so whatever they capture is released once they
    // return.
    auto close_transport = std::move(_close_transport);
    auto on_finished = std::move(_on_finished);
    if (close_transport) {
        close_transport();
    }
    if (on_finished) {
        on_finished();
    }
}

}  // namespace corvane::service::network::detail
