#pragma once
// The deadline of a serial client's exchange: built so that its callback never reaches an
// owner whose destruction has begun, retimed without changing whether it runs, and cancelled
// by a whole reply only while that reply belongs to the current start (tested and cancelled
// in one step under the start mutex). An expiry acts only for the start that armed it and
// only while nothing armed the deadline again since, and it drops a line only when nothing of
// a reply has come (exchange_watch). Header-only; the clients call these from any thread,
// finish_reply on the io_context thread. Only an extension is logged here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <asio/io_context.hpp>

#include "core/device_client_listener.hpp"
#include "core/log.hpp"
#include "protocol/guarded_completion.hpp"
#include "protocol/liveness.hpp"
#include "protocol/serial_port.hpp"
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

// The exchange in flight, as its deadline's expiry sees it. A deadline that falls due while a
// reply is on its way (its reading has begun, or its bytes wait on the line) or that ran half a
// deadline late (the service itself was not running when it fell due: its completions are still
// queued behind the expiry) gives the exchange one more deadline, once, so that a reply that
// came in time is read whole before anything judges the line. A line that sends bytes that never
// make a reply is still dropped after that further deadline at most (a deadline of silence, which
// every read arms again, measures no reply); a silent one at its first. Looked at only when a
// deadline expires.
class exchange_watch {
public:
    // With the start mutex held, as the deadline is armed for a new exchange.
    void begin() {
        _reply_begun.store(false, std::memory_order_relaxed);
        _extended = false;
    }
    // io_context thread: the first byte of the exchange's reply has been read.
    void note_reply_begun() { _reply_begun.store(true, std::memory_order_relaxed); }

    // With the start mutex held, at an expiry that is still due: true when the exchange takes its
    // one further deadline now.
    bool take_extension(serial_line& line, const timeout& deadline) {
        if (_extended) {
            return false;
        }
        const auto duration = std::chrono::milliseconds(deadline.get_duration());
        _extended = _reply_begun.load(std::memory_order_relaxed) || line.input_pending() > 0 ||
                    deadline.lateness() * 2 >= duration;
        return _extended;
    }

private:
    std::atomic<bool> _reply_begun{false};
    bool _extended = false;  // guarded by the start mutex
};

// With the start mutex held: arms the deadline for a new exchange of the current start.
inline void arm_deadline(start_generation& starts, timeout& deadline, exchange_watch& watch) {
    starts.note_deadline_armed();
    watch.begin();
    deadline.start();
}

// With the start mutex held, in one step with the stop it allows: whether an expiry that has
// begun may still act. Not once the start that armed the deadline has ended (another thread
// ran stop()+start() while the expiry was on its way), nor when the deadline was armed again
// since it expired (its new arming stands).
inline bool deadline_still_due(const start_generation& starts, const timeout& deadline) {
    return starts.deadline_is_current() && !deadline.is_running();
}

// What an expiry that has begun does.
enum class expiry_verdict {
    stale,     // not its start's any more, or armed again since: nothing
    extended,  // a reply is on its way (exchange_watch): the deadline is armed once more
    due,       // nothing came in time: the owner drops the line
};

// With the start mutex held, in one step with the stop a due verdict leads to.
inline expiry_verdict judge_expiry(const start_generation& starts, timeout& deadline, exchange_watch& watch,
                                   serial_line& line) {
    if (!deadline_still_due(starts, deadline)) {
        return expiry_verdict::stale;
    }
    if (watch.take_extension(line, deadline)) {
        deadline.start();
        return expiry_verdict::extended;
    }
    return expiry_verdict::due;
}

// True for a due verdict: the owner drops the line on `port`. An extension is logged.
inline bool expiry_drops_line(expiry_verdict verdict, const std::string& port, const timeout& deadline) {
    if (verdict == expiry_verdict::extended) {
        LOG_INFO("serial port({}) deadline({} ms) passed with its reply maybe on its way (the expiry ran {} ms late): "
                 "one more deadline to read it",
                 port, deadline.get_duration(),
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline.lateness()).count());
    }
    return verdict == expiry_verdict::due;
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
