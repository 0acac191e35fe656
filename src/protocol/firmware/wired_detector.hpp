#pragma once
// wired_detector: what answers the detection query 0x0A on one serial port. Each start opens the
// port, writes the query and reads the reply (0x0B + 21 bytes: an arm; 0xD0 + 6 bytes: a wired
// ZelvoGrip); every attempt ends with the port closed again and a status: the device found,
// failed (open failure, I/O error, another reply code) or timeout (no whole reply in time).
// Threads: start, stop and reset come from the engine tick; completions and the deadline run on
// the io_context thread. Each start is a generation: a completion of an earlier attempt, or one
// aborted by our own close, changes nothing, so a reset never turns into "failed". `_mutex`
// guards the attempt; the status and started flag read lock-free. Listeners are notified without
// the lock. Failures are logged and end the attempt; nothing throws.

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "core/device_client_listener.hpp"
#include "core/json/value.hpp"
#include "protocol/firmware/vantor3/vantor3_messages.hpp"
#include "protocol/firmware/zelvo_grip/messages.hpp"
#include "protocol/exchange_deadline.hpp"
#include "protocol/liveness.hpp"
#include "protocol/serial_port.hpp"
#include "protocol/start_generation.hpp"
#include "protocol/timeout.hpp"

namespace corvane::protocol {

enum class wired_detector_status : std::int32_t {
    unknown = 0,
    failed = 1,
    unsupported = 2,
    timeout = 3,
    vantor3 = 4,
    zelvo_grip = 5,
    wireless_zelvo_grip = 6,
};

// "unknown", "failed", ...; empty for a value outside the enumeration.
std::string_view to_string(wired_detector_status status);

class wired_detector : public device_client_observable {
public:
    wired_detector(std::string port_name, std::chrono::milliseconds timeout, asio::io_context& io_context);
    ~wired_detector() override;

    wired_detector(const wired_detector&) = delete;
    wired_detector& operator=(const wired_detector&) = delete;

    // Opens the port and sends the query; the status goes back to unknown for the new attempt.
    void start();
    // Ends the attempt (port closed, deadline off); nothing when not started.
    void stop();
    // Status unknown, attempt ended.
    void reset();

    // {"port_name", "status", "timeout" (seconds)}.
    serialization::json::value to_json() const;

    bool is_started() const { return _starts.is_started(); }
    wired_detector_status status() const { return _status.load(); }
    const std::string& port_name() const { return _port_name; }

    // Replaces the port settings step (tests inject failures through it).
    void set_port_configurator(serial_port_configurator configure);

private:
    using vantor3_info_message = vantor3_incoming::device_info;

    void send_handshake_query(std::uint64_t generation);
    void read_handshake_header(std::uint64_t generation);
    void read_handshake_payload(std::uint64_t generation);
    template <typename message_t>
    void on_device_info(std::uint64_t generation, const std::error_code& error, const liveness::guard& alive,
                        const message_t& message);
    // The reply was read whole: status, detail lines, stop, then "message received".
    void update_status(std::uint64_t generation, const vantor3_device_info_payload& info, const liveness::guard& alive);
    void update_status(std::uint64_t generation, const zelvo_grip_device_info_payload& info,
                       const liveness::guard& alive);
    void update_status_unknown();
    void update_status_failed(std::uint64_t generation);
    void on_deadline(const liveness::guard& alive);

    // Ends `generation` with `status` after `log_status()` ran under the lock; false (nothing
    // done) when that attempt is no longer the running one.
    template <typename log_t>
    bool end_attempt(std::uint64_t generation, wired_detector_status status, log_t&& log_status,
                     bool by_deadline = false);
    // With _mutex held: closes the line and cancels the deadline.
    void close_attempt();
    void after_stop();

    // Set at construction.
    const std::string _port_name;
    const std::chrono::milliseconds _timeout;
    liveness _liveness;
    serial_line _line;
    timeout _deadline;
    exchange_watch _exchange;  // the handshake _deadline bounds
    const vantor3_outgoing::wakeup _query;

    // Guarded by _mutex (the status is written under it, read lock-free).
    mutable std::mutex _mutex;
    start_generation _starts{_mutex};
    std::atomic<wired_detector_status> _status{wired_detector_status::unknown};
    serial_port_configurator _configure;

    // Touched by the read completions of the running attempt only.
    std::uint8_t _header = 0;
    vantor3_info_message _vantor3_device_info;
    zelvo_grip_device_info_message _zelvo_grip_device_info;
};

}  // namespace corvane::protocol
