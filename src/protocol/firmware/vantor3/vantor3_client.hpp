#pragma once
// vantor3_client: owns the serial line of one Vantor3-family arm and runs its strict
// request/response cycle: request operations (any thread, never blocking on the port)
// stage a payload and mark the message pending; one message is on the wire at a time,
// oldest request first; the reply is read by its own codes and reported to both
// observables on the io_context thread, then the next pending message goes out.
// A deadline (armed when a message is written, until its reply has been read whole)
// stops a silent arm, after writing the hold its listeners name (on_parting_hold) so that the
// arm keeps no force; a reply on its way at the deadline is read first (exchange_watch).
// Failures are logged; start reports false.
// Threads: completions and listener callbacks run on the io_context thread with no client
// lock held, so listeners may make requests. Locks: kind mutex, then write mutex, then the
// line's own mutex. Completions hold a liveness token and the start generation: none
// touches a destroyed client, and none of an earlier start acts on a restarted one.
// The client must not be destroyed while holding a lock that one of its listeners takes.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <asio/error.hpp>
#include <asio/io_context.hpp>

#include "core/device_client_listener.hpp"
#include "protocol/client_subscription.hpp"
#include "core/log.hpp"
#include "core/math/quaternion.hpp"
#include "core/math/vector.hpp"
#include "protocol/exchange_deadline.hpp"
#include "protocol/exchange_read.hpp"
#include "protocol/firmware/vantor3/vantor3_messages.hpp"
#include "protocol/firmware/vantor3/vantor3_protocol_listener.hpp"
#include "protocol/firmware/vantor3/vantor3_triage.hpp"
#include "protocol/line_resync.hpp"
#include "protocol/liveness.hpp"
#include "protocol/serial_port.hpp"
#include "protocol/start_generation.hpp"
#include "protocol/timeout.hpp"

namespace corvane::protocol {

class vantor3_client : public device_client_observable, public vantor3_protocol_observable {
public:
    // Opens nothing: the port is opened by start. The arm device passes 100 ms.
    vantor3_client(const std::string& port_name, std::int64_t timeout_ms, asio::io_context& io_context);
    ~vantor3_client() override;

    // A device subscribes to both observables with subscribe_to_client (client_subscription.hpp).
    using protocol_listener_type = vantor3_protocol_listener;

    vantor3_client(const vantor3_client&) = delete;
    vantor3_client& operator=(const vantor3_client&) = delete;

    // Opens and configures the port, then writes what was requested before. False when
    // already started or when the port cannot be opened or configured (port left closed).
    bool start();
    // Closes the port and reports on_stopped; runs once per start, from any thread.
    void stop();
    // Running deadline: restarts with the new length; idle: only stores it.
    void set_timeout(std::int64_t timeout_ms);

    const std::string& port_name() const { return _port_name; }
    bool is_started() const { return _starts.is_started(); }

    // Requests: stage the payload and mark the message pending; any thread.
    void send_wakeup();
    void query_body_orientation();
    void query_extended_id();
    void query_extended_firmware_version();
    void save_configuration();
    void query_gravity_compensation();
    void set_gravity_compensation(bool enable, float scaling_factor);
    void query_torque_scaling();
    void set_torque_scaling(bool enable);
    void query_device_handedness();
    void set_left_handed();
    void set_right_handed();
    void query_imu_orientation();
    void set_imu_orientation(bool enable, const core::quaternion& orientation, const core::vec3& vector);
    void query_haptic_cue();
    void set_haptic_cue(bool enable);
    void query_max_velocity_dampening();
    void set_max_velocity_dampening(bool enable);
    void query_return_home();
    void set_return_home(bool enable);
    void send_joints_torque(const core::vec3& torques);
    void send_joints_angles(const core::vec3& angles);
    void send_end_effector_force(const core::vec3& force);
    void send_end_effector_position(const core::vec3& position);
    void query_code_aa();
    void query_code_ab();
    void query_code_ac();
    void query_code_ad_1();
    void query_code_ad_2();
    void query_code_ad_3();
    void request_motion_state();

private:
    // One mutex per requestable item; a query and the set of one setting share theirs.
    enum request_kind : std::size_t {
        KIND_WAKEUP,
        KIND_BODY_ORIENTATION,
        KIND_EXTENDED_ID,
        KIND_EXTENDED_FIRMWARE_VERSION,
        KIND_SAVE_CONFIGURATION,
        KIND_GRAVITY_COMPENSATION,
        KIND_TORQUE_SCALING,
        KIND_DEVICE_HANDEDNESS,
        KIND_IMU_ORIENTATION,
        KIND_HAPTIC_CUE,
        KIND_MAX_VELOCITY_DAMPENING,
        KIND_RETURN_HOME,
        KIND_JOINTS_TORQUE,
        KIND_JOINTS_ANGLES,
        KIND_END_EFFECTOR_FORCE,
        KIND_END_EFFECTOR_POSITION,
        KIND_CODE_AA,
        KIND_CODE_AB,
        KIND_CODE_AC,
        KIND_CODE_AD_1,
        KIND_CODE_AD_2,
        KIND_CODE_AD_3,
        KIND_MOTION_STATE,
        KIND_COUNT
    };

    // Marks message_t pending and lets `stage` fill its staged copy, as one step under the
    // write mutex, then tries to write.
    template <typename message_t, typename stage_t>
    void request(request_kind kind, stage_t&& stage) {
        std::lock_guard kind_lock(_request_mutexes[kind]);
        {
            std::lock_guard write_lock(_write_mutex);
            _triage.request_send<message_t>();
            stage(std::get<message_t>(_requests));
        }
        write_next();
    }

