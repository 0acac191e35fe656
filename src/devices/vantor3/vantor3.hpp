#pragma once
// corvane::devices::vantor3: one Vantor3-family arm (Vantor3, Vantor3x, Pellox) on one serial
// port. Owns the arm's firmware client and a 500 ms tick; keeps the arm's state record, brings a
// started arm to readiness (wake-up, a 5000 ms wait, the query pass, at most eleven attempts),
// keeps an idle arm polled and turns commands into firmware requests.
// Always owned through std::shared_ptr (start subscribes it to its client by weak reference).
// Threads: start/stop from the engine pool (stop also from the io_context thread when the ready
// sequence gives up); commands, configuration calls, spoofing and readers from any thread; the
// handlers, the tick and the client callbacks on the io_context thread.
// Locks: _lifecycle_mutex (start, stop), _command_mutex (commands), _state_mutex (the state
// record, spoofing), _motion_command_mutex (the last motion command); order: lifecycle or
// command, then state, then motion command, then the client's own locks; _release_mutex is taken
// last, with nothing else taken under it. No device lock is held while the client is started or
// stopped, nor while the device reports to its listeners.
// No motion value that is not finite is ever written: the command is dropped with a warning
// (the first, then every 1000th with the count). Failures are logged; start reports false.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <asio/io_context.hpp>

#include "core/device_client_listener.hpp"
#include "core/math/angles3.hpp"
#include "core/math/quaternion.hpp"
#include "core/math/vector.hpp"
#include "core/recurring_fault.hpp"
#include "devices/device_types.hpp"
#include "devices/device_update_listener.hpp"
#include "protocol/firmware/vantor3/vantor3_client.hpp"
#include "protocol/firmware/vantor3/vantor3_protocol_listener.hpp"
#include "protocol/repeat.hpp"

