#include "protocol/firmware/vantor3/vantor3_client.hpp"

#include <utility>

#include "protocol/firmware/vantor3/vantor3_protocol.hpp"

namespace corvane::protocol {

vantor3_client::vantor3_client(const std::string& port_name, std::int64_t timeout_ms, asio::io_context& io_context)
    : _port_name(port_name),
      _serial_port(io_context),
      _resync(io_context, _alive, _serial_port),
      _timeout(guarded_deadline(timeout_ms, io_context, _alive,
                                 [this](const liveness::guard& alive) { on_deadline(alive); })) {}

vantor3_client::~vantor3_client() {
    stop();
    // From here on no completion enters; one running on another thread is waited for.
    _alive.end();
    _timeout.cancel();
}

bool vantor3_client::start() {
    {
        std::lock_guard lifecycle(_lifecycle_mutex);
        if (_starts.is_started()) {
            LOG_WARNING("start called when client is already started on serial port({}): skipping...", _port_name);
            return false;
        }
        // Completions of the previous start stopped at its stop, before the line is reopened.
        std::string error_text;
        if (!_serial_port.open(_port_name, error_text)) {
            LOG_ERROR("unable to open device serial port ({}) with error: ({})", _port_name, error_text);
            return false;
        }
        LOG_INFO("Vantor client on serial port({}) starting", _port_name);
        // What the line held before this start (a late reply, noise) is no reply of ours.
        _serial_port.discard_input();
        std::lock_guard write_lock(_write_mutex);
        _awaiting_response = false;
        _starts.begin();
    }
    // No client lock is held while listeners run: they take their own locks, which their
    // owners may hold while calling start or stop.
    notify_started();
    write_next();
    LOG_INFO("Vantor client on serial port({}) started", _port_name);
    return true;
}

void vantor3_client::stop() { (void)stop_started(false); }

bool vantor3_client::stop_started(bool by_deadline, const vantor3_parting_hold& parting) {
    {
        std::lock_guard lifecycle(_lifecycle_mutex);
        if (!_starts.is_started()) {
            return false;
        }
        // Under the write mutex, so no dispatch can slip a write (and a deadline) in between.
        std::lock_guard write_lock(_write_mutex);
        if (by_deadline) {
            // Restarted by another thread meanwhile, armed again, or a reply on its way.
            if (!expiry_drops_line(judge_expiry(_starts, _timeout, _exchange, _serial_port), _port_name, _timeout)) {
                return false;
            }
            LOG_DEBUG("Vantor3 port({}) timeout({}) reached", _port_name, _timeout.get_duration());
        }
        LOG_INFO("Vantor client on serial port({}) stopping", _port_name);
        (void)_starts.end();
        if (by_deadline) {
            write_parting_hold(parting);
        }
        stop_network();
        // Nothing requested before a stop goes out after the next start.
        _triage = vantor3_triage{};
    }
    // A listener may release the client's owner: nothing of the client is touched after the report.
    const std::string port = _port_name;
    notify_stopped();
    LOG_INFO("Vantor client on serial port({}) stopped", port);
    return true;
}

void vantor3_client::stop_network() {
    _serial_port.close();
    _awaiting_response = false;
    _timeout.cancel();
}

void vantor3_client::set_timeout(std::int64_t timeout_ms) {
    // The write mutex keeps the end of an exchange from slipping between the test and the arming.
    std::lock_guard write_lock(_write_mutex);
    retime_deadline(_timeout, timeout_ms);
}

void vantor3_client::on_deadline(const liveness::guard& alive) {
    // Chosen before any client lock is taken; written only if this expiry drops the line.
    vantor3_parting_hold parting;
    ask_parting_hold(parting);
    if (!alive) {
        return;  // a listener released the client
    }
    // Only the call that stops the client reports the deadline, not one that lost to a stop,
    // nor one of a start that another thread ended (and maybe replaced) meanwhile.
    if (stop_started(true, parting) && alive) {
        notify_deadline();
    }
}

void vantor3_client::write_parting_hold(const vantor3_parting_hold& hold) {
    if (hold.what == vantor3_parting_hold::kind::none) {
        return;
    }
    const bool position = hold.what == vantor3_parting_hold::kind::position;
    std::string error_text;
    const auto write = [&](auto message, const auto& payload) {
        message.set_payload(payload);
        return _serial_port.write_now(message.buffer(), error_text);
    };
    const bool written =
        position ? write(vantor3_outgoing::end_effector_position{},
                         create_vantor3_end_effector_position_payload(hold.values))
                 : write(vantor3_outgoing::end_effector_force{}, create_vantor3_end_effector_force_payload(hold.values));
    if (written) {
        LOG_INFO("Vantor client on serial port({}) left holding: {} ({}, {}, {}) written before its port closes",
                 _port_name, position ? "cursor position" : "cursor force", hold.values.x, hold.values.y,
                 hold.values.z);
    } else {
        LOG_WARNING("Vantor client on serial port({}) could not write its hold before its port closes: {}", _port_name,
                    error_text);
    }
}

void vantor3_client::write_next() {
    std::lock_guard write_lock(_write_mutex);
    if (!_starts.is_started() || _awaiting_response) {
        return;
    }
    if (_triage.next(_next_codes)) {
        write_message(std::as_const(_next_codes));  // the dispatcher, not a writer
    }
}

namespace {

void log_unmapped_codes(const std::vector<std::uint8_t>& codes) {
    const std::uint8_t header = codes.empty() ? 0 : codes[0];
    if (codes.size() >= 2 && vantor3_header_has_subcode(header)) {
        const std::uint8_t subcode = codes[1];
        const bool has_subsubcode = header == vantor3_code::CONFIGURATION &&
                                    subcode >= vantor3_code::GRAVITY_COMPENSATION &&
                                    subcode <= vantor3_code::RETURN_HOME;
        if (has_subsubcode && codes.size() >= 3) {
            LOG_WARNING("unhandled codes sequence provided header({:X}), subcode({:X}), subsubcode({:X}): skipping...",
                        header, subcode, codes[2]);
        } else {
            LOG_WARNING("unhandled codes sequence provided header({:X}), subcode({:X}): skipping...", header, subcode);
        }
        return;
    }
    LOG_WARNING("write message with unhandled header({:X}): skipping...", header);
}

}  // namespace

// Called by write_next only, under the write mutex.
void vantor3_client::write_message(const std::vector<std::uint8_t>& codes) {
    if (!is_vantor3_codes_valid(codes)) {
        LOG_WARNING("invalid codes provided: skipping...");
        return;
    }
    _awaiting_response = true;
    arm_deadline(_starts, _timeout, _exchange);
    const bool known = visit_vantor3_outgoing(codes, [this](auto tag) {
        using message_t = typename decltype(tag)::type;
        auto& send_buffer = std::get<message_t>(_send_buffers);
        send_buffer = std::get<message_t>(_requests);
        write_message(send_buffer);
    });
    if (!known) {
        // Nothing was written: the deadline ends this exchange.
        log_unmapped_codes(codes);
    }
}

void vantor3_client::resync(std::uint64_t generation) {
    _resync.start([this, generation] { return _starts.is_current(generation); },
                  [this, generation] { end_cycle(generation, false); });
}

void vantor3_client::end_cycle(std::uint64_t generation, bool discard_input) {
    const bool ended = _starts.if_current(generation, [this, discard_input] {
        if (discard_input) {
            // What follows a bad code byte is the rest of a message we cannot frame.
            _serial_port.discard_input();
        }
        _timeout.cancel();
        _awaiting_response = false;
    });
    if (ended) {
        write_next();
    }
}

}  // namespace corvane::protocol
