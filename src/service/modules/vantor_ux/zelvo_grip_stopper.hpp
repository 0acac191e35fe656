#pragma once
// zelvo_grip_stopper: while any handle (wired or wireless) lies in the dropped pose (its own y axis
// pointing up: ez = 2(qy qz + qw qx) at least min_ez_trigger, hall at least the threshold), holds every
// ready arm where it is (cartesian position or joint angles) and closes the context's session-command
// gate; once every handle allows release (ez below min_ez_release, hall below the threshold, not ready)
// for more than the hold duration since that was first seen, opens the gate again. Main-loop thread
// only; no lock of its own (the gate and switches are atomics of the context; every device call takes
// the device's own lock). Destroying a locked stopper opens the gate. Failures are logged.
// Written over the devices-manager, arm and handle types (tests use fakes).

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/config/engine_config.hpp"
#include "core/log.hpp"
#include "core/math/frame_time.hpp"
#include "core/math/quaternion.hpp"
#include "core/math/vector.hpp"
#include "service/context.hpp"

namespace corvane::service {

namespace stopper_detail {
using clock_function = core::time_point (*)();
inline constexpr int CARTESIAN = 1;
inline constexpr int ANGULAR = 2;

// The z component of the handle's own y axis after its rotation.
inline float ez(const core::quaternion& q) { return 2.0F * (q.y * q.z + q.w * q.x); }

// Three joint angles as a vector, whatever record holds them.
template <class A>
core::vec3 as_vec3(const A& a) {
    if constexpr (requires { a.a0; }) {
        return {a.a0, a.a1, a.a2};
    } else if constexpr (requires { a.x; }) {
        return {a.x, a.y, a.z};
    } else {
        return {a[0], a[1], a[2]};
    }
}
// The hall-effect level of a handle's state (the wired and wireless records name it differently).
template <class S>
std::uint32_t hall_of(const S& state) {
    if constexpr (requires { state.hall_effect_sensor_level; }) {
        return state.hall_effect_sensor_level;
    } else {
        return state.hall;
    }
}
}  // namespace stopper_detail

template <class Manager, class Arm, class WiredHandle, class WirelessHandle>
class basic_zelvo_grip_stopper {
public:
    template <bool WIRELESS>
    using handle_type = std::conditional_t<WIRELESS, WirelessHandle, WiredHandle>;

    struct hold_target {
        int domain = 0;
        std::shared_ptr<Arm> device;
        core::vec3 target{0.0F};
    };

    basic_zelvo_grip_stopper(const config::zelvo_grip_stopper_config& config, context* ctx, Manager* devices_manager,
                             stopper_detail::clock_function clock = &core::now)
        : _context(ctx),
          _devices_manager(devices_manager),
          _clock(clock),
          _min_ez_trigger(config.min_ez_trigger),
          _min_ez_release(config.min_ez_release),
          _hold_duration(config.hold_duration) {}

    // Never leaves the sessions shut out.
    ~basic_zelvo_grip_stopper() {
        if (_locked) {
            unlock();
        }
    }

    basic_zelvo_grip_stopper(const basic_zelvo_grip_stopper&) = delete;
    basic_zelvo_grip_stopper& operator=(const basic_zelvo_grip_stopper&) = delete;

    void update() {
        if (!_context->is_zelvo_grip_stopper_enabled()) {
            if (_started) {
                stop();
            }
            return;
        }
        if (!_started) {
            start();
        }
        if (_locked) {
            if (should_release()) {
                const auto now = _clock();
                if (!_release_timer_running) {
                    _release_timer_running = true;
                    _release_since = now;
                }
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - _release_since);
                if (waited > _hold_duration) {
                    unlock();
                } else {
                    hold_locked();
                }
            } else {
                hold_locked();
            }
        }
        // Also right after an unlock: a handle dropped again meanwhile locks in the same tick.
        if (!_locked && should_lock()) {
            lock();
        }
    }

    void start() {
        _started = true;
        LOG_INFO("--- starting the zelvo grip stopper extension");
    }

    void stop() {
        _started = false;
        unlock();
        LOG_INFO("--- stopping the zelvo grip stopper extension");
    }

