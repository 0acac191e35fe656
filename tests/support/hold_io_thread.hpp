#pragma once
// Stalls whatever thread runs an io_context, as a service that is not scheduled: completions and
// expiries queue up behind it until it is let go. Header-only.

#include <future>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace corvane::test {

// Blocks the thread that runs `io` until the returned promise is set (or dropped).
inline std::promise<void> hold_io_thread(asio::io_context& io) {
    std::promise<void> release;
    std::promise<void> held;
    auto released = release.get_future().share();
    asio::post(io, [released, &held] {
        held.set_value();
        released.wait();
    });
    held.get_future().wait();
    return release;
}

}  // namespace corvane::test
