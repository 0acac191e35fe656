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
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

handle_simulator::handle_simulator() : handle_simulator(identity{}) {}

handle_simulator::handle_simulator(const identity& who) : _identity(who) {
    if (!_line.is_open()) {
        return;
    }
    _port_name = _line.device_path();
    _thread = std::thread([this] { serve(); });
}

handle_simulator::~handle_simulator() {
    _stop = true;
    if (_thread.joinable()) {
        _thread.join();
    }
}

void handle_simulator::set_identity(const identity& who) {
    std::lock_guard lock(_mutex);
    _identity = who;
}

void handle_simulator::set_state(const handle_state& state) {
    std::lock_guard lock(_mutex);
    _state = state;
}

void handle_simulator::push(behaviour next) {
    std::lock_guard lock(_mutex);
    _script.push_back(std::move(next));
}

void handle_simulator::send_unsolicited(const bytes& raw) { _line.write(raw); }

std::vector<handle_simulator::bytes> handle_simulator::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

std::size_t handle_simulator::request_count() const {
    std::lock_guard lock(_mutex);
    return _requests.size();
}

std::size_t handle_simulator::count_of(std::uint8_t header) const {
    std::lock_guard lock(_mutex);
    std::size_t n = 0;
    for (const auto& r : _requests) {
        n += (r[0] == header) ? 1 : 0;
    }
    return n;
}

std::vector<std::uint8_t> handle_simulator::stray_bytes() const {
    std::lock_guard lock(_mutex);
    return _stray;
}

bool handle_simulator::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _requests.size() >= count; });
}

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
    out.insert(out.end(), {0x00, 0x00, 0x00});
    return out;
}

handle_simulator::bytes handle_simulator::answer(const bytes& request) const {
    switch (request[0]) {
    case WAKEUP:
        return device_info_reply();
    case STATE_REQUEST:
        return state_reply();
    default:  // error query: echo the value, code 0
        return {ERROR_CODE, request[1], request[2], 0x00};
    }
}

bool handle_simulator::read_request(bytes& request) {
    while (!_stop) {
        std::uint8_t header = 0;
        const long n = _line.read_some(&header, 1, std::chrono::milliseconds(20));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            continue;
        }
        const std::size_t size = request_size(header);
        if (size == 0) {
            std::lock_guard lock(_mutex);
            _stray.push_back(header);
            continue;
        }
        request.assign(size, 0);
        request[0] = header;
        return size == 1 || _line.read_exact(request.data() + 1, size - 1, std::chrono::seconds(2));
    }
    return false;
}

handle_simulator::behaviour handle_simulator::next_behaviour() {
    std::lock_guard lock(_mutex);
    if (_script.empty()) {
        return {};
    }
    behaviour next = std::move(_script.front());
    _script.pop_front();
    return next;
}

void handle_simulator::deliver(const bytes& reply, const behaviour& how) {
    switch (how.what) {
    case behaviour::kind::reply:
        _line.write(reply);
        break;
    case behaviour::kind::silence:
        break;
    case behaviour::kind::header_only:
        _line.write(reply.data(), 1);
        break;
    case behaviour::kind::raw:
        _line.write(how.raw);
        break;
    case behaviour::kind::split: {
        std::size_t at = 0;
        for (std::size_t piece : how.pieces) {
            const std::size_t size = std::min(piece, reply.size() - at);
            _line.write(reply.data() + at, size);
            at += size;
            std::this_thread::sleep_for(how.gap);
        }
        if (at < reply.size()) {
            _line.write(reply.data() + at, reply.size() - at);
        }
        break;
    }
    case behaviour::kind::hang_up:
        _line.close();
        _stop = true;
        break;
    }
}

void handle_simulator::serve() {
    bytes request;
    while (!_stop && read_request(request)) {
        const behaviour how = next_behaviour();
        const bytes reply = answer(request);
        {
            std::lock_guard lock(_mutex);
            _requests.push_back(request);
        }
        _changed.notify_all();
        deliver(reply, how);
    }
}

}  // namespace corvane::test
