/*
 * Identifies the device on a serial port: it writes a handshake query, reads one header byte, and
 * uses that byte to pick a Vantor3 or a zelvo_grip device-info payload to read. start opens the
 * port under _mutex, drops stale input, begins a generation and sends the query. Each asynchronous
 * completion checks that generation, so completions from a closed or earlier attempt fall through.
 * Every ending (I/O error, unknown header, a device found, the deadline) goes through end_attempt,
 * which sets the status, ends the generation, closes the line and cancels the deadline under the
 * lock. It then notifies stopped with the lock released.
 */
#include "protocol/firmware/wired_detector.hpp"

#include <array>
#include <asio/buffer.hpp>
#include <type_traits>
#include <utility>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "protocol/exchange_deadline.hpp"
#include "protocol/guarded_completion.hpp"

namespace corvane::protocol {

namespace {

// The handshake leaves flow control as the driver has it, like the wired handle's client.
void configure_detection_port(asio::serial_port& port) {
    // Default configurator, giving 8 data bits, no parity and one stop bit at SERIAL_BAUD_RATE;
    // set_port_configurator can replace it, and open receives whichever is current at start.
    port.set_option(asio::serial_port_base::baud_rate(SERIAL_BAUD_RATE));
    port.set_option(asio::serial_port_base::parity(asio::serial_port_base::parity::none));
    port.set_option(asio::serial_port_base::character_size(8));
    port.set_option(asio::serial_port_base::stop_bits(asio::serial_port_base::stop_bits::one));
}

// to_string indexes this by the enum's numeric value, so the order must follow
// wired_detector_status: index 4 gives "vantor3".
constexpr std::array<std::string_view, 7> STATUS_NAMES{"unknown", "failed",     "unsupported",        "timeout",
                                                       "vantor3", "zelvo_grip", "wireless_zelvo_grip"};

}  // namespace

std::string_view to_string(wired_detector_status status) {
    // A value past the table yields an empty view instead of an out-of-bounds read.
    const auto index = static_cast<std::size_t>(status);
    return index < STATUS_NAMES.size() ? STATUS_NAMES[index] : std::string_view();
}

// The deadline takes the timeout in milliseconds and is tied to _liveness, so its callback reaches
// on_deadline through the same guard the I/O completions use.
wired_detector::wired_detector(std::string port_name, std::chrono::milliseconds timeout, asio::io_context& io_context)
    : _port_name(std::move(port_name)),
      _timeout(timeout),
      _line(io_context),
      _deadline(guarded_deadline(timeout.count(), io_context, _liveness,
                                 [this](const liveness::guard& alive) { on_deadline(alive); })),
      _configure(configure_detection_port) {}

// Stops any running attempt first, then ends _liveness, which the guarded callbacks watch, and
// finally cancels the deadline and waits on it, because its callback captures this.
wired_detector::~wired_detector() {
    stop();
    _liveness.end();
    _deadline.cancel_and_wait();
}

// Taken under the same mutex start reads it with; a change applies from the next start, not to an
// attempt already running.
void wired_detector::set_port_configurator(serial_port_configurator configure) {
    std::lock_guard lock(_mutex);
    _configure = std::move(configure);
}

void wired_detector::start() {
    // The generation is carried out of the locked block so notify_started and the first write run
    // without _mutex held.
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(_mutex);
        // A second start while running only warns; status, port and generation stay as they are.
        if (_starts.is_started()) {
            LOG_WARNING("start called when wired_detector is already started on serial port({}): skipping...",
                        _port_name);
            return;
        }
        // Reset before opening, so a running attempt reads unknown until it ends and a failed open
        // reads failed.
        _status = wired_detector_status::unknown;
        std::string error_text;
        // A port whose settings fail is closed again by open().
        if (!_line.open(_port_name, error_text, _configure)) {
            LOG_WARNING("unable to open device serial port ({}) with error: ({})", _port_name, error_text);
            LOG_INFO("detection failed on port({})", _port_name);
            // No generation has begun here, so a later stop returns early and no stopped
            // notification is sent.
            _status = wired_detector_status::failed;
            return;
        }
        // Bytes already waiting are no answer to this query: a reply the device sent after its
        // previous user closed the port would otherwise be read as this handshake's header.
        _line.discard_input();
        LOG_INFO("wired_detector on serial port({}) starting", _port_name);
        generation = _starts.begin();
    }
    notify_started();
    LOG_INFO("wired_detector on serial port({}) started", _port_name);
    send_handshake_query(generation);
}

