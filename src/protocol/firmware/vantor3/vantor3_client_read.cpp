// The read side of vantor3_client: header, subcode where the header has one, then the
// kind's fixed payload into its receive buffer (the payload completion is in the header).

#include <span>

#include "protocol/firmware/vantor3/vantor3_client.hpp"
#include "protocol/firmware/vantor3/vantor3_protocol.hpp"

namespace corvane::protocol {

void vantor3_client::read_message(std::uint64_t generation) { read_header(generation); }

// The header waits for the reply; the subcode is read with it.
void vantor3_client::read_header(std::uint64_t generation) {
    read_code_byte(_header, generation, false, &vantor3_client::on_header);
}

void vantor3_client::read_subcode(std::uint64_t generation) {
    read_code_byte(_subcode, generation, true, &vantor3_client::on_subcode);
}

void vantor3_client::read_code_byte(std::uint8_t& code, std::uint64_t generation, bool ready_first,
                                    code_completion next) {
    code = 0;
    read_for_start(_serial_port, _starts, _alive, asio::buffer(&code, 1), generation, ready_first,
                   [this, generation, next](const liveness::guard&, const std::error_code& error) {
                       (this->*next)(generation, error);
                   });
}

bool vantor3_client::read_payload_of(std::span<const std::uint8_t> codes, std::uint64_t generation) {
    return visit_vantor3_incoming(codes, [this, generation](auto tag) {
        using message_t = typename decltype(tag)::type;
        read_payload(std::get<message_t>(_receive_buffers), generation);
    });
}

// The deadline keeps running until the whole reply is in (or the exchange ends here), so
// a reply that stops after its header still ends in the deadline.
void vantor3_client::on_header(std::uint64_t generation, const std::error_code& error) {
    if (_starts.is_late(error, generation)) {
        return;
    }
    if (error) {
        LOG_ERROR("async read on serial port({}) triggered an error code({}) with message: {}", _port_name,
                  error.value(), error.message());
        stop();
        return;
    }
    _exchange.note_reply_begun();
    if (!is_vantor3_header_valid(_header)) {
        LOG_ERROR("serial port({}) received invalid header code({:X})", _port_name, _header);
        resync(generation);
        return;
    }
    if (vantor3_header_has_subcode(_header)) {
        read_subcode(generation);
        return;
    }
    if (read_payload_of(std::span<const std::uint8_t>(&_header, 1), generation)) {
        return;
    }
    // A header only the host sends.
    LOG_WARNING("serial port({}) received unhandled header code({:X})", _port_name, _header);
    resync(generation);
}

void vantor3_client::on_subcode(std::uint64_t generation, const std::error_code& error) {
    if (_starts.is_late(error, generation)) {
        return;
    }
    if (error) {
        LOG_ERROR("async read on serial port({}) triggered an error code({})  with message: {}", _port_name,
                  error.value(), error.message());
        stop();
        return;
    }
    _received_codes.assign({_header, _subcode});
    if (!is_vantor3_codes_valid(_received_codes) || !read_payload_of(_received_codes, generation)) {
        LOG_ERROR("serial port({}) received invalid header({:X}) and subcode({:X})", _port_name, _header, _subcode);
        resync(generation);
    }
}

}  // namespace corvane::protocol
