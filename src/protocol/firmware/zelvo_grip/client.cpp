#include "protocol/firmware/zelvo_grip/client.hpp"

#include <asio/error.hpp>

#include "core/log.hpp"
#include "protocol/exchange_deadline.hpp"
#include "protocol/exchange_read.hpp"
#include "protocol/guarded_completion.hpp"

namespace corvane::protocol {

namespace {

// The wired handle keeps whatever flow control its driver has.
void configure_wired_handle_port(asio::serial_port& port) {
    port.set_option(asio::serial_port_base::baud_rate(SERIAL_BAUD_RATE));
    port.set_option(asio::serial_port_base::parity(asio::serial_port_base::parity::none));
    port.set_option(asio::serial_port_base::character_size(8));
    port.set_option(asio::serial_port_base::stop_bits(asio::serial_port_base::stop_bits::one));
}

}  // namespace

zelvo_grip_firmware_client::zelvo_grip_firmware_client(std::string port_name, std::uint64_t deadline_ms,
                                                       asio::io_context& io_context)
    : _port_name(std::move(port_name)),
      _deadline_ms(deadline_ms),
      _line(io_context),
      _resync(io_context, _liveness, _line),
      _deadline(guarded_deadline(static_cast<std::int64_t>(deadline_ms), io_context, _liveness,
                                 [this](const liveness::guard& alive) { on_deadline(alive); })),
      _configure(configure_wired_handle_port) {}

zelvo_grip_firmware_client::~zelvo_grip_firmware_client() {
    stop();
    _liveness.end();
    _deadline.cancel_and_wait();
}

void zelvo_grip_firmware_client::set_port_configurator(serial_port_configurator configure) {
    std::lock_guard lock(_mutex);
    _configure = std::move(configure);
}

bool zelvo_grip_firmware_client::start() {
    {
        std::lock_guard lock(_mutex);
        if (_starts.is_started()) {
            LOG_WARNING("start called when client is already started on serial port({}): skipping...", _port_name);
            return false;
        }
        std::string error_text;
        // A port whose settings fail is closed again by open().
        if (!_line.open(_port_name, error_text, _configure)) {
            LOG_ERROR("unable to open device serial port ({}) with error: ({})", _port_name, error_text);
            return false;
        }
        LOG_INFO("client on serial port({}) starting", _port_name);
        // What the line held before this start (a late reply, noise) is no reply of ours.
        _line.discard_input();
        _writing = false;
        _starts.begin();
    }
    notify_started();
    LOG_INFO("client on serial port({}) started", _port_name);
    write_next();  // a request made while stopped goes out now
    return true;
}

void zelvo_grip_firmware_client::stop() { (void)stop_if_started(); }

bool zelvo_grip_firmware_client::stop_if_started(bool by_deadline) {
    {
        std::lock_guard lock(_mutex);
        // Restarted by another thread meanwhile, armed again, or a reply on its way.
        if (by_deadline &&
            !expiry_drops_line(judge_expiry(_starts, _deadline, _exchange, _line), _port_name, _deadline)) {
            return false;
        }
        if (!_starts.end()) {
            return false;
        }
        LOG_INFO("client on serial port({}) stopping", _port_name);
        _writing = false;
        stop_network();  // under the lock: a concurrent start finds the line closed
        // Nothing requested before a stop goes out after the next start.
        _triage = triage_t{};
    }
    // A listener may release the client's owner: nothing of the client is touched after the report.
    const std::string port = _port_name;
    notify_stopped();
    LOG_INFO("client on serial port({}) stopped", port);
    return true;
}

void zelvo_grip_firmware_client::stop_network() {
    _line.close();  // pending operations complete with operation_aborted
    _deadline.cancel();
}

void zelvo_grip_firmware_client::send_wakeup() {
    {
        std::lock_guard lock(_mutex);
        _triage.request_send<zelvo_grip_wakeup_message>();
    }
    write_next();
}

void zelvo_grip_firmware_client::send_state_update() {
    {
        std::lock_guard lock(_mutex);
        _triage.request_send<zelvo_grip_state_update_message>();
    }
    write_next();
}

void zelvo_grip_firmware_client::send_error_query(std::uint16_t value) {
    {
        std::lock_guard lock(_mutex);
        _error_query.payload().value = value;
        _triage.request_send<zelvo_grip_error_query_message>();
    }
    write_next();
}

void zelvo_grip_firmware_client::write_next() {
    std::lock_guard lock(_mutex);
    if (!_starts.is_started() || _writing || !_triage.next(_next_codes)) {
        return;
    }
    _writing = true;
    arm_deadline(_starts, _deadline, _exchange);
    switch (_next_codes.front()) {
    case ZG_WAKEUP_HEADER:
        write_message(_wakeup, _wakeup_sending, _starts.current());
        break;
    case ZG_ERROR_HEADER:
        write_message(_error_query, _error_query_sending, _starts.current());
        break;
    default:
        write_message(_state_update, _state_update_sending, _starts.current());
        break;
    }
}

// Called with _mutex held. The send copy stays untouched until its write completes: the next
// write of any kind waits for this exchange to end.
template <typename message_t>
void zelvo_grip_firmware_client::write_message(const message_t& staged, message_t& send_copy,
                                               std::uint64_t generation) {
    send_copy = staged;
    constexpr std::uint8_t header = message_t::CODES[0];
    _line.async_write_all(send_copy.buffer(),
                          guarded(_liveness.watch(), [this, generation](const liveness::guard& alive,
                                                                        const std::error_code& error, std::size_t) {
                              on_written(header, generation, error, alive);
                          }));
}

void zelvo_grip_firmware_client::on_written(std::uint8_t header, std::uint64_t generation,
                                            const std::error_code& error, const liveness::guard& alive) {
    if (error) {
        LOG_ERROR("async_write on serial port({}) triggered error code({}) with message: {}", _port_name,
                  error.value(), error.message());
        if (_starts.is_current(generation)) {
            stop();
        }
        return;
    }
    if (!_starts.is_current(generation)) {
        return;
    }
    notify_message_sent();
    if (!alive) {
        return;  // a listener destroyed the client from this thread
    }
    switch (header) {
    case ZG_WAKEUP_HEADER:
        notify_wakeup_sent();
        break;
    case ZG_ERROR_HEADER:
        notify_error_query_sent();
        break;
    default:
        notify_state_update_sent();
        break;
    }
    if (alive) {
        read_header(generation);
    }
}

// Reads are checked and started under _mutex, so that a completion of an earlier start never
// reads from a reopened line.
void zelvo_grip_firmware_client::read_header(std::uint64_t generation) {
    _starts.if_current(generation, [this, generation] {
        _header = 0;
        _line.async_read_exact(asio::buffer(&_header, 1),
                               guarded(_liveness.watch(), [this, generation](const liveness::guard& alive,
                                                                             const std::error_code& error,
                                                                             std::size_t) {
                                   on_header(generation, error, alive);
                               }));
    });
}

void zelvo_grip_firmware_client::on_header(std::uint64_t generation, const std::error_code& error,
                                           const liveness::guard& alive) {
    (void)alive;
    if (_starts.is_late(error, generation)) {
        return;  // our own close, or a completion of an earlier start
    }
    if (error) {
        LOG_ERROR("async read on serial port({}) triggered an error code({}) with message: {}", _port_name,
                  error.value(), error.message());
        stop();
        return;
    }
    _exchange.note_reply_begun();
    switch (_header) {
    case ZG_DEVICE_INFO_HEADER:
        read_payload(_device_info, generation);
        return;
    case ZG_STATE_HEADER:
        read_payload(_state, generation);
        return;
    case ZG_ERROR_HEADER:
        read_payload(_error_response, generation);
        return;
    case ZG_WAKEUP_HEADER:
    case ZG_STATE_UPDATE_HEADER:
        LOG_WARNING("serial port({}) received unhandled header code({:X})", _port_name, _header);
        break;
    default:
        LOG_ERROR("serial port({}) received invalid header code({:X})", _port_name, _header);
        break;
    }
    // The rest of what came is dropped until the line is quiet. The deadline stays armed: the
    // next request restarts it, or it ends a silent handle.
    _resync.start([this, generation] { return _starts.is_current(generation); },
                  [this, generation] { end_exchange(generation); });
}

template <typename message_t>
void zelvo_grip_firmware_client::read_payload(message_t& message, std::uint64_t generation) {
    // The payload came with its header as a rule: taken at once when it is all in.
    read_for_start(_line, _starts, _liveness, message.payload_buffer(), generation, true,
                   [this, &message, generation](const liveness::guard& alive, const std::error_code& error) {
                       on_payload(message, generation, error, alive);
                   });
}

template <typename message_t>
void zelvo_grip_firmware_client::on_payload(message_t& message, std::uint64_t generation,
                                            const std::error_code& error, const liveness::guard& alive) {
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
        _starts, generation, _deadline, *this, alive,
        [this, &message] {
            if constexpr (std::is_same_v<message_t, zelvo_grip_device_info_message>) {
                notify_device_info_received(message.payload());
            } else if constexpr (std::is_same_v<message_t, zelvo_grip_error_message>) {
                notify_error_response_received(message.payload());
            } else {
                notify_state_received(message.payload());
            }
        },
        [this, generation] { end_exchange(generation); });
}

void zelvo_grip_firmware_client::end_exchange(std::uint64_t generation) {
    if (_starts.if_current(generation, [this] { _writing = false; })) {
        write_next();
    }
}

void zelvo_grip_firmware_client::on_deadline(const liveness::guard& alive) {
    // Only the call that stops the client reports the deadline, not one that lost to a stop,
    // nor one of a start that another thread ended (and maybe replaced) meanwhile.
    if (stop_if_started(true) && alive) {
        notify_deadline();
    }
}

}  // namespace corvane::protocol
