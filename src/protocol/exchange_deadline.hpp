#pragma once
// The deadline of a serial client's exchange: built so that its callback never reaches an
// owner whose destruction has begun, retimed without changing whether it runs, and cancelled
// by a whole reply only while that reply belongs to the current start (tested and cancelled
// in one step under the start mutex). An expiry acts only for the start that armed it and
// only while nothing armed the deadline again since. Header-only; the clients call these from
// any thread, finish_reply on the io_context thread. Nothing here logs.

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include <asio/io_context.hpp>

#include "core/device_client_listener.hpp"
#include "protocol/guarded_completion.hpp"
#include "protocol/liveness.hpp"
#include "protocol/start_generation.hpp"
#include "protocol/timeout.hpp"

namespace corvane::protocol {

// Test seam: runs on the deadline's thread as each guarded expiry begins, before its owner
// looks at any of its state, so a test can put another thread's steps exactly there.
class deadline_entry_hook {
public:
    static void set(std::function<void()> hook) {
        std::lock_guard lock(mutex());
        slot() = std::move(hook);
    }
    static void run() {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex());
            hook = slot();
        }
        if (hook) {
            hook();
        }
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::function<void()>& slot() {
        static std::function<void()> hook;
        return hook;
    }
};

// A timeout whose expiry runs on_expiry(alive) while `owner` lives. The owner ends its
// liveness before the timeout goes, and the timeout waits for a running callback then.
template <typename expiry_t>
timeout guarded_deadline(std::int64_t duration_ms, asio::io_context& io_context, const liveness& owner,
                         expiry_t on_expiry) {
    return timeout(duration_ms, io_context,
                   guarded(owner.watch(),
                           [on_expiry = std::move(on_expiry)](const liveness::guard& alive, void*) mutable {
                               deadline_entry_hook::run();
                               on_expiry(alive);
                           }),
                   nullptr);
}

// With the start mutex held: arms the deadline for the current start.
inline void arm_deadline(start_generation& starts, timeout& deadline) {
    starts.note_deadline_armed();
    deadline.start();
}

// With the start mutex held, in one step with the stop it allows: whether an expiry that has
// begun may still act. Not once the start that armed the deadline has ended (another thread
// ran stop()+start() while the expiry was on its way), nor when the deadline was armed again
// since it expired (its new arming stands).
inline bool deadline_still_due(const start_generation& starts, const timeout& deadline) {
    return starts.deadline_is_current() && !deadline.is_running();
}

// A running deadline restarts with the new length; an idle one only stores it. The caller
// holds the lock under which its exchanges arm the deadline.
inline void retime_deadline(timeout& deadline, std::int64_t duration_ms) {
    const bool running = deadline.is_running();
    deadline.set_duration(duration_ms);
    if (!running) {
        deadline.cancel();
    }
}

// The tail of a completion that read a reply whole (errors already handled): the deadline
// goes off, report() tells the protocol listeners, then "message received", then
// end_exchange(). Nothing when the reply is of an earlier start; after each call out, nothing
// more once a listener destroyed the client. deadline_t: `timeout` (anything with cancel()).
template <typename deadline_t, typename report_t, typename end_t>
void finish_reply(start_generation& starts, std::uint64_t generation, deadline_t& deadline,
                  device_client_observable& client, const liveness::guard& alive, report_t&& report,
                  end_t&& end_exchange) {
    if (!starts.if_current(generation, [&deadline] { deadline.cancel(); })) {
        return;
    }
    report();
    if (!alive) {
        return;
    }
    client.notify_message_received();
    if (!alive) {
        return;
    }
    end_exchange();
}

}  // namespace corvane::protocol
