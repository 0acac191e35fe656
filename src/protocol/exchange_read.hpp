#pragma once
// The reads of a serial client's exchange: each starts only while its start is the current one
// (checked under the start mutex, which start and stop take to move the generation on), and
// its completion holds the owner's liveness token. ready_first: the bytes are likely in already
// (the rest of a reply whose header has come), so what has arrived is taken at once, and when
// that is all of it `done` runs here, after the start mutex is released; the caller holds no
// client lock then. Header-only; io_context thread.

#include <cstddef>
#include <cstdint>
#include <system_error>

#include <asio/buffer.hpp>

#include "protocol/guarded_completion.hpp"
#include "protocol/liveness.hpp"
#include "protocol/serial_port.hpp"
#include "protocol/start_generation.hpp"

namespace corvane::protocol {

// Fills `buffer`, then calls done(alive, error).
template <typename done_t>
void read_for_start(serial_line& line, start_generation& starts, const liveness& owner, asio::mutable_buffer buffer,
                    std::uint64_t generation, bool ready_first, done_t done) {
    bool now = false;
    starts.if_current(generation, [&] {
        const std::size_t ready = ready_first ? line.read_ready(buffer) : 0;
        now = ready == buffer.size();
        if (!now) {
            line.async_read_exact(buffer + ready,
                                  guarded(owner.watch(), [done](const liveness::guard& alive, const std::error_code& error,
                                                                std::size_t) mutable { done(alive, error); }));
        }
    });
    if (now) {
        const auto alive = owner.watch().enter();
        done(alive, std::error_code{});
    }
}

}  // namespace corvane::protocol