void wired_detector::stop() {
    {
        std::lock_guard lock(_mutex);
        // end() answering false means nothing is running: repeated stops are harmless and notify
        // stopped at most once.
        if (!_starts.end()) {
            return;
        }
        close_attempt();
    }
    after_stop();
}

void wired_detector::close_attempt() {
    LOG_INFO("wired_detector on serial port({}) stopping", _port_name);
    _line.close();  // pending transfers complete with operation_aborted and are ignored
    _deadline.cancel();
}

// Always reached with _mutex released, so stopped listeners never run under the lock.
void wired_detector::after_stop() {
    notify_stopped();
    LOG_INFO("wired_detector on serial port({}) stopped", _port_name);
}

// Returns true only for the caller that actually ended the attempt. The check and the end share
// one lock, so when an I/O completion and the deadline race, exactly one sets the status. The
// deadline path ignores generation and asks judge_expiry instead.
template <typename log_t>
bool wired_detector::end_attempt(std::uint64_t generation, wired_detector_status status, log_t&& log_status,
                                 bool by_deadline) {
    {
        std::lock_guard lock(_mutex);
        // By the deadline: not when restarted meanwhile, armed again, or with a reply on its way.
        const bool running = by_deadline ? expiry_drops_line(judge_expiry(_starts, _deadline, _exchange, _line),
                                                             _port_name, _deadline)
                                         : _starts.is_current(generation);
        if (!running) {
            return false;
        }
        // The log runs only for the winning ending and before the status changes, so its lines
        // precede the new state.
        log_status();
        _status = status;
        _starts.end();
        close_attempt();
    }
    after_stop();
    return true;
}

void wired_detector::reset() {
    LOG_INFO("wired_detector reset on serial port({})", _port_name);
    update_status_unknown();
}

// Unlike stop, this sets unknown even when no attempt runs; if one runs, it is closed and stopped
// is notified.
void wired_detector::update_status_unknown() {
    {
        std::lock_guard lock(_mutex);
        LOG_INFO("detection status reset to unknown device on port({})", _port_name);
        _status = wired_detector_status::unknown;
        if (!_starts.end()) {
            return;
        }
        close_attempt();
    }
    after_stop();
}

// The result is ignored: a failure arriving after another ending has already taken place changes
// nothing.
void wired_detector::update_status_failed(std::uint64_t generation) {
    end_attempt(generation, wired_detector_status::failed,
                [this] { LOG_INFO("detection failed on port({})", _port_name); });
}

void wired_detector::send_handshake_query(std::uint64_t generation) {
    _starts.if_current(generation, [this, generation] {
        // Armed before the write, so the timeout covers the write and the whole reply.
        arm_deadline(_starts, _deadline, _exchange);
        _line.async_write_all(
            _query.buffer(), guarded(_liveness.watch(), [this, generation](const liveness::guard& alive,
                                                                           const std::error_code& error, std::size_t) {
                if (_starts.is_late(error, generation)) {
                    return;  // our own close, or a completion of an earlier attempt
                }
                if (error) {
                    LOG_ERROR("async_write on serial port({}) triggered error code({}) with message: {} ", _port_name,
                              error.value(), error.message());
                    update_status_failed(generation);
                    return;
                }
                notify_message_sent();
                // The header read is started only while the guard reports alive.
                if (alive) {
                    read_handshake_header(generation);
                }
            }));
    });
}

void wired_detector::read_handshake_header(std::uint64_t generation) {
    _starts.if_current(generation, [this, generation] {
        _header = 0;
        _line.async_read_exact(
            asio::buffer(&_header, 1),
            guarded(_liveness.watch(),
                    [this, generation](const liveness::guard&, const std::error_code& error, std::size_t) {
                        if (_starts.is_late(error, generation)) {
                            return;
                        }
                        if (error) {
                            LOG_ERROR("async_read on serial port({}) triggered error code({}) with message: {} ",
                                      _port_name, error.value(), error.message());
                            update_status_failed(generation);
                            return;
                        }
                        // Marks the reply as begun before the payload read; judge_expiry uses this
                        // as the "reply on its way" case, so an expiry mid-payload need not drop
                        // the line.
                        _exchange.note_reply_begun();
                        read_handshake_payload(generation);
                    }));
    });
}

