#pragma once
// wireless_zelvo_grip_firmware_client: the USB transceiver of one wireless ZelvoGrip. Writing
// and reading are independent: requests go out one frame at a time, oldest first, as soon as
// the previous write completed; the read loop cuts the incoming stream into SLIP frames,
// checks them and hands good ones to the listeners. A deadline stops the client when the
// stream stays silent.
// Threads: start, stop, set_timeout and the requests may come from any thread; completions
// and the deadline run on the io_context thread (one thread runs it). `_stop_mutex`
// serialises start, stop and the start of each read; `_send_mutex` guards the staged frames,
// the triage and the write path; listeners are notified without either. Completions hold a
// liveness token and the start generation.
// Do not destroy the client while holding a lock its listeners take.
// Failures are logged and end in stop(); start reports them as false.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>

#include "core/device_client_listener.hpp"
#include "protocol/client_subscription.hpp"
#include "protocol/exchange_deadline.hpp"
#include "protocol/firmware/wireless_zelvo_grip/frame_reader.hpp"
#include "protocol/firmware/wireless_zelvo_grip/protocol_listener.hpp"
#include "protocol/firmware/wireless_zelvo_grip/requests.hpp"
#include "protocol/liveness.hpp"
#include "protocol/serial_port.hpp"
#include "protocol/start_generation.hpp"
#include "protocol/timeout.hpp"
#include "protocol/triage_oldest_first.hpp"

namespace corvane::protocol {

class wireless_zelvo_grip_firmware_client : public device_client_observable,
                                            public wireless_zelvo_grip_protocol_observable {
public:
    static constexpr std::size_t READ_SIZE = 20;

    wireless_zelvo_grip_firmware_client(std::string port_name, std::uint64_t deadline_ms,
                                        asio::io_context& io_context);
    ~wireless_zelvo_grip_firmware_client() override;

    // A device subscribes to both observables with subscribe_to_client (client_subscription.hpp).
    using protocol_listener_type = wireless_zelvo_grip_protocol_listener;

    wireless_zelvo_grip_firmware_client(const wireless_zelvo_grip_firmware_client&) = delete;
    wireless_zelvo_grip_firmware_client& operator=(const wireless_zelvo_grip_firmware_client&) = delete;

    using device_client_observable::add_listener;
    using device_client_observable::remove_listener;
    using wireless_zelvo_grip_protocol_observable::add_listener;
    using wireless_zelvo_grip_protocol_observable::remove_listener;

    // Opens and configures the port and starts reading; writes nothing.
    bool start();
    void stop();
    // A running deadline restarts with the new length; an idle one stays idle.
    void set_timeout(std::uint64_t ms);

    void query_transceiver_info();
    void query_handle_info(std::uint16_t handle_id);
    void set_extension_data(const std::array<std::uint8_t, WZG_EXTENSION_DATA_SIZE>& data);

    bool is_started() const { return _starts.is_started(); }
    const std::string& port_name() const { return _port_name; }
    std::int64_t timeout_ms() const { return _deadline.get_duration(); }
    // Checksum statistics since the last evaluation, and short frames dropped since construction.
    const wzg_frame_reader& statistics() const { return _reader; }

    // Replaces the port settings step (tests inject failures through it).
    void set_port_configurator(serial_port_configurator configure);

private:
    using triage_t = triage_oldest_first<wzg_handle_info_request_message, wzg_transceiver_info_request_message,
                                         wzg_set_extension_data_message>;

    void write_next();
    template <typename message_t>
    void write_message(const message_t& staged, std::uint64_t generation);
    void on_written(std::uint64_t generation, const std::error_code& error, const liveness::guard& alive);
    void read_message(std::uint64_t generation);
    void on_read(std::uint64_t generation, const std::error_code& error, std::size_t count,
                 const liveness::guard& alive);
    void process_message(wzg_frame_kind kind, std::span<const std::uint8_t> frame, const liveness::guard& alive);
    void on_deadline(const liveness::guard& alive);
    // True for the call that stopped the client; by_deadline: only while its expiry is due,
    // logging the timeout and clearing the reader's statistics first.
    bool stop_if_started(bool by_deadline = false);
    void reset();
    void stop_network();

    // Set at construction.
    const std::string _port_name;
    asio::io_context& _io_context;
    liveness _liveness;
    serial_line _line;
    timeout _deadline;
    exchange_watch _silence;  // the silence _deadline bounds

    // Start and stop.
    mutable std::mutex _stop_mutex;
    start_generation _starts{_stop_mutex};  // moves on at every start and stop
    serial_port_configurator _configure;

    // Guarded by _send_mutex.
    std::mutex _send_mutex;
    std::atomic<bool> _writing{false};
    std::uint16_t _extension_word = 0;
    triage_t _triage;
    std::vector<std::uint8_t> _next_codes;
    wzg_handle_info_request_message _handle_info_request;
    wzg_transceiver_info_request_message _transceiver_info_request;
    wzg_set_extension_data_message _set_extension_data;

    // Touched by the read completions only.
    std::array<std::uint8_t, READ_SIZE> _read_buffer{};
    std::uint64_t _reader_generation = 0;
    wzg_frame_reader _reader;
};

}  // namespace corvane::protocol
