#include "support/simulator/arm_simulator.hpp"

#include <cstring>

namespace corvane::test {

namespace {

// Request layout of the arm firmware: codes then a fixed payload.
constexpr std::uint8_t WAKEUP = 0x0A;
constexpr std::uint8_t DEVICE_INFO = 0x0B;
constexpr std::uint8_t BODY_ORIENTATION = 0x0C;
constexpr std::uint8_t EXTENDED = 0x0D;
constexpr std::uint8_t CONFIG = 0x0E;
constexpr std::uint8_t JOINTS_TORQUE = 0x1A;
constexpr std::uint8_t JOINTS_STATE = 0x1B;
constexpr std::uint8_t JOINTS_ANGLES = 0x1C;
constexpr std::uint8_t CURSOR_FORCE = 0x2A;
constexpr std::uint8_t CURSOR_STATE = 0x2B;
constexpr std::uint8_t CURSOR_POSITION = 0x2C;
constexpr std::uint8_t CODE_AA = 0xAA;
constexpr std::uint8_t CODE_AB = 0xAB;
constexpr std::uint8_t CODE_AC = 0xAC;
constexpr std::uint8_t CODE_AD = 0xAD;
constexpr std::uint8_t MOTION_STATE = 0xAE;
constexpr std::uint8_t NOT_RECOGNIZED = 0xEA;

// Payload bytes of each configuration setting 0xE1..0xE7 (same in both directions).
constexpr std::array<std::size_t, 8> CONFIG_PAYLOAD = {1, 5, 1, 1, 29, 1, 1, 1};  // 0xE0 reply: 1 byte

bool has_subcode(std::uint8_t header) { return header == EXTENDED || header == CONFIG || header == CODE_AD; }

void put_floats(bytes& out, const float* values, std::size_t count) {
    const auto at = out.size();
    out.resize(at + count * sizeof(float));
    std::memcpy(out.data() + at, values, count * sizeof(float));
}

void get_floats(const bytes& in, std::size_t offset, std::array<float, 3>& out) {
    std::memcpy(out.data(), in.data() + offset, sizeof(out));
}

bytes not_recognized(std::uint8_t header, std::uint8_t subcode, bool with_subcode) {
    return {NOT_RECOGNIZED, static_cast<std::uint8_t>(with_subcode ? 2 : 1), header,
            static_cast<std::uint8_t>(with_subcode ? subcode : 0)};
}

}  // namespace

std::size_t arm_simulator::request_size(std::uint8_t header, std::uint8_t subcode) {
    switch (header) {
    case WAKEUP:
    case BODY_ORIENTATION:
    case CODE_AA:
    case CODE_AB:
    case CODE_AC:
        return 1;
    case EXTENDED:
        return (subcode == 0xD1 || subcode == 0xD2) ? 2 : 0;
    case CODE_AD:
        return (subcode >= 0x01 && subcode <= 0x03) ? 2 : 0;
    case MOTION_STATE:
        return 2;
    case JOINTS_TORQUE:
    case JOINTS_ANGLES:
    case CURSOR_FORCE:
    case CURSOR_POSITION:
        return 13;
    case CONFIG:
        if (subcode == 0xE0) {
            return 2;
        }
        if (subcode >= 0xE1 && subcode <= 0xE7) {
            return 3 + CONFIG_PAYLOAD[subcode - 0xE0];
        }
        return 0;
    default:
        return 0;
    }
}

arm_simulator::arm_simulator() : arm_simulator(identity{}) {}

arm_simulator::arm_simulator(const identity& who) : _identity(who) {
    for (std::size_t i = 0; i < _config.size(); ++i) {
        _config[i].assign(CONFIG_PAYLOAD[i], 0);
    }
    if (!_line.is_open()) {
        return;
    }
    _port_name = _line.device_path();
    _thread = std::thread([this] { serve(); });
}

arm_simulator::~arm_simulator() {
    _stop = true;
    if (_thread.joinable()) {
        _thread.join();
    }
}

void arm_simulator::set_identity(const identity& who) {
    std::lock_guard lock(_mutex);
    _identity = who;
}

void arm_simulator::set_power(bool present) {
    std::lock_guard lock(_mutex);
    _powered = present;
}

void arm_simulator::set_calibrated(bool calibrated) {
    std::lock_guard lock(_mutex);
    _calibrated = calibrated;
}

void arm_simulator::set_body_orientation(std::array<float, 4> wxyz) {
    std::lock_guard lock(_mutex);
    _body_orientation = wxyz;
}

void arm_simulator::push(behaviour next) {
    std::lock_guard lock(_mutex);
    _script.push_back(std::move(next));
}

void arm_simulator::send_unsolicited(const bytes& raw) { _line.write(raw); }

std::vector<bytes> arm_simulator::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

std::size_t arm_simulator::request_count() const {
    std::lock_guard lock(_mutex);
    return _requests.size();
}

bool arm_simulator::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _requests.size() >= count; });
}