    template <typename message_t>
    void request(request_kind kind) {
        request<message_t>(kind, [](message_t&) {});
    }

    // The cycle.
    void write_next();
    void write_message(const std::vector<std::uint8_t>& codes);
    template <typename message_t>
    void write_message(message_t& message);
    template <typename message_t>
    void on_written(message_t& message, std::uint64_t generation, const std::error_code& error,
                    const liveness::guard& alive);
    // True for the call that stopped the client; by_deadline: only while its expiry is due,
    // logging the deadline first, with `parting` written just before the port closes.
    bool stop_started(bool by_deadline, const vantor3_parting_hold& parting = {});
    void stop_network();
    void on_deadline(const liveness::guard& alive);
    // With the write mutex held, the line still open: the hold, once, unanswered.
    void write_parting_hold(const vantor3_parting_hold& hold);
    // Ends the exchange of that start: deadline off, awaiting flag cleared (under the write
    // mutex, after the listeners), then the next pending message goes out. Nothing when the
    // client was stopped or restarted meanwhile: the line belongs to the new start's exchange.
    void end_cycle(std::uint64_t generation, bool discard_input);
    // After a reply that cannot be framed: the exchange ends once the line has gone quiet.
    void resync(std::uint64_t generation);

    // Read side.
    void read_message(std::uint64_t generation);
    void read_header(std::uint64_t generation);
    void read_subcode(std::uint64_t generation);
    using code_completion = void (vantor3_client::*)(std::uint64_t, const std::error_code&);
    // Reads one code byte into `code` (zeroed first), then calls `next` with the outcome
    // (read_for_start: ready_first for the bytes that follow a header).
    void read_code_byte(std::uint8_t& code, std::uint64_t generation, bool ready_first, code_completion next);
    template <typename message_t>
    void read_payload(message_t& message, std::uint64_t generation);
    void on_header(std::uint64_t generation, const std::error_code& error);
    void on_subcode(std::uint64_t generation, const std::error_code& error);
    template <typename message_t>
    void on_payload(message_t& message, std::uint64_t generation, const std::error_code& error,
                    const liveness::guard& alive);
    // Starts the payload read of the incoming kind with these codes; false for none.
    bool read_payload_of(std::span<const std::uint8_t> codes, std::uint64_t generation);

    liveness _alive;  // first: the timeout's callback holds a token of it
    std::string _port_name;
    std::atomic<bool> _awaiting_response{false};
    serial_line _serial_port;
    line_resync _resync;
    timeout _timeout;
    exchange_watch _exchange;  // the exchange _timeout bounds
    std::uint8_t _header = 0;
    std::uint8_t _subcode = 0;
    std::vector<std::uint8_t> _received_codes;  // io thread only; reused so a reply allocates nothing
    vantor3_outgoing_messages _requests;
    vantor3_triage _triage;
    vantor3_incoming_messages _receive_buffers;
    vantor3_outgoing_messages _send_buffers;
    std::array<std::mutex, KIND_COUNT> _request_mutexes;
    std::mutex _write_mutex;
    start_generation _starts{_write_mutex};  // moves on at every start and stop
    std::mutex _lifecycle_mutex;  // start and stop bodies, never held while listeners run
    std::vector<std::uint8_t> _next_codes;  // guarded by _write_mutex
};

// ---- writers and read completions, one instance per message type ----

template <typename message_t>
void vantor3_client::write_message(message_t& message) {
    const std::uint64_t generation = _starts.current();
    _serial_port.async_write_all(
        message.buffer(), guarded(_alive.watch(), [this, &message, generation](const liveness::guard& alive,
                                                                               const std::error_code& error,
                                                                               std::size_t) {
            on_written(message, generation, error, alive);
        }));
}

// Listeners may destroy the client (by releasing its owner): `alive` is checked after each.
template <typename message_t>
void vantor3_client::on_written(message_t& message, std::uint64_t generation, const std::error_code& error,
                                const liveness::guard& alive) {
    // Our own close aborts the write: nothing to report, and the client may be restarted.
    if (_starts.is_late(error, generation)) {
        return;
    }
    if (error) {
        LOG_ERROR("async_write on serial port({}) triggered error code({}) with message: {}", _port_name,
                  error.value(), error.message());
        stop();
        return;
    }
    // The report carries the bytes that were written. A restart on another thread may already
    // be refilling this send buffer: take the copy under the write mutex, where the dispatcher
    // fills it, and only while this write still belongs to the current start.
    message_t written;
    if (!_starts.if_current(generation, [&] { written = message; })) {
        return;
    }
    notify_message_sent();
    if (!alive) {
        return;
    }
    notify_sent(written);
    if (!alive) {
        return;
    }
    read_message(generation);
}

template <typename message_t>
void vantor3_client::read_payload(message_t& message, std::uint64_t generation) {
    read_for_start(_serial_port, _starts, _alive, message.payload_buffer(), generation, true,
                   [this, &message, generation](const liveness::guard& alive, const std::error_code& error) {
                       on_payload(message, generation, error, alive);
                   });
}

template <typename message_t>
void vantor3_client::on_payload(message_t& message, std::uint64_t generation, const std::error_code& error,
                                const liveness::guard& alive) {
    if (_starts.is_late(error, generation)) {
        return;
    }
    if (error) {
        LOG_ERROR("async_read on serial port({}) triggered error code({}) with message: {}", _port_name,
                  error.value(), error.message());
        stop();
        return;
    }
    finish_reply(
        _starts, generation, _timeout, *this, alive, [this, &message] { notify_received(message); },
        [this, generation] { end_cycle(generation, false); });
}

}  // namespace corvane::protocol
