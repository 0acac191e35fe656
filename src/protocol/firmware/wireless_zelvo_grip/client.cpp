#include "protocol/firmware/wireless_zelvo_grip/client.hpp"

#include <memory>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "core/log.hpp"
#include "protocol/exchange_deadline.hpp"
#include "protocol/guarded_completion.hpp"
#include "protocol/slip.hpp"

namespace corvane::protocol {

wireless_zelvo_grip_firmware_client::wireless_zelvo_grip_firmware_client(std::string port_name,
                                                                         std::uint64_t deadline_ms,
                                                                         asio::io_context& io_context)
    : _port_name(std::move(port_name)),
      _io_context(io_context),
      _line(io_context),
      _deadline(guarded_deadline(static_cast<std::int64_t>(deadline_ms), io_context, _liveness,
                                 [this](const liveness::guard& alive) { on_deadline(alive); })),
      _configure(configure_serial_port),
      _reader(_port_name) {}

wireless_zelvo_grip_firmware_client::~wireless_zelvo_grip_firmware_client() {
    stop();
    _liveness.end();
    _deadline.cancel_and_wait();
}

void wireless_zelvo_grip_firmware_client::set_port_configurator(serial_port_configurator configure) {
    std::lock_guard lock(_stop_mutex);
    _configure = std::move(configure);
}

bool wireless_zelvo_grip_firmware_client::start() {
    {
        std::lock_guard lock(_stop_mutex);
        if (_starts.is_started()) {
            LOG_WARNING("start called when client is already started on serial port({}): skipping...", _port_name);
            return false;
        }
        std::string error_text;
        if (!_line.open(_port_name, error_text, _configure)) {
            LOG_ERROR("unable to open device serial port ({}) with error: ({})", _port_name, error_text);
            reset();
            stop_network();
            return false;
        }
        LOG_INFO("WZG client on serial port({}) starting", _port_name);
        // What the line held before this start is no frame of ours.
        _line.discard_input();
        _writing = false;
        const std::uint64_t generation = _starts.begin();
        _reader.clear_statistics();
        arm_deadline(_starts, _deadline, _silence);
        // The read side belongs to the io_context thread, where a completion of the previous
        // start may still be running.
        asio::post(_io_context,
                   guarded(_liveness.watch(), [this, generation](const liveness::guard&) { read_message(generation); }));
    }
    notify_started();
    LOG_INFO("WZG client on serial port({}) started", _port_name);
    return true;
}

void wireless_zelvo_grip_firmware_client::stop() { (void)stop_if_started(); }

bool wireless_zelvo_grip_firmware_client::stop_if_started(bool by_deadline) {
    {
        std::lock_guard lock(_stop_mutex);
        if (by_deadline) {
            // Stopped meanwhile, restarted, armed again, or bytes waiting to be read.
            if (!expiry_drops_line(judge_expiry(_starts, _deadline, _silence, _line), _port_name, _deadline)) {
                return false;
            }
            LOG_INFO("WZG client on serial port({}) timeout", _port_name);
            _reader.clear_statistics();
        }
        if (!_starts.end()) {
            return false;
        }
        LOG_INFO("WZG client on serial port({}) stopping", _port_name);
        reset();
        stop_network();
        {
            // Nothing requested before a stop goes out after the next start.
            std::lock_guard send_lock(_send_mutex);
            _triage = triage_t{};
        }
        LOG_INFO("WZG client on serial port({}) stopped", _port_name);
    }
    // Released first, so listeners may call into the client.
    notify_stopped();
    return true;
}

// The start/stop lock is held and the client is stopped (or was never started).
void wireless_zelvo_grip_firmware_client::reset() { _reader.clear_statistics(); }

void wireless_zelvo_grip_firmware_client::stop_network() {
    _line.close();  // never throws; pending operations complete with operation_aborted
    _writing = false;
    _deadline.cancel();
}

void wireless_zelvo_grip_firmware_client::set_timeout(std::uint64_t ms) {
    // Under the start/stop lock, so that a start arming the deadline meanwhile is not undone.
    std::lock_guard lock(_stop_mutex);
    retime_deadline(_deadline, static_cast<std::int64_t>(ms));
}

void wireless_zelvo_grip_firmware_client::query_transceiver_info() {
    {
        std::lock_guard lock(_send_mutex);
        stage_transceiver_info_request(_transceiver_info_request);
        _triage.request_send<wzg_transceiver_info_request_message>();
    }
    write_next();
}

void wireless_zelvo_grip_firmware_client::query_handle_info(std::uint16_t handle_id) {
    {
        std::lock_guard lock(_send_mutex);
        stage_handle_info_request(_handle_info_request, handle_id);
        _triage.request_send<wzg_handle_info_request_message>();
    }
    write_next();
}

void wireless_zelvo_grip_firmware_client::set_extension_data(
    const std::array<std::uint8_t, WZG_EXTENSION_DATA_SIZE>& data) {
    const std::uint16_t stamp = wzg_time_stamp();
    {
        std::lock_guard lock(_send_mutex);
        stage_set_extension_data(_set_extension_data, _extension_word, stamp, data);
        _triage.request_send<wzg_set_extension_data_message>();
    }
    write_next();
}

void wireless_zelvo_grip_firmware_client::write_next() {
    std::lock_guard lock(_send_mutex);
    if (!_starts.is_started() || _writing.load() || !_triage.next(_next_codes)) {
        return;
    }
    _writing = true;
    const std::uint64_t generation = _starts.current();
    switch (_next_codes.front()) {
    case WZG_TRANSCEIVER_INFO_HEADER:
        write_message(_transceiver_info_request, generation);
        break;
    case WZG_HANDLE_INFO_HEADER:
        write_message(_handle_info_request, generation);
        break;
    default:
        write_message(_set_extension_data, generation);
        break;
    }
}

// Called with _send_mutex held: the frame goes out as staged at this moment.
template <typename message_t>
void wireless_zelvo_grip_firmware_client::write_message(const message_t& staged, std::uint64_t generation) {
    auto encoded = std::make_shared<std::vector<std::uint8_t>>();
    slip_encode(frame_bytes(staged), *encoded);
    // The handler holds the encoded bytes until the write is over.
    _line.async_write_all(asio::buffer(*encoded),
                          guarded(_liveness.watch(), [this, encoded, generation](const liveness::guard& alive,
                                                                                 const std::error_code& error,
                                                                                 std::size_t) {
                              on_written(generation, error, alive);
                          }));
}

void wireless_zelvo_grip_firmware_client::on_written(std::uint64_t generation, const std::error_code& error,
                                                     const liveness::guard& alive) {
    if (error) {
        LOG_ERROR("async_write on serial port({}) triggered error code({}) with message: {}", _port_name,
                  error.value(), error.message());
        if (_starts.is_current(generation)) {
            stop();
        }
        return;
    }
    {
        std::lock_guard lock(_send_mutex);
        if (!_starts.is_current(generation)) {
            return;  // a write of an earlier start: the current one has its own
        }
        _writing = false;
    }
    notify_message_sent();
    if (alive) {
        write_next();
    }
}

// On the io_context thread. Checked and started under the start/stop lock, so that a read of
// an earlier start never lands on a reopened line.
void wireless_zelvo_grip_firmware_client::read_message(std::uint64_t generation) {
    _starts.if_current(generation, [this, generation] {
        _read_buffer.fill(0);
        _line.async_read_some(asio::buffer(_read_buffer),
                              guarded(_liveness.watch(), [this, generation](const liveness::guard& alive,
                                                                            const std::error_code& error,
                                                                            std::size_t count) {
                                  on_read(generation, error, count, alive);
                              }));
    });
}

void wireless_zelvo_grip_firmware_client::on_read(std::uint64_t generation, const std::error_code& error,
                                                  std::size_t count, const liveness::guard& alive) {
    if (_starts.is_late(error, generation)) {
        return;  // our own close, or a completion of an earlier start: the loop ends
    }
    if (error) {
        LOG_ERROR("Received error during read on serial port({}) triggered error code({}) with message: {}",
                  _port_name, error.value(), error.message());
        stop();
        return;
    }
    // Re-armed only for the current start, in one step with the test.
    if (!_starts.if_current(generation, [this] { arm_deadline(_starts, _deadline, _silence); })) {
        return;
    }
    if (_reader_generation != generation) {
        _reader_generation = generation;
        _reader.discard_chunk();  // bytes of an earlier start are no part of this stream
    }
    _reader.feed(std::span<const std::uint8_t>(_read_buffer.data(), count),
                 [&](wzg_frame_kind kind, std::span<const std::uint8_t> frame) {
                     // Frames after a stop (handle-info error, a listener) are not handed out,
                     // and a client destroyed by a listener is left alone.
                     if (!alive || !_starts.is_current(generation)) {
                         return false;
                     }
                     process_message(kind, frame, alive);
                     return static_cast<bool>(alive);
                 });
    if (alive) {
        read_message(generation);
    }
}

// A listener may destroy the client from this thread: `alive` is checked after each call out.
void wireless_zelvo_grip_firmware_client::process_message(wzg_frame_kind kind, std::span<const std::uint8_t> frame,
                                                          const liveness::guard& alive) {
    switch (kind) {
    case wzg_frame_kind::error_response:
        LOG_WARNING("Received error response for header({}), query_index({})", frame[0], frame[1]);
        return;
    case wzg_frame_kind::transceiver_info:
        notify_transceiver_info_received(wzg_read_payload<wireless_zelvo_grip_transceiver_info_payload>(frame));
        break;
    case wzg_frame_kind::handle_info_error:
        LOG_ERROR("ERROR on device_info request response");
        stop();
        break;
    case wzg_frame_kind::multiple_handles:
        LOG_ERROR("\n============\nMultiple handles({}) connected to a single dongle! This is currently not "
                  "supported.\n============",
                  frame[4]);
        break;
    case wzg_frame_kind::handle_info:
        notify_handle_info_received(wzg_read_payload<wireless_zelvo_grip_handle_info_payload>(frame));
        break;
    case wzg_frame_kind::extended_status:
        notify_extended_status_received(wzg_read_payload<wireless_zelvo_grip_status_payload>(frame));
        break;
    case wzg_frame_kind::status:
        notify_status_received(wzg_read_payload<wireless_zelvo_grip_status_payload>(frame));
        break;
    case wzg_frame_kind::too_short:
    case wzg_frame_kind::unknown:
        return;
    }
    if (alive) {
        notify_message_received();
    }
}

void wireless_zelvo_grip_firmware_client::on_deadline(const liveness::guard& alive) {
    // Only the call that stops the client reports the deadline, not one that lost to a stop,
    // nor one of a start that another thread ended (and maybe replaced) meanwhile.
    if (stop_if_started(true) && alive) {
        notify_deadline();
    }
}

}  // namespace corvane::protocol
