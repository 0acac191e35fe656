#pragma once
// Plumbing shared by the firmware simulators: the pseudo-terminal, the serving thread, the
// log of requests read (when each was read whole, when its reply went out), serialised writes
// and the per-request scripted faults (silence, a reply split into pieces with gaps, a reply
// that stops after its header, raw bytes in place of the reply, hang-up). A simulator derives
// from it, calls start() at the end of its constructor and stop() first thing in its destructor
// (the thread runs its serve()).
// Public calls are thread-safe; writes from any thread are serialised with the serving thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/pty.hpp"

namespace corvane::test {

using bytes = std::vector<std::uint8_t>;

class serial_simulator {
public:
    using bytes = std::vector<std::uint8_t>;

    virtual ~serial_simulator();
    serial_simulator(const serial_simulator&) = delete;
    serial_simulator& operator=(const serial_simulator&) = delete;

    // False when no pseudo-terminal could be opened.
    bool is_ready() const { return !_port_name.empty(); }
    // The device path for the client.
    const std::string& port_name() const { return _port_name; }
    // Writes `raw` unasked and waits until the client's side of the line holds it unread, as a
    // reply that came while the client was not reading; false when it did not within `timeout`.
    bool put_on_line(const bytes& raw, std::chrono::milliseconds timeout = std::chrono::seconds(2));

protected:
    serial_simulator();

    // Starts the thread that runs serve(); a no-op when the line could not be opened.
    void start();
    // Stops and joins the thread; safe to call twice.
    void stop();
    bool stopping() const { return _stop; }
    virtual void serve() = 0;

    // Serialised writes; false when the line is gone.
    bool write(const bytes& raw) { return write(raw.data(), raw.size()); }
    bool write(const void* data, std::size_t size);
    // Closes the line: the client's reads fail. Only from the serving thread.
    void hang_up_line();

    // Reads from the serving thread. read_header waits for one byte until stopped (false when
    // stopped or the line is gone); read_rest fills `request` from `from` on, within 2 s.
    long read_some(void* data, std::size_t size, std::chrono::milliseconds timeout);
    bool read_header(std::uint8_t& header);
    bool read_rest(bytes& request, std::size_t from);

    // The log of requests read, in order, each with the time it was read whole and the time its
    // reply finished going out on the line; record() wakes the waiters and returns the request's
    // index in the log.
    struct timed_request {
        bytes data;
        std::chrono::steady_clock::time_point at;
        // Empty while no reply went out: answered with silence or a hang-up, not yet, or never.
        std::optional<std::chrono::steady_clock::time_point> replied;
    };
    std::size_t record(const bytes& request);
    std::vector<bytes> requests() const;
    // The requests from index `from` on, with their times.
    std::vector<timed_request> timed_requests(std::size_t from = 0) const;
    // The longest time from a request read whole to its reply written, over the requests from
    // index `from` on whose reply went out; zero when none did.
    std::chrono::steady_clock::duration longest_reply_gap(std::size_t from = 0) const;
    std::size_t request_count() const;
    std::size_t count_of(std::uint8_t header) const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_request(std::uint8_t header, std::size_t count, std::chrono::milliseconds timeout) const;

    template <class T>
    void set_locked(T& field, const T& value) {
        std::lock_guard lock(_mutex);
        field = value;
    }
    template <class T>
    T get_locked(const T& field) const {
        std::lock_guard lock(_mutex);
        return field;
    }

    mutable std::mutex _mutex;  // guards the simulator's state and the request log
    mutable std::condition_variable _changed;
    std::vector<bytes> _requests;  // guarded by _mutex
    std::vector<std::chrono::steady_clock::time_point> _request_times;  // guarded by _mutex, one per request
    std::vector<std::optional<std::chrono::steady_clock::time_point>> _reply_times;  // guarded by _mutex, likewise

private:
    std::size_t count_locked(std::uint8_t header) const;

    pty _line;
    std::string _port_name;  // set at construction
    std::mutex _write_mutex;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// A firmware that answers each request with one reply, with faults scripted per request.
class scripted_simulator : public serial_simulator {
public:
    // What happens to one request.
    struct behaviour {
        enum class kind { reply, silence, split, header_only, raw, hang_up };
        kind what = kind::reply;
        std::vector<std::size_t> pieces;    // split: piece sizes (the rest goes last)
        std::chrono::milliseconds gap{10};  // split: pause between pieces
        bytes raw;                          // raw: sent in place of the reply

        static behaviour silence() { return {kind::silence, {}, {}, {}}; }
        static behaviour split(std::vector<std::size_t> pieces, std::chrono::milliseconds gap) {
            return {kind::split, std::move(pieces), gap, {}};
        }
        static behaviour header_only() { return {kind::header_only, {}, {}, {}}; }
        static behaviour send(bytes raw) { return {kind::raw, {}, {}, std::move(raw)}; }
        static behaviour hang_up() { return {kind::hang_up, {}, {}, {}}; }
    };

    // Scripts the next requests, one behaviour each, in order; afterwards requests are answered.
    void push(behaviour next);
    // Writes bytes on the line unasked (nothing once the line was hung up).
    void send_unsolicited(const bytes& raw) { write(raw); }
    // Each reply (and each scripted fault) comes this long after its request was read whole, as
    // a slow firmware answers; zero by default. The log keeps when each reply really went out.
    void set_reply_delay(std::chrono::milliseconds delay) { set_locked(_reply_delay, delay); }

protected:
    // Reads one whole request; false when stopped or the line is gone.
    virtual bool read_request(bytes& request) = 0;
    // The reply to a request, computed before the request is logged.
    virtual bytes answer(const bytes& request) = 0;
    // Waits until the replies of every request logged so far went out.
    bool wait_idle(std::chrono::milliseconds timeout) const;
    // Waits until the requests logged before the call were answered (their reply, fault or
    // silence settled), whatever requests come after them.
    bool wait_answered(std::chrono::milliseconds timeout) const;

private:
    void serve() override;
    behaviour next_behaviour();
    // When the last byte for this request went out on the line; empty when none did.
    std::optional<std::chrono::steady_clock::time_point> deliver(const bytes& reply, const behaviour& how);

    std::deque<behaviour> _script;  // guarded by _mutex
    std::chrono::milliseconds _reply_delay{0};  // guarded by _mutex
    std::size_t _answered = 0;      // guarded by _mutex
};

}  // namespace corvane::test
