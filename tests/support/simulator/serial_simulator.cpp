/*
 * Keeps the pseudo-terminal line, its serving thread and a log of requests with their read and
 * reply times, so a subclass supplies only framing (read_request) and replies (answer). serve()
 * takes each request's scripted behaviour, builds the reply, logs the request, then delivers the
 * reply and stamps its time. _write_mutex orders writes and hang-up on the line, _mutex guards the
 * log, script and counters, and _changed wakes waiters on each log or answer.
 */
#include "support/simulator/serial_simulator.hpp"

#include <algorithm>
#include <optional>
#include <thread>

namespace corvane::test {

serial_simulator::serial_simulator() {
    if (_line.is_open()) {
        _port_name = _line.device_path();
    }
}

serial_simulator::~serial_simulator() { stop(); }

void serial_simulator::start() {
    if (_line.is_open()) {
        // No thread runs on a line that failed to open, so waits on such a simulator just time
        // out.
        _thread = std::thread([this] { serve(); });
    }
}

void serial_simulator::stop() {
    // Stop is flagged before the join so the reader's next 20 ms poll sees it; on a second call
    // there is nothing joinable.
    _stop = true;
    if (_thread.joinable()) {
        _thread.join();
    }
}

bool serial_simulator::write(const void* data, std::size_t size) {
    std::lock_guard lock(_write_mutex);
    return _line.write(data, size);
}

bool serial_simulator::put_on_line(const bytes& raw, std::chrono::milliseconds timeout) {
    // The count before the write is the baseline. With 3 bytes already unread and 4 written, it
    // waits until the device side holds 7, checking every millisecond until the timeout.
    const std::size_t before = _line.device_side_pending();
    if (!write(raw)) {
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (_line.device_side_pending() < before + raw.size()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void serial_simulator::hang_up_line() {
    std::lock_guard lock(_write_mutex);
    _line.close();
}

long serial_simulator::read_some(void* data, std::size_t size, std::chrono::milliseconds timeout) {
    return _line.read_some(data, size, timeout);
}

bool serial_simulator::read_header(std::uint8_t& header) {
    while (!_stop) {
        // Reading in 20 ms slices lets a stop end the wait even on a silent line; -1 means the
        // line is gone.
        const long n = _line.read_some(&header, 1, std::chrono::milliseconds(20));
        if (n < 0) {
            return false;
        }
        if (n == 1) {
            return !_stop;
        }
    }
    return false;
}

bool serial_simulator::read_rest(bytes& request, std::size_t from) {
    // If nothing lies past `from` there is nothing to read. Otherwise the rest must arrive within
    // 2 s, or the request is abandoned and serving ends.
    return request.size() <= from ||
           _line.read_exact(request.data() + from, request.size() - from, std::chrono::seconds(2));
}

std::size_t serial_simulator::record(const bytes& request) {
    const auto now = std::chrono::steady_clock::now();
    std::size_t index = 0;
    {
        std::lock_guard lock(_mutex);
        index = _requests.size();
        _requests.push_back(request);
        _request_times.push_back(now);
        // The reply time starts empty and is filled by serve() after delivery; it stays empty when
        // nothing was written.
        _reply_times.emplace_back();
    }
    _changed.notify_all();
    return index;
}

std::vector<bytes> serial_simulator::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

std::vector<serial_simulator::timed_request> serial_simulator::timed_requests(std::size_t from) const {
    std::lock_guard lock(_mutex);
    std::vector<timed_request> out;
    for (std::size_t i = from; i < _requests.size(); ++i) {
        out.push_back({_requests[i], _request_times[i], _reply_times[i]});
    }
    return out;
}

std::chrono::steady_clock::duration serial_simulator::longest_reply_gap(std::size_t from) const {
    std::lock_guard lock(_mutex);
    std::chrono::steady_clock::duration longest{0};
    for (std::size_t i = from; i < _reply_times.size(); ++i) {
        // Requests with no reply written are left out: silence, a failed write, a hang-up, or one
        // not yet delivered.
        if (_reply_times[i]) {
            longest = std::max(longest, *_reply_times[i] - _request_times[i]);
        }
    }
    return longest;
}

std::size_t serial_simulator::request_count() const {
    std::lock_guard lock(_mutex);
    return _requests.size();
}

std::size_t serial_simulator::count_locked(std::uint8_t header) const {
    return static_cast<std::size_t>(
        std::count_if(_requests.begin(), _requests.end(), [&](const bytes& r) { return r[0] == header; }));
}

std::size_t serial_simulator::count_of(std::uint8_t header) const {
    std::lock_guard lock(_mutex);
    return count_locked(header);
}

bool serial_simulator::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _requests.size() >= count; });
}

bool serial_simulator::wait_for_request(std::uint8_t header, std::size_t count,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return count_locked(header) >= count; });
}

