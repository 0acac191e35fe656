#pragma once
// guarded(token, f): wraps a completion handler so that it runs f(alive, args...) with an open
// liveness guard, and does nothing once the owner's destruction has begun. `alive` lets f
// re-check after each call out of the owner (a listener may destroy it on this thread).
// Header-only, no state of its own; runs on whichever thread calls the handler.

#include <utility>

#include "protocol/liveness.hpp"

namespace corvane::protocol {

template <typename handler_t>
auto guarded(liveness::token token, handler_t handler) {
    return [token = std::move(token), handler = std::move(handler)](auto&&... args) mutable {
        const liveness::guard alive = token.enter();
        if (alive) {
            handler(alive, std::forward<decltype(args)>(args)...);
        }
    };
}

}  // namespace corvane::protocol