bool arm_simulator::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _answered == _requests.size(); });
}

std::array<float, 3> arm_simulator::position() const {
    std::lock_guard lock(_mutex);
    return _position;
}

std::array<float, 3> arm_simulator::velocity() const {
    std::lock_guard lock(_mutex);
    return _velocity;
}

std::array<float, 3> arm_simulator::angles() const {
    std::lock_guard lock(_mutex);
    return _angles;
}

std::array<float, 3> arm_simulator::angular_velocities() const {
    std::lock_guard lock(_mutex);
    return _angular_velocities;
}

arm_simulator::behaviour arm_simulator::next_behaviour() {
    std::lock_guard lock(_mutex);
    if (_script.empty()) {
        return {};
    }
    behaviour next = std::move(_script.front());
    _script.pop_front();
    return next;
}

// Reads one request: the header, the subcode where the header has one, then exactly
// the rest of the request. A header the arm does not know is a request of its own.
bool arm_simulator::read_request(bytes& request) {
    request.clear();
    std::uint8_t header = 0;
    while (!_stop) {
        const long n = _line.read_some(&header, 1, std::chrono::milliseconds(20));
        if (n < 0) {
            return false;
        }
        if (n == 1) {
            break;
        }
    }
    if (_stop) {
        return false;
    }
    request.push_back(header);
    if (!has_subcode(header)) {
        const std::size_t size = request_size(header, 0);
        if (size > 1) {
            request.resize(size);
            return _line.read_exact(request.data() + 1, size - 1, std::chrono::seconds(2));
        }
        return true;
    }
    std::uint8_t subcode = 0;
    if (!_line.read_exact(&subcode, 1, std::chrono::seconds(2))) {
        return false;
    }
    request.push_back(subcode);
    const std::size_t size = request_size(header, subcode);
    if (size > 2) {
        request.resize(size);
        return _line.read_exact(request.data() + 2, size - 2, std::chrono::seconds(2));
    }
    return true;
}

