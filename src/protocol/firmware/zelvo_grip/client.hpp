#pragma once
// zelvo_grip_firmware_client: the wired ZelvoGrip handle on one serial port, strict
// request/response (one request out, one fixed-length reply in, then the next request),
// requests coalesced oldest-first, each exchange bounded by a deadline.
// Threads: start, stop and the requests may come from any thread; completions and the
// deadline run on the io_context thread (one thread runs it). `_mutex` guards the flags,
// triage and message copies; listeners are notified without it. Completions hold a liveness token and the
// start generation, so a late completion never touches a destroyed or restarted client.
// Do not destroy the client while holding a lock its listeners take.
// Failures are logged and end in stop(); start reports them as false.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>

#include "core/device_client_listener.hpp"
#include "protocol/client_subscription.hpp"
#include "protocol/exchange_deadline.hpp"
#include "protocol/firmware/zelvo_grip/messages.hpp"
#include "protocol/firmware/zelvo_grip/protocol_listener.hpp"
#include "protocol/line_resync.hpp"
#include "protocol/liveness.hpp"
#include "protocol/serial_port.hpp"
#include "protocol/start_generation.hpp"
#include "protocol/timeout.hpp"
#include "protocol/triage_oldest_first.hpp"

namespace corvane::protocol {

class zelvo_grip_firmware_client : public device_client_observable, public zelvo_grip_protocol_observable {
public:
    zelvo_grip_firmware_client(std::string port_name, std::uint64_t deadline_ms, asio::io_context& io_context);
    ~zelvo_grip_firmware_client() override;

    // A device subscribes to both observables with subscribe_to_client (client_subscription.hpp).
    using protocol_listener_type = zelvo_grip_protocol_listener;

    zelvo_grip_firmware_client(const zelvo_grip_firmware_client&) = delete;
    zelvo_grip_firmware_client& operator=(const zelvo_grip_firmware_client&) = delete;

    using device_client_observable::add_listener;
    using device_client_observable::remove_listener;
    using zelvo_grip_protocol_observable::add_listener;
    using zelvo_grip_protocol_observable::remove_listener;

    // Opens and configures the port; false when started already or the port fails.
    bool start();
    // Closes the port and ends the exchange loop; nothing when stopped.
    void stop();

    void send_wakeup();
    void send_state_update();
    void send_error_query(std::uint16_t value);

    bool is_started() const { return _starts.is_started(); }
    const std::string& port_name() const { return _port_name; }
    std::uint64_t deadline_ms() const { return _deadline_ms; }
    static bool is_valid_header(std::uint8_t header) { return zelvo_grip_is_valid_header(header); }

    // Replaces the port settings step (tests inject failures through it).
    void set_port_configurator(serial_port_configurator configure);

private:
    using triage_t =
        triage_oldest_first<zelvo_grip_wakeup_message, zelvo_grip_error_query_message, zelvo_grip_state_update_message>;

    void write_next();
    template <typename message_t>
    void write_message(const message_t& staged, message_t& send_copy, std::uint64_t generation);
    void on_written(std::uint8_t header, std::uint64_t generation, const std::error_code& error,
                    const liveness::guard& alive);
    void read_header(std::uint64_t generation);
    void on_header(std::uint64_t generation, const std::error_code& error, const liveness::guard& alive);
    template <typename message_t>
    void read_payload(message_t& message, std::uint64_t generation);
    template <typename message_t>
    void on_payload(message_t& message, std::uint64_t generation, const std::error_code& error,
                    const liveness::guard& alive);
    void end_exchange(std::uint64_t generation);
    void on_deadline(const liveness::guard& alive);
    // True for the call that stopped the client; by_deadline: only while its expiry is due.
    bool stop_if_started(bool by_deadline = false);
    void stop_network();

    // Set at construction.
    const std::string _port_name;
    const std::uint64_t _deadline_ms;
    liveness _liveness;
    serial_line _line;
    line_resync _resync;
    timeout _deadline;
    exchange_watch _exchange;  // the exchange _deadline bounds

    // Guarded by _mutex.
    mutable std::mutex _mutex;
    start_generation _starts{_mutex};  // moves on at every start and stop
    serial_port_configurator _configure;
    bool _writing = false;
    triage_t _triage;
    std::vector<std::uint8_t> _next_codes;
    zelvo_grip_wakeup_message _wakeup;
    zelvo_grip_error_query_message _error_query;
    zelvo_grip_state_update_message _state_update;
    zelvo_grip_wakeup_message _wakeup_sending;
    zelvo_grip_error_query_message _error_query_sending;
    zelvo_grip_state_update_message _state_update_sending;

    // Touched by the read completions only (one exchange at a time).
    std::uint8_t _header = 0;
    zelvo_grip_device_info_message _device_info;
    zelvo_grip_error_message _error_response;
    zelvo_grip_state_message _state;
};

}  // namespace corvane::protocol