    void lock() {
        _hold_targets.clear();
        const auto snapshot = _devices_manager->snapshot(false);
        for (const auto& [id, state] : snapshot.vantor3) {
            std::shared_ptr<Arm> device;
            if (!_devices_manager->find_vantor3(id, device) || !device) {
                LOG_WARNING("Could not find vantor3 with ID {}", id);
                continue;
            }
            const int domain = static_cast<int>(state.control_domain);
            core::vec3 target{0.0F};
            if (domain == stopper_detail::CARTESIAN) {
                target = state.cursor_position;
            } else if (domain == stopper_detail::ANGULAR) {
                target = stopper_detail::as_vec3(state.angular_position);
            } else {
                // An arm with no control domain yet cannot be held: stop its force and try next tick.
                device->set_cursor_force(0.0F, 0.0F, 0.0F);
                _hold_targets.clear();
                return;
            }
            _hold_targets.push_back({domain, std::move(device), target});
        }
        _context->session_commands_enable.store(false);
        _locked = true;
        _release_timer_running = false;
        _release_since = {};
        LOG_INFO("[Start] Locking vantor3s in place");
    }

    void unlock() {
        _locked = false;
        _release_timer_running = false;
        _release_since = {};
        _context->session_commands_enable.store(true);
        LOG_INFO("[Stop] Locking vantor3s in place");
    }

    void hold_locked() {
        for (const auto& hold : _hold_targets) {
            if (hold.device->is_spoofing()) {
                continue;
            }
            if (hold.domain == stopper_detail::CARTESIAN) {
                hold.device->set_cursor_position(hold.target.x, hold.target.y, hold.target.z);
            } else if (hold.domain == stopper_detail::ANGULAR) {
                hold.device->set_angular_position(hold.target.x, hold.target.y, hold.target.z);
            }
        }
    }

    bool should_lock() const {
        for (const auto& id : _devices_manager->zelvo_grip_ids(false)) {
            if (handle_triggers_lock<false>(id)) {
                return true;
            }
        }
        for (const auto& id : _devices_manager->wireless_zelvo_grip_ids(false)) {
            if (handle_triggers_lock<true>(id)) {
                return true;
            }
        }
        return false;
    }

    bool should_release() const {
        for (const auto& id : _devices_manager->zelvo_grip_ids(false)) {
            if (!handle_allows_release<false>(id)) {
                return false;
            }
        }
        for (const auto& id : _devices_manager->wireless_zelvo_grip_ids(false)) {
            if (!handle_allows_release<true>(id)) {
                return false;
            }
        }
        return true;
    }

    // One handle, wired or wireless.
    template <bool WIRELESS>
    bool handle_triggers_lock(const std::string& id) const {
        std::shared_ptr<handle_type<WIRELESS>> handle;
        if (!find_handle<WIRELESS>(id, handle)) {
            return false;
        }
        const auto state = handle->get_state();
        const std::uint32_t hall = _context->get_zelvo_grip_stopper_hall();
        return state.ready && (hall == 0 || stopper_detail::hall_of(state) >= hall) &&
               stopper_detail::ez(state.orientation) >= _min_ez_trigger;
    }

    template <bool WIRELESS>
    bool handle_allows_release(const std::string& id) const {
        std::shared_ptr<handle_type<WIRELESS>> handle;
        if (!find_handle<WIRELESS>(id, handle)) {
            return false;
        }
        const auto state = handle->get_state();
        const std::uint32_t hall = _context->get_zelvo_grip_stopper_hall();
        return !state.ready || (hall != 0 && stopper_detail::hall_of(state) < hall) ||
               stopper_detail::ez(state.orientation) < _min_ez_release;
    }

    bool is_started() const { return _started; }
    bool is_locked() const { return _locked; }
    const std::vector<hold_target>& hold_targets() const { return _hold_targets; }

private:
    template <bool WIRELESS>
    bool find_handle(const std::string& id, std::shared_ptr<handle_type<WIRELESS>>& out) const {
        if constexpr (WIRELESS) {
            return _devices_manager->find_wireless_zelvo_grip(id, out) && out;
        } else {
            return _devices_manager->find_zelvo_grip(id, out) && out;
        }
    }

    context* const _context;
    Manager* const _devices_manager;
    const stopper_detail::clock_function _clock;
    const float _min_ez_trigger;
    const float _min_ez_release;
    const std::chrono::milliseconds _hold_duration;
    bool _started = false;
    bool _locked = false;
    bool _release_timer_running = false;
    core::time_point _release_since{};
    std::vector<hold_target> _hold_targets;
};

}  // namespace corvane::service
