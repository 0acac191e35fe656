/*
 * Answers an arm's requests over the base class's line. read_request() frames each request from
 * its header and, for three headers, a subcode, with the length taken from request_size().
 * answer() then builds the reply under _mutex, moving the motion state and storing configuration
 * payloads. A header or subcode whose size is 0 gets a 4-byte 0xEA reply naming it.
 */
#include "support/simulator/arm_simulator.hpp"

#include <algorithm>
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

// Only these headers carry a second code byte, which read_request() must see before it knows the
// request's length.
bool has_subcode(std::uint8_t header) { return header == EXTENDED || header == CONFIG || header == CODE_AD; }

void put_floats(bytes& out, const float* values, std::size_t count) {
    const auto at = out.size();
    out.resize(at + count * sizeof(float));
    std::memcpy(out.data() + at, values, count * sizeof(float));
}

void get_floats(const bytes& in, std::size_t offset, std::array<float, 3>& out) {
    std::memcpy(out.data(), in.data() + offset, sizeof(out));
}

// A motion command: a target (the value is set, the rate stops) or a rate (the value moves
// one step at it). The reply is the state: `state_code`, the values, the rates.
bytes apply_motion(const bytes& request, bool target, std::uint8_t state_code, std::array<float, 3>& value,
                   std::array<float, 3>& rate) {
    constexpr float STEP = 0.001F;
    std::array<float, 3> command{};
    get_floats(request, 1, command);
    // A target sets the value and zeroes the rate. A rate keeps the rate and moves the value by
    // rate × 0.001, so a rate of 2 from 0 gives 0.002.
    for (std::size_t i = 0; i < 3; ++i) {
        rate[i] = target ? 0.0F : command[i];
        value[i] = target ? command[i] : value[i] + command[i] * STEP;
    }
    bytes reply = {state_code};
    put_floats(reply, value.data(), 3);
    put_floats(reply, rate.data(), 3);
    return reply;
}

bytes not_recognized(std::uint8_t header, std::uint8_t subcode, bool with_subcode) {
    // Always 4 bytes: 0xEA, how many code bytes are echoed (2 or 1), the header, then the subcode
    // or 0.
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
            // Header, subcode and an operation byte come before the payload, so 0xE4 gives 3 + 29
            // = 32 bytes and 0xE2 gives 3 + 1 = 4.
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
        // Every setting starts as zeros of its payload size, so a query made before any set still
        // returns the full length.
        _config[i].assign(CONFIG_PAYLOAD[i], 0);
    }
    // The serving thread starts last, once all the state that answer() reads is in place.
    start();
}

// Stopping here joins the serving thread before this class's members are destroyed, since that
// thread calls answer().
arm_simulator::~arm_simulator() { stop(); }

// Reads one request: the header, the subcode where the header has one, then exactly
// the rest of the request. A header the arm does not know is a request of its own.
bool arm_simulator::read_request(bytes& request) {
    std::uint8_t header = 0;
    if (!read_header(header)) {
        return false;
    }
    const std::size_t codes = has_subcode(header) ? 2 : 1;
    // Filling with the header leaves position 1 to be overwritten by the subcode read next; for a
    // one-code header, read_rest has nothing to read.
    request.assign(codes, header);
    if (!read_rest(request, 1)) {
        return false;
    }
    const std::uint8_t subcode = codes == 2 ? request[1] : 0;
    // An unknown header or subcode gives size 0, so the request stays at its code bytes and
    // nothing more is read. CURSOR_FORCE grows to 13 bytes and reads 12 more.
    request.resize(std::max(codes, request_size(header, subcode)));
    return read_rest(request, codes);
}

// The arm's reply to one request, and what the request changes in its state.
bytes arm_simulator::answer(const bytes& request) {
    std::lock_guard lock(_mutex);
    const std::uint8_t header = request[0];
    const std::uint8_t subcode = request.size() > 1 ? request[1] : 0;
    if (request_size(header, subcode) == 0) {
        return not_recognized(header, subcode, has_subcode(header));
    }
    bytes reply;
    switch (header) {
    case WAKEUP: {
        // The id goes low byte first, so 0x1234 is sent as 0x34, 0x12; with the 16-byte uuid the
        // reply is 22 bytes.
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
        // Only 0xD1 and 0xD2 reach here, and 0xD2 selects the firmware version; the reply is 19
        // bytes.
        const auto& data = subcode == 0xD1 ? _identity.extended_id : _identity.extended_firmware_version;
        reply = {EXTENDED, subcode, 16};
        reply.insert(reply.end(), data.begin(), data.end());
        break;
    }
    case CONFIG: {
        auto& current = _config[subcode - 0xE0];
        // Operation 0x01 stores the payload, 0x00 only queries, and anything else is rejected. For
        // 0xE0 the operation byte is never read, since that request is 2 bytes.
        if (subcode != 0xE0 && request[2] == 0x01) {
            current.assign(request.begin() + 3, request.end());
        } else if (subcode != 0xE0 && request[2] != 0x00) {
            return not_recognized(header, subcode, true);
        }
        reply = {CONFIG, subcode};
        reply.insert(reply.end(), current.begin(), current.end());
        if (subcode == 0xE0) {
            // 0xE0 always answers {0x0E, 0xE0, 0x01}, whatever its stored byte holds.
            reply.back() = 0x01;
        }
        break;
    }
    case JOINTS_TORQUE:
    case JOINTS_ANGLES:
        // Angles are a target and torques a rate; both report with JOINTS_STATE.
        reply = apply_motion(request, header == JOINTS_ANGLES, JOINTS_STATE, _angles, _angular_velocities);
        break;
    case CURSOR_FORCE:
    case CURSOR_POSITION:
        reply = apply_motion(request, header == CURSOR_POSITION, CURSOR_STATE, _position, _velocity);
        break;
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
        // Fifty bytes: the code, 0x01, then twelve floats for angles, angular velocities, position
        // and velocity.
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

}  // namespace corvane::test