// The arm's reply to one request, and what the request changes in its state.
bytes arm_simulator::answer(const bytes& request) {
    std::lock_guard lock(_mutex);
    const std::uint8_t header = request[0];
    const std::uint8_t subcode = request.size() > 1 ? request[1] : 0;
    if (request_size(header, subcode) == 0) {
        return not_recognized(header, subcode, has_subcode(header));
    }
    constexpr float STEP = 0.001F;
    bytes reply;
    switch (header) {
    case WAKEUP: {
        reply = {DEVICE_INFO, static_cast<std::uint8_t>(_identity.id & 0xFF),
                 static_cast<std::uint8_t>(_identity.id >> 8), _identity.model, _identity.major_version,
                 _identity.minor_version};
        reply.insert(reply.end(), _identity.uuid.begin(), _identity.uuid.end());
        break;
    }
    case BODY_ORIENTATION:
        reply = {BODY_ORIENTATION};
        put_floats(reply, _body_orientation.data(), 4);
        break;
    case EXTENDED: {
        const auto& data = subcode == 0xD1 ? _identity.extended_id : _identity.extended_firmware_version;
        reply = {EXTENDED, subcode, 16};
        reply.insert(reply.end(), data.begin(), data.end());
        break;
    }
    case CONFIG: {
        auto& current = _config[subcode - 0xE0];
        if (subcode != 0xE0 && request[2] == 0x01) {
            current.assign(request.begin() + 3, request.end());
        } else if (subcode != 0xE0 && request[2] != 0x00) {
            return not_recognized(header, subcode, true);
        }
        reply = {CONFIG, subcode};
        reply.insert(reply.end(), current.begin(), current.end());
        if (subcode == 0xE0) {
            reply.back() = 0x01;
        }
        break;
    }
    case JOINTS_TORQUE:
    case JOINTS_ANGLES: {
        std::array<float, 3> command{};
        get_floats(request, 1, command);
        for (std::size_t i = 0; i < 3; ++i) {
            if (header == JOINTS_ANGLES) {
                _angles[i] = command[i];
                _angular_velocities[i] = 0.0F;
            } else {
                _angular_velocities[i] = command[i];
                _angles[i] += command[i] * STEP;
            }
        }
        reply = {JOINTS_STATE};
        put_floats(reply, _angles.data(), 3);
        put_floats(reply, _angular_velocities.data(), 3);
        break;
    }
    case CURSOR_FORCE:
    case CURSOR_POSITION: {
        std::array<float, 3> command{};
        get_floats(request, 1, command);
        for (std::size_t i = 0; i < 3; ++i) {
            if (header == CURSOR_POSITION) {
                _position[i] = command[i];
                _velocity[i] = 0.0F;
            } else {
                _velocity[i] = command[i];
                _position[i] += command[i] * STEP;
            }
        }
        reply = {CURSOR_STATE};
        put_floats(reply, _position.data(), 3);
        put_floats(reply, _velocity.data(), 3);
        break;
    }
    case CODE_AA: {
        const float value = 1.5F;
        reply = {CODE_AA};
        put_floats(reply, &value, 1);
        break;
    }
    case CODE_AB:
        reply = {CODE_AB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        break;
    case CODE_AC:
        reply = {CODE_AC, static_cast<std::uint8_t>(_powered ? 1 : 0)};
        break;
    case CODE_AD:
        if (subcode == 0x01) {
            reply = {CODE_AD, 0x01, 0x11, 0x22, 0x33};
        } else if (subcode == 0x02) {
            reply = {CODE_AD, 0x02, 0x44, 0x55};
        } else {
            reply = {CODE_AD, 0x03, static_cast<std::uint8_t>(_calibrated ? 1 : 0), 0x00};
        }
        break;
    case MOTION_STATE:
        reply = {MOTION_STATE, 0x01};
        put_floats(reply, _angles.data(), 3);
        put_floats(reply, _angular_velocities.data(), 3);
        put_floats(reply, _position.data(), 3);
        put_floats(reply, _velocity.data(), 3);
        break;
    default:
        return not_recognized(header, subcode, false);
    }
    return reply;
}

void arm_simulator::deliver(const bytes& reply, const behaviour& how) {
    using kind = behaviour::kind;
    switch (how.what) {
    case kind::reply:
        _line.write(reply);
        break;
    case kind::silence:
        break;
    case kind::header_only:
        _line.write(reply.data(), 1);
        break;
    case kind::raw:
        _line.write(how.raw);
        break;
    case kind::split: {
        std::size_t at = 0;
        for (const std::size_t piece : how.pieces) {
            if (at >= reply.size()) {
                break;
            }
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
    case kind::hang_up:
        _hung_up = true;
        _line.close();
        break;
    }
}

void arm_simulator::serve() {
    bytes request;
    while (!_stop && read_request(request)) {
        {
            std::lock_guard lock(_mutex);
            _requests.push_back(request);
        }
        _changed.notify_all();
        const behaviour how = next_behaviour();
        const bytes reply = answer(request);
        deliver(reply, how);
        {
            std::lock_guard lock(_mutex);
            ++_answered;
        }
        _changed.notify_all();
        if (how.what == behaviour::kind::hang_up) {
            return;
        }
    }
}

}  // namespace corvane::test
