/*
 * Serves a handle's three request types over the base class's line. read_request() frames requests
 * by header and sets aside any other byte. answer() dispatches on the header to replies built
 * under _mutex from the current identity and state.
 */
#include "support/simulator/handle_simulator.hpp"

#include <cstring>

namespace corvane::test {

namespace {

constexpr std::uint8_t WAKEUP = 0x0A;
constexpr std::uint8_t DEVICE_INFO = 0xD0;
constexpr std::uint8_t STATE = 0xDA;
constexpr std::uint8_t STATE_REQUEST = 0xDB;
constexpr std::uint8_t ERROR_CODE = 0xEA;

// Whole request length by header; 0 for a byte that starts no request.
std::size_t request_size(std::uint8_t header) {
    // Each size counts the header, so ERROR_CODE is 3 bytes: the header plus a two-byte value that
    // the reply echoes.
    switch (header) {
    case WAKEUP:
        return 1;
    case STATE_REQUEST:
        return 5;
    case ERROR_CODE:
        return 3;
    default:
        return 0;
    }
}

void put_u16(handle_simulator::bytes& out, std::uint16_t v) {
    // Low byte first, so 0x0201 goes out as 0x01, 0x02.
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

handle_simulator::handle_simulator() : handle_simulator(identity{}) {}

handle_simulator::handle_simulator(const identity& who) : _identity(who) { start(); }

handle_simulator::~handle_simulator() { stop(); }

handle_simulator::bytes handle_simulator::device_info_reply() const {
    std::lock_guard lock(_mutex);
    bytes out = {DEVICE_INFO, 0x00};
    put_u16(out, _identity.id);
    out.push_back(_identity.model);
    out.push_back(_identity.hardware_version);
    out.push_back(_identity.firmware_version);
    return out;
}

handle_simulator::bytes handle_simulator::state_reply() const {
    std::lock_guard lock(_mutex);
    bytes out = {STATE};
    put_u16(out, _identity.id);
    out.push_back(_state.error);
    out.push_back(_state.hall);
    const auto at = out.size();
    out.resize(at + 16);
    std::memcpy(out.data() + at, _state.orientation_wxyz.data(), 16);
    out.push_back(_state.count);
    out.push_back(_state.button ? 1 : 0);
    // Total 26 bytes: code, 2 id bytes, error, hall, 16 orientation bytes, count, button, then 3
    // zeros.
    out.insert(out.end(), {0x00, 0x00, 0x00});
    return out;
}

handle_simulator::bytes handle_simulator::answer(const bytes& request) {
    switch (request[0]) {
    case WAKEUP:
        return device_info_reply();
    case STATE_REQUEST:
        return state_reply();
    // Only EA requests reach here, since read_request() yields no other header; request[1] and
    // request[2] exist because that request is 3 bytes.
    default:  // error query: echo the value, code 0
        return {ERROR_CODE, request[1], request[2], 0x00};
    }
}

bool handle_simulator::read_request(bytes& request) {
    std::uint8_t header = 0;
    while (read_header(header)) {
        const std::size_t size = request_size(header);
        if (size == 0) {
            std::lock_guard lock(_mutex);
            // The byte is logged for stray_bytes() and reading goes on, so garbage on the line
            // delays a request but never ends serving.
            _stray.push_back(header);
            continue;
        }
        request.assign(size, 0);
        request[0] = header;
        return read_rest(request, 1);
    }
    return false;
}

}  // namespace corvane::test