namespace corvane::devices {

// Time source and tick period of an arm; tests replace the clock and stretch the tick to drive it.
struct vantor3_timing {
    std::function<std::chrono::steady_clock::time_point()> clock = &std::chrono::steady_clock::now;
    std::int64_t tick_period_ms = 500;
};

class vantor3 : public device_update_observable,
                public protocol::device_client_listener,
                public protocol::vantor3_protocol_listener,
                public std::enable_shared_from_this<vantor3> {
public:
    // Member names and order are also the keys of the state's log JSON.
    struct state {
        std::string id;         // 16-bit id as four upper-case hex digits
        std::string port_name;
        device_type type = device_type::vantor3;
        std::uint8_t model = 0;
        std::uint8_t major_version = 0;
        std::uint8_t minor_version = 0;
        std::string uuid;                       // 32 upper-case hex digits
        std::string extended_device_id;         // 32 upper-case hex digits
        std::string extended_firmware_version;  // 32 upper-case hex digits
        bool gravity_comp_enabled = false;
        float gravity_comp_scaling = 0.0F;
        vantor_handedness handedness = vantor_handedness::unknown;
        devices::streaming_mode streaming_mode = devices::streaming_mode::USB;
        bool torque_scaling_enabled = false;
        devices::control_domain control_domain = devices::control_domain::undefined;
        devices::control_mode control_mode = devices::control_mode::idle;
        core::quaternion body_orientation{0.0F, 0.0F, 0.0F, 0.0F};  // w, x, y, z all zero
        core::vec3 cursor_position{0.0F};
        core::vec3 cursor_velocity{0.0F};
        core::math::angles3 angular_position;
        core::math::angles3 angular_velocity;
        bool ready = false;
        bool started = false;
        bool is_powered = false;
        bool in_use = false;
        bool calibrated = false;
        bool wakeup_sent = false;
        bool device_info_received = false;
        bool body_orientation_received = false;
        bool extended_id_received = false;
        bool extended_firmware_version_received = false;
        bool gravity_compensation_received = false;
        bool torque_scaling_received = false;
        bool device_handedness_received = false;
    };

    using time_point = std::chrono::steady_clock::time_point;
    using clock_function = std::function<time_point()>;
    using timing = vantor3_timing;

    static constexpr std::int64_t TICK_PERIOD_MS = 500;
    static constexpr std::int64_t CLIENT_TIMEOUT_MS = 100;
    // The exchanges a release's hold may wait behind on a live line, each within its deadline:
    // the one in flight, the wake-up of an idle arm, then the hold itself.
    static constexpr std::int64_t RELEASE_EXCHANGES = 3;
    static constexpr std::int64_t WAKEUP_TIMEOUT_MS = 5000;
    static constexpr std::int32_t MAX_READY_ATTEMPT = 10;
    static constexpr std::int64_t IDLE_AFTER_MS = 200;
    static constexpr std::int64_t MOTION_RESEND_WINDOW_MS = 100;
    static constexpr std::uint8_t MOTION_STATE_MIN_MAJOR_VERSION = 7;
    static constexpr std::uint32_t PROBE_REFUSALS_PER_WARNING = 1000;

    // Opens nothing and starts nothing.
    vantor3(vantor3_kind kind, const std::string& port_name, bool idle_body_orientation_query,
            asio::io_context& io_context, vantor3_timing clock = {});
    ~vantor3() override;

    vantor3(const vantor3&) = delete;
    vantor3& operator=(const vantor3&) = delete;

    // Lifecycle.
    bool start();
    void stop();
    // The state's type from the kind (vantor3 1, vantor3x 2, pellox 3).
    void set_type(vantor3_kind kind);

    // Readers, any thread. get_state(true) is the frozen copy while spoofing.
    state get_state(bool use_spoofed) const;
    // Under one lock: false when the arm is not ready, else its live id and get_state(use_spoofed).
    bool get_ready_state(bool use_spoofed, std::string& id, state& out) const;
    std::string id() const;
    std::string port() const;
    bool is_ready() const;
    bool is_started() const;

    // Motion commands: wake-up first after an idle period; forces are scaled, torques are not.
    // A value that is not finite (after the scaling) drops the command.
    void set_cursor_position(float x, float y, float z);
    void set_cursor_force(float x, float y, float z);
    void set_angular_position(float a0, float a1, float a2);
    void set_angular_torque(float a0, float a1, float a2);
    // Keeps the arm where it is: its own cursor position in cartesian position control, else
    // zero force; chosen from the live state.
    void hold();
    // Letting the arm go on purpose: the hold, and with refuse_motion no motion command (nor
    // re-send) afterwards until the next start or stop. True when the hold is on its way on a live
    // line (then wait_released); false when the line is dead, or when the last release's hold was
    // written and no motion command came since (it is still the last motion: nothing to write,
    // nothing to wait for).
    bool release(bool refuse_motion);
    // Until the arm has answered the release's hold (its exchange is over, the line quiet), the
    // line died or the deadline (steady clock) passed; true when the hold was written.
    bool wait_released(std::chrono::steady_clock::time_point deadline);
    bool release_pending() const;
    // One motion state (firmware 7 and later) while the arm is idle.
    void probe_positional_information();

    // Configuration; the arm's answer updates the state.
    void set_gravity_compensation(bool enable, float scaling);
    void set_torque_scaling(bool enable);
    void set_right_handed();
    void set_left_handed();
    void save_configuration();

    void set_force_scale(float scale);
    void set_spoofing(bool spoofing);
    bool is_spoofing() const;

    // The 500 ms tick (io_context thread): the ready sequence, then calibration and keep-alive.
    void on_repeat();

    // device_client_listener.
    void on_stopped() override;
    void on_deadline() override;
    void on_message_received() override;

    // vantor3_protocol_listener: the received messages the arm's state follows.
    void on_device_info_received(const protocol::vantor3_device_info_payload& payload) override;
    void on_body_orientation_received(const protocol::vantor3_body_orientation_payload& payload) override;
    void on_extended_id_received(const protocol::vantor3_extended_id_payload& payload) override;
    void on_extended_firmware_version_received(
        const protocol::vantor3_extended_firmware_version_payload& payload) override;
    void on_gravity_compensation_received(
        const protocol::vantor3_device_config_gravity_compensation_response_payload& payload) override;
    void on_torque_scaling_received(
        const protocol::vantor3_device_config_torque_scaling_response_payload& payload) override;
    void on_device_handedness_received(
        const protocol::vantor3_device_config_device_handedness_response_payload& payload) override;
    void on_joints_state_received(const protocol::vantor3_joints_state_payload& payload) override;
    void on_end_effector_state_received(const protocol::vantor3_end_effector_state_payload& payload) override;
    void on_code_ac_received(const protocol::vantor3_code_ac_payload& payload) override;
    void on_code_ad_3_received(const protocol::vantor3_code_ad_3_payload& payload) override;
    void on_motion_state_received(const protocol::vantor3_motion_state_payload& payload) override;
    void on_command_not_recognized_code_received(
        const protocol::vantor3_command_not_recognized_payload& payload) override;
    // A line its deadline drops is left with the hold, as a release leaves it.
    void on_parting_hold(protocol::vantor3_parting_hold& hold) override;
    // The written motion messages: the release's hold is waited for on them.
    void on_end_effector_force_sent(const protocol::vantor3_end_effector_force_payload& payload) override;
    void on_end_effector_position_sent(const protocol::vantor3_end_effector_position_payload& payload) override;

private:
    // The last motion command, re-sent by the state replies for 100 ms.
    struct last_motion_command {
        time_point issued_at{};
        float values[3] = {0.0F, 0.0F, 0.0F};
        bool is_force = false;
        bool is_position = false;
        bool is_torque = false;
        bool is_angles = false;
    };
    enum class motion { position, force, angles, torque };
    // A release's hold: staged, written, then done once its exchange is over (answered, or the
    // line gone after the write); line_dead when the line went before the write.
    enum class release_state { none, staged, written, done, line_dead };
    struct hold_motion {
        motion what;
        core::vec3 values;
    };

    // What keeps the arm where it is, from its live state.
    static hold_motion hold_of(const state& s);

    // A hold (is_hold) keeps a release's hold standing as the arm's last motion.
    void motion_command(motion what, float v0, float v1, float v2, bool is_hold = false);
    // With _command_mutex held: scales a force, drops a value that is not finite (false), else
    // sends the command.
    bool send_motion_locked(motion what, core::vec3 values);
    void note_motion_written(motion what, const core::vec3& values);
    // Moves a release that is in `from` on to `to`.
    void advance_release(release_state from, release_state to);
    void configuration_call(const std::function<void()>& request);
    void check_ready_sequence();
    void reset_state();
    // With _state_mutex held.
    void update_ready_locked();
    void set_type_locked(vantor3_kind kind);
    // With _state_mutex held: the last command of the reply's domain goes out again while fresh.
    void resend_motion_locked(bool cartesian);
    void report_stopped();
    std::int64_t ms_since(time_point then) const;

    const timing _timing;
    state _state;          // guarded by _state_mutex
    state _spoofed_state;  // guarded by _state_mutex
    const bool _idle_body_orientation_query;
    std::atomic<std::int32_t> _ready_attempts{0};
    protocol::vantor3_client _client;
    std::atomic<time_point::rep> _last_activity{0};  // steady ticks since the clock's epoch
    time_point _wakeup_time{};                       // tick and start only
    last_motion_command _last_motion_command;        // guarded by _motion_command_mutex
    bool _spoofing = false;                          // guarded by _state_mutex
    float _force_scale = 1.0F;                       // guarded by _command_mutex
    std::atomic<bool> _motion_refused{false};        // set under _command_mutex; cleared by start, stop
    core::recurring_fault _non_finite_motions;
    // The release's hold, awaited on the written motion messages.
    mutable std::mutex _release_mutex;
    std::condition_variable _release_changed;
    std::atomic<bool> _release_pending{false};       // fast test of the written and read messages
    release_state _release = release_state::none;  // guarded by _release_mutex
    bool _hold_is_last = false;                      // guarded by _release_mutex: no motion command since
    motion _release_motion = motion::force;          // guarded by _release_mutex
    core::vec3 _release_values{0.0F};                // guarded by _release_mutex
    std::mutex _lifecycle_mutex;
    std::mutex _command_mutex;
    mutable std::mutex _state_mutex;
    std::mutex _motion_command_mutex;
    // Last: destroyed first, waiting for a tick that runs on the io_context thread.
    protocol::repeat _repeat;
};

}  // namespace corvane::devices
