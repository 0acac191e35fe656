/*
 * Implements the arm's lifecycle, its readers, the firmware client's callbacks and the force-scale
 * and spoofing setters. start subscribes the device to its client, starts the client, then runs
 * the first ready step and starts the tick. stop stops the client while the device is still
 * subscribed, so the client's on_stopped reaches report_stopped; it then unsubscribes, stops the
 * tick and resets the state. report_stopped clears started and ready, moves any pending release on
 * and tells the listeners. Readers copy fields under _state_mutex, and the spoofed copy is
 * returned only while spoofing is on and the caller asks for it.
 */
#include "devices/vantor3/vantor3.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/strings.hpp"

namespace corvane::devices {

vantor3::vantor3(vantor3_kind kind, const std::string& port_name, bool idle_body_orientation_query,
                 asio::io_context& io_context, vantor3_timing clock)
    : _timing(std::move(clock)),
      _idle_body_orientation_query(idle_body_orientation_query),
      _client(port_name, CLIENT_TIMEOUT_MS, io_context),
      // The tick runs on the io_context thread; the destructor stops it before the members go.
      _repeat(_timing.tick_period_ms, io_context, [this](void*) { on_repeat(); }, nullptr) {
    // set_type_locked expects _state_mutex to be held, so the constructor takes it as well.
    std::lock_guard lock(_state_mutex);
    _state.port_name = port_name;
    set_type_locked(kind);
}

vantor3::~vantor3() {
    // The tick is stopped first, so no on_repeat can call into a client that is being stopped.
    _repeat.stop();
    // Our weak references have expired: the client's stop reaches nobody.
    _client.stop();
    const state last = get_state(false);
    LOG_INFO("Vantor3 device ({}) stopped on port({})", last.id, last.port_name);
}

// ---- lifecycle ----

bool vantor3::start() {
    std::string port;
    {
        std::lock_guard lifecycle(_lifecycle_mutex);
        {
            std::lock_guard lock(_state_mutex);
            port = _state.port_name;
            // A second start is refused without touching the client, so the subscription and the
            // running client are left as they are.
            if (_state.started) {
                LOG_ERROR("Condition \"_state.started\" is true. Returning: false\n{}",
                          fmt::format("Vantor3 device on port({}) is already started: skipping...", port));
                return false;
            }
        }
        // Idle time is measured from this start, and a refusal left by a release lasts only until
        // here.
        _last_activity = _timing.clock().time_since_epoch().count();
        _motion_refused = false;
        // Subscribing before the client starts lets its first notifications reach this device;
        // shared_from_this needs the device to be owned by a shared_ptr already.
        protocol::subscribe_to_client(_client, shared_from_this());
        // No device lock while the client starts: it notifies on_started on this thread.
        const bool started = _client.start();
        std::lock_guard lock(_state_mutex);
        // started follows the client's own result, set while the lifecycle lock still keeps stop
        // out.
        _state.started = started;
    }
    // Tested outside the lifecycle lock because stop takes it; a failed start is undone by stop,
    // which unsubscribes and resets the state.
    if (!is_started()) {
        LOG_INFO("Vantor3 device failed to start on port({})", port);
        stop();
        return false;
    }
    // The first ready step runs at once, normally sending the wake-up; the tick then repeats it
    // until the arm is ready.
    check_ready_sequence();
    _repeat.start();
    LOG_INFO("Vantor3 device started on port({})", port);
    return true;
}

void vantor3::stop() {
    std::lock_guard lifecycle(_lifecycle_mutex);
    // Still subscribed: a running client reports on_stopped, which reports the device stopped.
    _client.stop();
    // Unsubscribing needs a shared pointer to this; when none can be had, that step is skipped.
    if (const auto self = weak_from_this().lock()) {
        protocol::unsubscribe_from_client(_client, self);
    }
    _repeat.stop();
    const state last = get_state(false);
    LOG_INFO("Vantor3 device ({}) stopped on port({})", last.id, last.port_name);
    // The reset comes after the log, so the log still shows the id of the run that ended.
    reset_state();
}

void vantor3::set_type(vantor3_kind kind) {
    std::lock_guard lock(_state_mutex);
    set_type_locked(kind);
}

void vantor3::set_type_locked(vantor3_kind kind) { _state.type = device_type_of(kind); }

void vantor3::reset_state() {
    _ready_attempts = 0;
    _motion_refused = false;
    // Each release state other than none is tried in turn, so whichever one is current becomes
    // none and any wait_released wakes.
    for (const auto from : {release_state::staged, release_state::written, release_state::done,
                            release_state::line_dead}) {
        advance_release(from, release_state::none);
    }
    {
        std::lock_guard motion_lock(_motion_command_mutex);
        _last_motion_command = {};
    }
    std::lock_guard lock(_state_mutex);
    // A default state drops ready, started and every received flag. wakeup_sent is carried over,
    // so the first step after a restart does not send the wake-up; once 5000 ms have passed
    // without device info, it clears the flag and counts an attempt.
    state fresh;
    fresh.port_name = std::move(_state.port_name);
    fresh.type = _state.type;
    fresh.streaming_mode = _state.streaming_mode;
    fresh.wakeup_sent = _state.wakeup_sent;
    _state = std::move(fresh);
}

// ---- readers ----

vantor3::state vantor3::get_state(bool use_spoofed) const {
    std::lock_guard lock(_state_mutex);
    return (_spoofing && use_spoofed) ? _spoofed_state : _state;
}

bool vantor3::get_ready_state(bool use_spoofed, std::string& id, state& out) const {
    std::lock_guard lock(_state_mutex);
    // ready, the id and the copy are all read under one lock, so the id and the state always come
    // from the same moment.
    if (!_state.ready) {
        return false;
    }
    id = _state.id;
    out = (_spoofing && use_spoofed) ? _spoofed_state : _state;
    return true;
}

std::string vantor3::id() const {
    std::lock_guard lock(_state_mutex);
    return _state.id;
}

std::string vantor3::port() const {
    std::lock_guard lock(_state_mutex);
    return _state.port_name;
}

bool vantor3::is_ready() const {
    std::lock_guard lock(_state_mutex);
    return _state.ready;
}

bool vantor3::is_started() const {
    std::lock_guard lock(_state_mutex);
    return _state.started;
}

// ---- client callbacks ----

void vantor3::report_stopped() {
    device_type type{};
    std::string id;
    std::string port;
    {
        // The client stopped, whoever stopped it: the arm is neither started nor ready any more.
        std::lock_guard lock(_state_mutex);
        // Cleared for both on_stopped and on_deadline, so the tick stops asking and release sees a
        // dead line.
        _state.started = false;
        _state.ready = false;
        type = _state.type;
        id = _state.id;
        port = _state.port_name;
    }
    // A hold not yet written becomes line_dead; one already written counts as done, because losing
    // the line ends its exchange. Either way wait_released wakes.
    advance_release(release_state::staged, release_state::line_dead);
    advance_release(release_state::written, release_state::done);
    notify_device_stopped(type, id, port);
}

void vantor3::on_stopped() { report_stopped(); }

void vantor3::on_deadline() { report_stopped(); }

void vantor3::on_message_received() {
    // A lock-free test first; advance_release changes nothing unless the release is written.
    if (_release_pending) {
        // Strict request/response: the message after the hold's write is its answer.
        advance_release(release_state::written, release_state::done);
    }
    device_type type{};
    std::string id;
    {
        std::lock_guard lock(_state_mutex);
        // Messages from an arm that is not ready yet reach no listener.
        if (!_state.ready) {
            return;
        }
        type = _state.type;
        id = _state.id;
    }
    notify_device_updated(type, id);
}

// ---- helpers ----

std::int64_t vantor3::ms_since(time_point then) const {
    // Elapsed milliseconds on the arm's own clock, so a test that replaces the clock also drives
    // the wake-up wait.
    return std::chrono::duration_cast<std::chrono::milliseconds>(_timing.clock() - then).count();
}

void vantor3::set_force_scale(float scale) {
    std::lock_guard lock(_command_mutex);
    _force_scale = scale;
}

void vantor3::set_spoofing(bool spoofing) {
    std::lock_guard lock(_state_mutex);
    _spoofing = spoofing;
    if (spoofing) {
        // Spoofing freezes a copy of the live state at this moment; readers that ask for it get
        // that copy until spoofing ends.
        _spoofed_state = _state;
        LOG_TRACE("spoofing starting");
    } else {
        _spoofed_state = state{};
        LOG_TRACE("no longer spoofing");
    }
}

bool vantor3::is_spoofing() const {
    std::lock_guard lock(_state_mutex);
    return _spoofing;
}

}  // namespace corvane::devices
