// The arm's behaviour over time: the ready sequence, the 500 ms tick (calibration query and idle
// keep-alive), the motion commands, the probe and the configuration calls.

#include <mutex>

#include "core/log.hpp"
#include "devices/vantor3/vantor3.hpp"

namespace corvane::devices {

// One step of the ready sequence, run by start and by each tick until the arm is ready. Flags are
// copied under the lock, and the client is called without it. Trace: the first step sends the
// wake-up; steps within 5000 ms do nothing; then, without device info, the wake-up flag is cleared
// and an attempt counted, else every missing query is sent and an attempt counted.
void vantor3::check_ready_sequence() {
    std::string port;
    bool wakeup_sent = false;
    bool waited = false;
    bool flags[7] = {};
    {
        std::lock_guard lock(_state_mutex);
        port = _state.port_name;
        wakeup_sent = _state.wakeup_sent;
        waited = ms_since(_wakeup_time) >= WAKEUP_TIMEOUT_MS;
        flags[0] = _state.device_info_received;
        flags[1] = _state.body_orientation_received;
        flags[2] = _state.extended_id_received;
        flags[3] = _state.extended_firmware_version_received;
        flags[4] = _state.gravity_compensation_received;
        flags[5] = _state.torque_scaling_received;
        flags[6] = _state.device_handedness_received;
    }
    // Once 11 attempts have been counted, the next step gives up; stop runs here on the calling
    // thread, so no device lock is held at this point.
    if (_ready_attempts > MAX_READY_ATTEMPT) {
        LOG_ERROR("Could not initialize the vantor on port {} properly.\nThis can be caused by a firmware issue. Please "
                  "report the bug with as much information as possible.\nYou can try to replugging the device or "
                  "restart the service to resolve the issue.",
                  port);
        stop();
        return;
    }
    if (!wakeup_sent) {
        {
            std::lock_guard lock(_state_mutex);
            _wakeup_time = _timing.clock();
            _state.wakeup_sent = true;
        }
        // The longer timeout keeps the client's deadline from firing during the arm's wake-up
        // wait.
        _client.set_timeout(WAKEUP_TIMEOUT_MS);
        _client.send_wakeup();
        return;
    }
    if (!waited) {
        return;
    }
    if (!flags[0]) {
        std::lock_guard lock(_state_mutex);
        _state.wakeup_sent = false;  // the next step sends the wake-up again
        ++_ready_attempts;
        return;
    }
    // The 100 ms timeout comes back before the queries.
    _client.set_timeout(CLIENT_TIMEOUT_MS);
    // Only answers not yet received are asked for again, so a pass after a partial reply sends
    // fewer queries.
    if (!flags[1]) {
        _client.query_body_orientation();
    }
    if (!flags[2]) {
        _client.query_extended_id();
    }
    if (!flags[3]) {
        _client.query_extended_firmware_version();
    }
    if (!flags[4]) {
        _client.query_gravity_compensation();
    }
    if (!flags[5]) {
        _client.query_torque_scaling();
    }
    if (!flags[6]) {
        _client.query_device_handedness();
    }
    ++_ready_attempts;
}

// An arm that is not ready gets the next ready step. A ready one is asked for calibration
// (firmware 7 and later, until it is calibrated) and, after 200 ms without a command, is marked
// idle and polled.
void vantor3::on_repeat() {
    bool ready = false;
    bool ask_calibration = false;
    bool idle = false;
    {
        std::lock_guard lock(_state_mutex);
        if (!_state.started) {
            return;  // the client stopped: nothing to ask until the next start
        }
        ready = _state.ready;
        if (ready) {
            ask_calibration = !_state.calibrated && _state.major_version >= MOTION_STATE_MIN_MAJOR_VERSION;
            const auto now = _timing.clock();
            // _last_activity holds raw ticks; they are rebuilt into a time_point so they can be
            // measured on the same clock.
            idle = ms_since(time_point(time_point::duration(_last_activity.load()))) >= IDLE_AFTER_MS;
            if (idle) {
                // Under the state lock, like the commands: no command slips between test and reset.
                _state.in_use = false;
                _state.control_domain = control_domain::undefined;
                _state.control_mode = control_mode::idle;
                // Reset to now. With a 500 ms tick and a 200 ms idle limit, an idle arm is found
                // idle, and polled, on every tick.
                _last_activity = now.time_since_epoch().count();
            }
        }
    }
    if (!ready) {
        check_ready_sequence();
        return;
    }
    if (ask_calibration) {
        _client.query_code_ad_3();
    }
    if (idle) {
        _client.query_code_ac();
        // The body-orientation poll is added only when the constructor asked for it.
        if (_idle_body_orientation_query) {
            _client.query_body_orientation();
        }
    }
}

namespace {

// By motion: position, force, angles, torque.
constexpr const char* MOTION_NAMES[] = {"cursor position", "cursor force", "joint angles", "joint torques"};

}  // namespace

// Every motion is serialised under _command_mutex, so a command cannot interleave with release's
// test and its hold.
void vantor3::motion_command(motion what, float v0, float v1, float v2, bool is_hold) {
    std::lock_guard command_lock(_command_mutex);
    if (_motion_refused) {
        return;  // released: the hold stays the last motion until the stop
    }
    // A real command means the arm moved after the last hold, so the next release must write its
    // hold again.
    if (!is_hold) {
        // A later release writes its hold again.
        std::lock_guard lock(_release_mutex);
        _hold_is_last = false;
    }
    (void)send_motion_locked(what, {v0, v1, v2});
}

// Trace: force (1, 2, 3) with _force_scale 0.5 goes out as (0.5, 1, 1.5). A NaN after the scaling
// is counted and dropped before any state changes.
bool vantor3::send_motion_locked(motion what, core::vec3 values) {
    if (what == motion::force) {
        values *= _force_scale;
    }
    if (!core::math::is_finite(values)) {
        // The fault counter decides which drops are logged; n is the running count of drops.
        if (const auto n = _non_finite_motions.occur()) {
            LOG_WARNING("[Vantor #{}] {} ({}, {}, {}) is not finite: dropped ({} so far)", id(),
                        MOTION_NAMES[static_cast<int>(what)], values.x, values.y, values.z, n);
        }
        return false;
    }
    const bool force_like = what == motion::force || what == motion::torque;
    const auto now = _timing.clock();
    bool wake = false;
    {
        std::lock_guard lock(_state_mutex);
        // wake is true once the tick has cleared in_use, so the first command after an idle period
        // goes out behind a wake-up.
        wake = !_state.in_use;
        _state.in_use = true;
        // Force and torque both count as force control, position and angles as position control;
        // control_domain is left unchanged here.
        _state.control_mode = force_like ? control_mode::force : control_mode::position;
        _last_activity = now.time_since_epoch().count();
    }
    if (wake) {
        _client.send_wakeup();  // ahead of the command in the oldest-first order
    }
    {
        std::lock_guard motion_lock(_motion_command_mutex);
        // Cleared first, so only this motion's flag stays set.
        _last_motion_command = {};
        _last_motion_command.issued_at = now;
        _last_motion_command.values[0] = values.x;
        _last_motion_command.values[1] = values.y;
        _last_motion_command.values[2] = values.z;
        _last_motion_command.is_force = what == motion::force;
        _last_motion_command.is_position = what == motion::position;
        _last_motion_command.is_torque = what == motion::torque;
        _last_motion_command.is_angles = what == motion::angles;
    }
    switch (what) {
    case motion::position:
        _client.send_end_effector_position(values);
        break;
    case motion::force:
        _client.send_end_effector_force(values);
        break;
    case motion::angles:
        _client.send_joints_angles(values);
        break;
    case motion::torque:
        _client.send_joints_torque(values);
        break;
    }
    return true;
}

void vantor3::set_cursor_position(float x, float y, float z) { motion_command(motion::position, x, y, z); }

void vantor3::set_cursor_force(float x, float y, float z) { motion_command(motion::force, x, y, z); }

void vantor3::set_angular_position(float a0, float a1, float a2) { motion_command(motion::angles, a0, a1, a2); }

void vantor3::set_angular_torque(float a0, float a1, float a2) { motion_command(motion::torque, a0, a1, a2); }

// Example: cartesian position control with a finite cursor at (0.1, 0, 0.2) holds that position.
// Any other domain or mode, or a NaN cursor, gives force (0, 0, 0).
vantor3::hold_motion vantor3::hold_of(const state& s) {
    // A position that cannot be written leaves the arm to a zero force instead.
    if (s.control_domain == control_domain::cartesian && s.control_mode == control_mode::position &&
        core::math::is_finite(s.cursor_position)) {
        return {motion::position, s.cursor_position};
    }
    return {motion::force, core::vec3(0.0F)};
}

void vantor3::on_parting_hold(protocol::vantor3_parting_hold& hold) {
    using kind = protocol::vantor3_parting_hold::kind;
    // Fills in the client's own hold form from the live state when the client's deadline drops the
    // line.
    const auto [what, values] = hold_of(get_state(false));
    hold.what = what == motion::position ? kind::position : kind::force;
    hold.values = values;
}

void vantor3::hold() {
    const auto [what, values] = hold_of(get_state(false));
    // is_hold leaves _hold_is_last as it is, so a hold after a release does not force the next
    // release to write again.
    motion_command(what, values.x, values.y, values.z, true);
}

bool vantor3::release(bool refuse_motion) {
    // _command_mutex is held for the whole call, so no motion command can slip between the staging
    // and the write.
    std::lock_guard command_lock(_command_mutex);
    if (refuse_motion) {
        // The refusal is set even when the line is dead or nothing is written.
        _motion_refused = true;
    }
    // get_state takes only _state_mutex, which comes after _command_mutex in the lock order.
    const state s = get_state(false);
    if (!s.started) {
        return false;  // a dead line writes nothing
    }
    {
        std::lock_guard lock(_release_mutex);
        if (_hold_is_last && (_release == release_state::written || _release == release_state::done)) {
            return false;  // its hold is on the wire already, and nothing moved the arm since
        }
    }
    // A zero force stays zero whatever the arm's force multiplier.
    const auto [what, values] = hold_of(s);
    {
        // Pending before it is staged: its write may complete at once on the io_context thread.
        std::lock_guard lock(_release_mutex);
        // The exact motion and values are staged, so note_motion_written can tell the hold apart
        // from an earlier command still being written.
        _release = release_state::staged;
        _hold_is_last = true;
        _release_motion = what;
        _release_values = values;
        _release_pending = true;
    }
    // A dropped hold goes back to none, which ends any wait and makes release report false.
    if (!send_motion_locked(what, values)) {
        advance_release(release_state::staged, release_state::none);
        return false;
    }
    return true;
}

bool vantor3::wait_released(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(_release_mutex);
    // Woken by advance_release; the wait ends once the release leaves staged and written, or at
    // the deadline. Example: a hold still staged at the deadline returns false, while one written
    // but unanswered returns true.
    _release_changed.wait_until(lock, deadline, [this] {
        return _release != release_state::staged && _release != release_state::written;
    });
    return _release == release_state::written || _release == release_state::done;
}

bool vantor3::release_pending() const { return _release_pending; }

void vantor3::advance_release(release_state from, release_state to) {
    {
        std::lock_guard lock(_release_mutex);
        if (_release != from) {
            return;
        }
        _release = to;
        // _release_pending is true only in the states that a written or received message can still
        // move on, so those hot paths can skip the mutex.
        _release_pending = to == release_state::staged || to == release_state::written;
    }
    // The waiters are notified after the lock is released, so a woken waiter can take it at once.
    _release_changed.notify_all();
}

void vantor3::note_motion_written(motion what, const core::vec3& values) {
    // Without a pending release, every written message returns here without a lock.
    if (!_release_pending) {
        return;
    }
    std::lock_guard lock(_release_mutex);
    // An earlier command still on its way is not the hold (a zero force of its own is as good).
    if (_release == release_state::staged && _release_motion == what && _release_values == values) {
        _release = release_state::written;
    }
}

void vantor3::on_end_effector_force_sent(const protocol::vantor3_end_effector_force_payload& payload) {
    note_motion_written(motion::force, payload.force);
}

void vantor3::on_end_effector_position_sent(const protocol::vantor3_end_effector_position_payload& payload) {
    note_motion_written(motion::position, payload.position);
}

// Skipped while the arm is in use. Firmware 7 and later gets one motion-state request; older
// firmware only counts a refusal.
void vantor3::probe_positional_information() {
    std::uint8_t major_version = 0;
    {
        std::lock_guard lock(_state_mutex);
        if (_state.in_use) {
            return;  // commands are flowing: their replies carry the positions
        }
        major_version = _state.major_version;
    }
    // Taken after the state lock is released, because the lock order puts _command_mutex before
    // _state_mutex.
    std::lock_guard command_lock(_command_mutex);
    if (major_version >= MOTION_STATE_MIN_MAJOR_VERSION) {
        _client.request_motion_state();
        return;
    }
    // Counted over every arm.
    static std::mutex refusals_mutex;
    static std::uint32_t refusals = 0;
    std::lock_guard refusals_lock(refusals_mutex);
    // Example: the 1000th refusal logs one warning and restarts the count at zero.
    if (++refusals >= PROBE_REFUSALS_PER_WARNING) {
        refusals = 0;
        LOG_WARNING("`probe_positional_information` not available for Vantor firmware <7.0");
    }
}

// Each configuration call counts as activity, so the tick does not treat the arm as idle for the
// next 200 ms; it runs under _command_mutex like the motions.
void vantor3::configuration_call(const std::function<void()>& request) {
    std::lock_guard command_lock(_command_mutex);
    _last_activity = _timing.clock().time_since_epoch().count();
    request();
}

void vantor3::set_gravity_compensation(bool enable, float scaling) {
    // The lambda captures by reference, which holds because request runs before configuration_call
    // returns.
    configuration_call([&] { _client.set_gravity_compensation(enable, scaling); });
}

void vantor3::set_torque_scaling(bool enable) {
    configuration_call([&] { _client.set_torque_scaling(enable); });
}

void vantor3::set_right_handed() {
    configuration_call([&] { _client.set_right_handed(); });
}

void vantor3::set_left_handed() {
    configuration_call([&] { _client.set_left_handed(); });
}

void vantor3::save_configuration() {
    configuration_call([&] { _client.save_configuration(); });
}

}  // namespace corvane::devices