void scripted_simulator::push(behaviour next) {
    std::lock_guard lock(_mutex);
    _script.push_back(std::move(next));
}

bool scripted_simulator::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    // True once every logged request has been delivered; under steady traffic it may stay false
    // until the timeout.
    return _changed.wait_for(lock, timeout, [&] { return _answered == _requests.size(); });
}

bool scripted_simulator::wait_answered(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    // Unlike wait_idle, only the requests logged at the time of the call count, so later ones do
    // not extend the wait.
    const std::size_t logged = _requests.size();
    return _changed.wait_for(lock, timeout, [&] { return _answered >= logged; });
}

scripted_simulator::behaviour scripted_simulator::next_behaviour() {
    std::lock_guard lock(_mutex);
    if (_script.empty()) {
        // An empty script yields a default-constructed behaviour for this request.
        return {};
    }
    behaviour next = std::move(_script.front());
    _script.pop_front();
    return next;
}

std::optional<std::chrono::steady_clock::time_point> scripted_simulator::deliver(const bytes& reply,
                                                                                const behaviour& how) {
    using kind = behaviour::kind;
    bool written = false;
    switch (how.what) {
    case kind::reply:
        written = write(reply);
        break;
    case kind::silence:
        break;
    case kind::header_only:
        written = write(reply.data(), 1);
        break;
    case kind::raw:
        written = write(how.raw);
        break;
    case kind::split: {
        written = true;
        std::size_t at = 0;
        auto last = std::chrono::steady_clock::now();
        // Pieces go out in order with a sleep after each one, the last included. A 7-byte reply
        // with pieces {2, 3} is sent as 2, then 3, then the remaining 2 at once.
        for (const std::size_t piece : how.pieces) {
            if (at >= reply.size()) {
                break;
            }
            const std::size_t size = std::min(piece, reply.size() - at);
            written = write(reply.data() + at, size) && written;
            last = std::chrono::steady_clock::now();
            at += size;
            std::this_thread::sleep_for(how.gap);
        }
        if (at < reply.size()) {
            written = write(reply.data() + at, reply.size() - at) && written;
            last = std::chrono::steady_clock::now();
        }
        // The time returned is that of the last write, not the end of the trailing sleep.
        return written ? std::optional(last) : std::nullopt;
    }
    case kind::hang_up:
        hang_up_line();
        break;
    }
    // Silence and hang-up write nothing, so they return no time and the request gets no reply
    // time.
    return written ? std::optional(std::chrono::steady_clock::now()) : std::nullopt;
}

// One request at a time: its behaviour and reply are settled before it shows in the log,
// so a test that waited for a request cannot change how that request is answered.
void scripted_simulator::serve() {
    bytes request;
    while (!stopping() && read_request(request)) {
        const behaviour how = next_behaviour();
        const bytes reply = answer(request);
        const std::size_t index = record(request);
        if (const auto delay = get_locked(_reply_delay); delay.count() > 0) {
            std::this_thread::sleep_for(delay);  // the firmware's own pace, not a test's wait
        }
        const auto replied = deliver(reply, how);
        {
            std::lock_guard lock(_mutex);
            _reply_times[index] = replied;
            // _answered counts every delivery attempt, silent ones included, so wait_idle treats a
            // silenced request as handled.
            ++_answered;
        }
        _changed.notify_all();
        // After a hang-up the line is closed, so serving ends here instead of reading from it.
        if (how.what == behaviour::kind::hang_up) {
            return;
        }
    }
}

}  // namespace corvane::test
