#pragma once
// line_resync: brings a serial client back in step after a reply it cannot frame (an invalid or
// unexpected header). It drops the line's input, then keeps dropping until nothing more has
// arrived for QUIET, so the rest of a trickling reply is never read as the next reply; then the
// client ends the exchange. The client's deadline keeps running meanwhile, so a line that never
// goes quiet still ends in the deadline.
// Threads: start and the timer's completion run on the io_context thread (one exchange at a
// time); the completion holds the owner's liveness token and checks `still_current` (the start
// generation) before it acts. The owner ends its liveness before this object goes.

#include <chrono>
#include <system_error>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "protocol/guarded_completion.hpp"
#include "protocol/liveness.hpp"
#include "protocol/serial_port.hpp"

namespace corvane::protocol {

class line_resync {
public:
    static constexpr std::chrono::milliseconds QUIET{5};

    line_resync(asio::io_context& io_context, const liveness& owner, serial_line& line)
        : _timer(io_context), _owner(owner), _line(line) {}

    line_resync(const line_resync&) = delete;
    line_resync& operator=(const line_resync&) = delete;

    // still_current() -> bool: the exchange still belongs to the running start. done(): the line
    // has been quiet for QUIET; not called once still_current() turned false.
    template <typename current_t, typename done_t>
    void start(current_t still_current, done_t done) {
        _line.discard_input();
        _timer.expires_after(QUIET);
        _timer.async_wait(guarded(
            _owner.watch(), [this, still_current = std::move(still_current), done = std::move(done)](
                                const liveness::guard&, const std::error_code& error) mutable {
                if (error || !still_current()) {
                    return;
                }
                if (_line.input_pending() > 0) {
                    start(std::move(still_current), std::move(done));
                    return;
                }
                done();
            }));
    }

private:
    asio::steady_timer _timer;
    const liveness& _owner;
    serial_line& _line;
};

}  // namespace corvane::protocol