void wired_detector::read_handshake_payload(std::uint64_t generation) {
    // The header byte alone picks which payload buffer is filled. Any other byte fails the attempt
    // without reading further, leaving the rest of that reply unread.
    switch (_header) {
        case vantor3_code::DEVICE_INFO:
            _starts.if_current(generation, [this, generation] {
                _line.async_read_exact(
                    _vantor3_device_info.payload_buffer(),
                    guarded(_liveness.watch(), [this, generation](const liveness::guard& alive,
                                                                  const std::error_code& error, std::size_t) {
                        on_device_info(generation, error, alive, _vantor3_device_info);
                    }));
            });
            return;
        case ZG_DEVICE_INFO_HEADER:
            _starts.if_current(generation, [this, generation] {
                _line.async_read_exact(
                    _zelvo_grip_device_info.payload_buffer(),
                    guarded(_liveness.watch(), [this, generation](const liveness::guard& alive,
                                                                  const std::error_code& error, std::size_t) {
                        on_device_info(generation, error, alive, _zelvo_grip_device_info);
                    }));
            });
            return;
        default:
            LOG_WARNING(
                "received unhandled device info code({}). Expecting vantor3 ({}) or zelvo_grip({}) device info code.",
                static_cast<unsigned>(_header), static_cast<unsigned>(vantor3_code::DEVICE_INFO),
                static_cast<unsigned>(ZG_DEVICE_INFO_HEADER));
            update_status_failed(generation);
            return;
    }
}

// Shared by both device kinds; the update_status overload, and thus the detected status, follows
// from the payload type of message_t.
template <typename message_t>
void wired_detector::on_device_info(std::uint64_t generation, const std::error_code& error,
                                    const liveness::guard& alive, const message_t& message) {
    if (_starts.is_late(error, generation)) {
        return;
    }
    if (error) {
        // The two lines differ only by the arm's final blank.
        if constexpr (std::is_same_v<message_t, vantor3_info_message>) {
            LOG_ERROR("async_read on serial port({}) triggered error code({}) with message: {} ", _port_name,
                      error.value(), error.message());
        } else {
            LOG_ERROR("async_read on serial port({}) triggered error code({}) with message: {}", _port_name,
                      error.value(), error.message());
        }
        update_status_failed(generation);
        return;
    }
    update_status(generation, message.payload(), alive);
}

void wired_detector::update_status(std::uint64_t generation, const vantor3_device_info_payload& info,
                                   const liveness::guard& alive) {
    const bool ended = end_attempt(generation, wired_detector_status::vantor3, [this, &info] {
        LOG_INFO("vantor3 detected on port({})", _port_name);
        LOG_INFO("device details: id({:04X}), model({}), hardware version({}), firmware version({}), uuid({})",
                 info.device_id, static_cast<unsigned>(info.model), static_cast<unsigned>(info.major_version),
                 static_cast<unsigned>(info.minor_version), core::to_hex(info.uuid));
    });
    // Received is notified only when this reply ended the attempt, so a reply losing the race to
    // the deadline or a stop reports nothing.
    if (ended && alive) {
        notify_message_received();
    }
}

void wired_detector::update_status(std::uint64_t generation, const zelvo_grip_device_info_payload& info,
                                   const liveness::guard& alive) {
    const bool ended = end_attempt(generation, wired_detector_status::zelvo_grip, [this, &info] {
        LOG_INFO("zelvo_grip detected on port({})", _port_name);
        LOG_INFO("device details: id({:04X}), model({}), hardware version({}), firmware version({})",
                 static_cast<unsigned>(info.device_id), static_cast<unsigned>(info.model),
                 static_cast<unsigned>(info.hardware_version), static_cast<unsigned>(info.firmware_version));
    });
    if (ended && alive) {
        notify_message_received();
    }
}

// The early return skips the lock for a deadline firing after the attempt already ended; 0 is
// passed because the deadline path does not compare generations.
void wired_detector::on_deadline(const liveness::guard& alive) {
    if (!_starts.is_started()) {
        return;
    }
    // The deadline line is part of the timeout step, so it is written only for a running attempt.
    const bool ended = end_attempt(
        0, wired_detector_status::timeout,
        [this] {
            LOG_INFO("wired_detector deadline reached on serial port({}): detection failed", _port_name);
            LOG_INFO("detection timeout on port({})", _port_name);
        },
        true);
    // As with replies, deadline listeners hear only of an expiry that really ended the attempt.
    if (ended && alive) {
        notify_deadline();
    }
}

serialization::json::value wired_detector::to_json() const {
    serialization::json::value json;
    json["port_name"] = _port_name;
    // An out-of-table status shows as an empty string, per to_string.
    json["status"] = std::string(to_string(status()));
    // Stored in milliseconds, reported in seconds: 1500 ms becomes 1.5.
    json["timeout"] = static_cast<double>(_timeout.count()) / 1000.0;
    return json;
}

}  // namespace corvane::protocol
