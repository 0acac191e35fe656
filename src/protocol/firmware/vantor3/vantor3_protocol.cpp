/*
 * Checks Vantor3 code sequences (header, subcode, optional subsubcode) and builds the payload
 * structs for both directions. It also tests received payloads for all-zero, identity or
 * out-of-range values. The code validators first classify each byte with is_vantor3_header /
 * is_vantor3_subcode / is_vantor3_subsubcode. They then match header/subcode pairs against the
 * message types listed in the vantor3_outgoing_messages and vantor3_incoming_messages tuples,
 * using fold expressions over each type's CODE_COUNT and CODES. The configuration builders log a
 * warning for an enable or handedness byte outside 0/1 but still store it unchanged. No state is
 * shared, so calls may come in any order.
 */
#include "protocol/firmware/vantor3/vantor3_protocol.hpp"

#include <cmath>
#include <tuple>

#include "core/log.hpp"
#include "protocol/firmware/vantor3/vantor3_messages.hpp"

namespace corvane::protocol {

namespace {

// A header and subcode pair that some message of the table starts with.
template <typename... messages_t>
bool starts_some_message(std::uint8_t header, std::uint8_t subcode, std::tuple<messages_t*...> /*types*/) {
    // Folds || over every message type in the pack and short-circuits at the first match. The
    // CODE_COUNT test comes first, so CODES[1] is never read for a single-code message. An empty
    // pack folds to false.
    return ((messages_t::CODE_COUNT >= 2 && messages_t::CODES[0] == header && messages_t::CODES[1] == subcode) ||
            ...);
}

// Turns the type std::tuple<A, B> into a value of std::tuple<A*, B*> holding null pointers. This
// lets the message types be deduced as a pack without constructing any message object. The
// argument is a null pointer cast only to carry the tuple type.
template <typename... messages_t>
std::tuple<messages_t*...> pointers_of(std::tuple<messages_t...>* /*types*/) {
    return {};
}

bool is_pair_of_table(std::uint8_t header, std::uint8_t subcode) {
    // A pair is accepted if any host-to-device or device-to-host message starts with it.
    return starts_some_message(header, subcode, pointers_of(static_cast<vantor3_outgoing_messages*>(nullptr))) ||
           starts_some_message(header, subcode, pointers_of(static_cast<vantor3_incoming_messages*>(nullptr)));
}

// Header and subcode of a message that is sent with a subsubcode (the configuration settings).
template <typename... messages_t>
bool starts_trio(std::uint8_t header, std::uint8_t subcode, std::tuple<messages_t*...> /*types*/) {
    // Same match as starts_some_message, but only for messages with exactly three codes. The third
    // code is not compared here, so the caller checks the subsubcode itself.
    return ((messages_t::CODE_COUNT == 3 && messages_t::CODES[0] == header && messages_t::CODES[1] == subcode) ||
            ...);
}

bool is_trio_prefix(std::uint8_t header, std::uint8_t subcode) {
    // Only the outgoing table is searched, so a trio prefix is recognized only for host-to-device
    // messages.
    return starts_trio(header, subcode, pointers_of(static_cast<vantor3_outgoing_messages*>(nullptr)));
}

bool is_enable_or_disable_valid(std::uint8_t enable_or_disable) {
    if (enable_or_disable == config_disabled || enable_or_disable == config_enabled) {
        return true;
    }
    // Any value other than 0 or 1 lands here. For example, 2 logs this warning and makes the
    // function return false.
    LOG_WARNING("invalid enable_or_disable({:X}): valid values are either config_disabled({:X}) or "
                "config_enabled({:X}).",
                enable_or_disable, config_disabled, config_enabled);
    return false;
}

bool is_left_or_right_valid(std::uint8_t left_or_right) {
    if (left_or_right == left_handed_device || left_or_right == right_handed_device) {
        return true;
    }
    LOG_WARNING("invalid left_or_right({:X}): valid values are either left_handed_device({:X}) or "
                "right_handed_device({:X}).",
                left_or_right, left_handed_device, right_handed_device);
    return false;
}

// The result of the check is not used, so an out-of-range byte such as 2 is still stored after the
// warning. The payload is value-initialized first, so any other fields keep their zero defaults.
template <typename payload_t>
payload_t enable_payload(std::uint8_t enable_or_disable) {
    is_enable_or_disable_valid(enable_or_disable);
    payload_t payload{};
    payload.enable_or_disable = enable_or_disable;
    return payload;
}

template <typename payload_t>
payload_t gravity_payload(std::uint8_t enable_or_disable, float scaling_factor) {
    // Reuses enable_payload for the flag and its warning, then stores the scaling factor without
    // any range check.
    payload_t payload = enable_payload<payload_t>(enable_or_disable);
    payload.scaling_factor = scaling_factor;
    return payload;
}

template <typename payload_t>
payload_t handedness_payload(std::uint8_t left_or_right) {
    // As in enable_payload, the validity result only produces a warning; the given byte is stored
    // as-is.
    is_left_or_right_valid(left_or_right);
    payload_t payload{};
    payload.left_or_right = left_or_right;
    return payload;
}

template <typename payload_t>
payload_t imu_payload(std::uint8_t enable_or_disable, const wire_quaternion& orientation, const wire_vec3& vector) {
    // The orientation and vector are copied field by field into the packed members, which avoids
    // forming references to misaligned data.
    payload_t payload = enable_payload<payload_t>(enable_or_disable);
    payload.orientation = orientation;
    payload.vector = vector;
    return payload;
}

bool is_state_valid(const wire_vec3& first, const wire_vec3& second) {
    constexpr float SMALL = 1e-6F;
    // A state is rejected only when every component of first is within 1e-6 of zero and every
    // component of second exceeds 65534. For example, (0,0,0) with (65535,65535,65535) gives
    // false. Replacing one of those 65535 values with 65534.0 gives true, because the comparison
    // is strict.
    constexpr float LARGE = 65534.0F;
    const bool first_small = std::fabs(first.x) <= SMALL && std::fabs(first.y) <= SMALL && std::fabs(first.z) <= SMALL;
    const bool second_large = second.x > LARGE && second.y > LARGE && second.z > LARGE;
    return !(first_small && second_large);
}

}  // namespace

// ---- Validators ----

bool is_vantor3_header_valid(std::uint8_t value) {
    if (is_vantor3_header(value)) {
        return true;
    }
    // The fallback is only for the log message, and the subsubcode test comes first. A value that
    // passes both tests is therefore reported as a subsubcode. The function returns false either
    // way.
    if (is_vantor3_subsubcode(value)) {
        LOG_WARNING("the value({:X}) is not a header but a subsubcode", value);
    } else if (is_vantor3_subcode(value)) {
        LOG_WARNING("the value({:X}) is not a header but a subcode", value);
    } else {
        LOG_WARNING("the value({:X}) is not a header, subcode or a subsubcode", value);
    }
    return false;
}

bool is_vantor3_subcode_valid(std::uint8_t value) {
    if (is_vantor3_subcode(value)) {
        return true;
    }
    // Same classification order as the header check: subsubcode first, then header, then neither.
    if (is_vantor3_subsubcode(value)) {
        LOG_WARNING("the value({:X}) is not a subcode but a subsubcode", value);
    } else if (is_vantor3_header(value)) {
        LOG_WARNING("the value({:X}) is not a subcode but a code", value);
    } else {
        LOG_WARNING("the value({:X}) is not a header, subcode or a subsubcode", value);
    }
    return false;
}

bool is_vantor3_subsubcode_valid(std::uint8_t value) {
    if (is_vantor3_subsubcode(value)) {
        return true;
    }
    // The subcode test runs before the header test. This choice affects only the warning text,
    // never the result.
    if (is_vantor3_subcode(value)) {
        LOG_WARNING("the value({:X}) is not a subsubcode but a subcode", value);
    } else if (is_vantor3_header(value)) {
        LOG_WARNING("the value({:X}) is not a subsubcode but a header", value);
    } else {
        LOG_WARNING("the value({:X}) is not a header, subcode or a subsubcode", value);
    }
    return false;
}

bool is_vantor3_codes_valid(const std::vector<std::uint8_t>& codes) {
    constexpr std::size_t MAX_CODES = 3;
    // An empty sequence is rejected before codes[0] is read.
    if (codes.empty()) {
        LOG_WARNING("empty codes is invalid");
        return false;
    }
    const std::uint8_t header = codes[0];
    if (!is_vantor3_header_valid(header)) {
        LOG_WARNING("invalid vantor3 header code({:X})", header);
        return false;
    }
    // A lone header is valid only if that header takes no subcode.
    if (codes.size() == 1) {
        if (vantor3_header_has_subcode(header)) {
            LOG_WARNING("invalid header code({:X}) missing mandatory subcode", header);
            return false;
        }
        return true;
    }
    // The size limit is checked only after the single-code case. A one-byte sequence never reaches
    // it; anything with four or more bytes stops here before codes[1] is read.
    if (codes.size() > MAX_CODES) {
        LOG_WARNING("invalid codes size is ({}), but maximum size is ({})", codes.size(), MAX_CODES);
        return false;
    }
    const std::uint8_t subcode = codes[1];
    if (!is_vantor3_subcode_valid(subcode)) {
        LOG_WARNING("invalid vantor3 subcode({:X})", subcode);
        return false;
    }
    // Two codes need a header that takes subcodes, and the pair must begin some message in either
    // table.
    if (codes.size() == 2) {
        if (!vantor3_header_has_subcode(header)) {
            LOG_WARNING("invalid header code({:X}) they don't have any subcode", header);
            return false;
        }
        if (!is_pair_of_table(header, subcode)) {
            LOG_WARNING("invalid header code({:X}) and subcode({:X}) pair", header, subcode);
            return false;
        }
        return true;
    }
    // From here the sequence has exactly three bytes.
    const std::uint8_t subsubcode = codes[2];
    if (!is_vantor3_subsubcode_valid(subsubcode)) {
        LOG_WARNING("invalid vantor3 subsubcode({:X})", subsubcode);
        return false;
    }
    // For EXTENDED, only the pair is checked against the tables. Any byte that passes the
    // subsubcode test is accepted as the third code.
    if (header == vantor3_code::EXTENDED) {
        // The extended queries tolerate a trailing query/set byte.
        if (!is_pair_of_table(header, subcode)) {
            LOG_WARNING("invalid header code({:X}) and subcode({:X}) pair", header, subcode);
            return false;
        }
        return true;
    }
    // For CONFIGURATION, the pair must begin a three-code outgoing message, and the third byte
    // must be QUERY or SET. For example, {CONFIGURATION, <haptic cue subcode>, SET} passes if that
    // message is listed with three codes.
    if (header == vantor3_code::CONFIGURATION) {
        if (is_trio_prefix(header, subcode)) {
            if (subsubcode != vantor3_code::QUERY && subsubcode != vantor3_code::SET) {
                LOG_WARNING("invalid header code({:X}), subcode({:X}) and subsubcode({:X}) trio", header, subcode,
                            subsubcode);
                return false;
            }
            return true;
        }
        // These subcodes are known to take no subsubcode, so they get a more specific warning. The
        // outcome is the same false as an unknown pair.
        if (subcode == vantor3_code::SAVE_CONFIGURATION || subcode == vantor3_code::CODE_AD_1 ||
            subcode == vantor3_code::CODE_AD_2 || subcode == vantor3_code::CODE_AD_3) {
            LOG_WARNING("invalid header code({:X}) and subcode({:X}) don't have any subsubcode", header, subcode);
            return false;
        }
        LOG_WARNING("invalid header code({:X}) and subcode({:X}) pair", header, subcode);
        return false;
    }
    // Every other header is rejected when a third code is present.
    LOG_WARNING("invalid header code({:X}) they don't have any subcode and subsubcode", header);
    return false;
}

// ---- Configuration builders ----

vantor3_device_config_gravity_compensation_request_payload
create_vantor3_device_config_gravity_compensation_request_payload(std::uint8_t enable_or_disable,
                                                                  float scaling_factor) {
    // Request and response builders share the same templates. Each response type derives from its
    // request type, so both have the same fields and layout.
    return gravity_payload<vantor3_device_config_gravity_compensation_request_payload>(enable_or_disable,
                                                                                      scaling_factor);
}

vantor3_device_config_torque_scaling_request_payload
create_vantor3_device_config_torque_scaling_request_payload(std::uint8_t enable_or_disable) {
    return enable_payload<vantor3_device_config_torque_scaling_request_payload>(enable_or_disable);
}

vantor3_device_config_device_handedness_request_payload
create_vantor3_device_config_device_handedness_request_payload(std::uint8_t left_or_right) {
    return handedness_payload<vantor3_device_config_device_handedness_request_payload>(left_or_right);
}

vantor3_device_config_imu_orientation_request_payload
create_vantor3_device_config_imu_orientation_request_payload(std::uint8_t enable_or_disable,
                                                             const wire_quaternion& orientation,
                                                             const wire_vec3& vector) {
    return imu_payload<vantor3_device_config_imu_orientation_request_payload>(enable_or_disable, orientation, vector);
}

vantor3_device_config_haptic_cue_request_payload
create_vantor3_device_config_haptic_cue_request_payload(std::uint8_t enable_or_disable) {
    return enable_payload<vantor3_device_config_haptic_cue_request_payload>(enable_or_disable);
}

vantor3_device_config_max_velocity_dampening_request_payload
create_vantor3_device_config_max_velocity_dampening_request_payload(std::uint8_t enable_or_disable) {
    return enable_payload<vantor3_device_config_max_velocity_dampening_request_payload>(enable_or_disable);
}

vantor3_device_config_return_home_request_payload
create_vantor3_device_config_return_home_request_payload(std::uint8_t enable_or_disable) {
    return enable_payload<vantor3_device_config_return_home_request_payload>(enable_or_disable);
}

vantor3_device_config_gravity_compensation_response_payload
create_vantor3_device_config_gravity_compensation_response_payload(std::uint8_t enable_or_disable,
                                                                   float scaling_factor) {
    return gravity_payload<vantor3_device_config_gravity_compensation_response_payload>(enable_or_disable,
                                                                                       scaling_factor);
}

vantor3_device_config_torque_scaling_response_payload
create_vantor3_device_config_torque_scaling_response_payload(std::uint8_t enable_or_disable) {
    return enable_payload<vantor3_device_config_torque_scaling_response_payload>(enable_or_disable);
}

vantor3_device_config_device_handedness_response_payload
create_vantor3_device_config_device_handedness_response_payload(std::uint8_t left_or_right) {
    return handedness_payload<vantor3_device_config_device_handedness_response_payload>(left_or_right);
}

vantor3_device_config_imu_orientation_response_payload
create_vantor3_device_config_imu_orientation_response_payload(std::uint8_t enable_or_disable,
                                                              const wire_quaternion& orientation,
                                                              const wire_vec3& vector) {
    return imu_payload<vantor3_device_config_imu_orientation_response_payload>(enable_or_disable, orientation, vector);
}

vantor3_device_config_haptic_cue_response_payload
create_vantor3_device_config_haptic_cue_response_payload(std::uint8_t enable_or_disable) {
    return enable_payload<vantor3_device_config_haptic_cue_response_payload>(enable_or_disable);
}

vantor3_device_config_max_velocity_dampening_response_payload
create_vantor3_device_config_max_velocity_dampening_response_payload(std::uint8_t enable_or_disable) {
    return enable_payload<vantor3_device_config_max_velocity_dampening_response_payload>(enable_or_disable);
}

vantor3_device_config_return_home_response_payload
create_vantor3_device_config_return_home_response_payload(std::uint8_t enable_or_disable) {
    return enable_payload<vantor3_device_config_return_home_response_payload>(enable_or_disable);
}

// ---- Other builders ----

vantor3_device_info_payload create_vantor3_device_info_payload(std::uint16_t device_id, std::uint8_t model,
                                                               std::uint8_t major_version,
                                                               std::uint8_t minor_version,
                                                               const std::array<std::uint8_t, 16>& uuid) {
    // Aggregate initialization follows field order, which for these packed structs is also the
    // wire order: device_id, model, major_version, minor_version, uuid.
    return {device_id, model, major_version, minor_version, uuid};
}

vantor3_body_orientation_payload create_vantor3_body_orientation_payload(const wire_quaternion& orientation) {
    return {orientation};
}

vantor3_extended_id_payload create_vantor3_extended_id_payload(const std::array<std::uint8_t, 16>& data) {
    // length is always 16, the array's size, and the whole array is copied whatever its contents.
    return {static_cast<std::uint8_t>(data.size()), data};
}

vantor3_extended_firmware_version_payload
create_vantor3_extended_firmware_version_payload(const std::array<std::uint8_t, 16>& data) {
    // Same as the extended id: length is fixed at 16.
    return {static_cast<std::uint8_t>(data.size()), data};
}

vantor3_save_configuration_response_payload create_vantor3_save_configuration_response_payload(std::uint8_t data) {
    return {data};
}

// The core::vec3 converts implicitly through the wire_vec3 constructor from core::vec3.
vantor3_joints_torque_payload create_vantor3_joints_torque_payload(const core::vec3& torques) { return {torques}; }

vantor3_joints_angles_payload create_vantor3_joints_angles_payload(const core::vec3& angles) { return {angles}; }

vantor3_end_effector_force_payload create_vantor3_end_effector_force_payload(const core::vec3& force) {
    return {force};
}

vantor3_end_effector_position_payload create_vantor3_end_effector_position_payload(const core::vec3& position) {
    return {position};
}

vantor3_joints_state_payload create_vantor3_joints_state_payload(const core::vec3& angles,
                                                                 const core::vec3& angular_velocities) {
    // The first argument fills the first wire_vec3 (angles) and the second fills
    // angular_velocities, matching the struct order.
    return {angles, angular_velocities};
}

vantor3_end_effector_state_payload create_vantor3_end_effector_state_payload(const core::vec3& position,
                                                                             const core::vec3& velocity) {
    return {position, velocity};
}

vantor3_code_aa_payload create_vantor3_code_aa_payload(float value) { return {value}; }

vantor3_code_ab_payload create_vantor3_code_ab_payload(const std::array<std::uint8_t, 12>& data) { return {data}; }

vantor3_code_ac_payload create_vantor3_code_ac_payload(std::uint8_t data) { return {data}; }

vantor3_code_ad_1_payload create_vantor3_code_ad_1_payload(std::uint8_t first, std::uint8_t second,
                                                           std::uint8_t third) {
    // The three bytes go into data in argument order, which is also their wire order.
    return {{first, second, third}};
}

vantor3_code_ad_2_payload create_vantor3_code_ad_2_payload(std::uint8_t first, std::uint8_t second) {
    return {{first, second}};
}

vantor3_code_ad_3_payload create_vantor3_code_ad_3_payload(std::uint8_t first, std::uint8_t second) {
    return {{first, second}};
}

vantor3_motion_state_payload create_vantor3_motion_state_payload(const core::vec3& angles,
                                                                 const core::vec3& angular_velocities,
                                                                 const core::vec3& position,
                                                                 const core::vec3& velocity) {
    // value is written as 1, the same as the struct default. Every payload built here therefore
    // has that byte equal to 1.
    return {1, angles, angular_velocities, position, velocity};
}

// ---- Payload tests ----

bool is_vantor3_body_orientation_valid(const vantor3_body_orientation_payload& payload) {
    const wire_quaternion q = payload.orientation;
    // Exact float comparisons: only bit-equal (0,0,0,0) or (1,0,0,0) in w, x, y, z order is
    // rejected. A nearly-identity value such as (0.9999999, 0, 0, 0) passes.
    const bool zero = q.w == 0.0F && q.x == 0.0F && q.y == 0.0F && q.z == 0.0F;
    const bool identity = q.w == 1.0F && q.x == 0.0F && q.y == 0.0F && q.z == 0.0F;
    return !(zero || identity);
}

bool is_vantor3_state_payload_valid(const vantor3_joints_state_payload& payload) {
    // Passes angles as the near-zero argument and angular_velocities as the large argument.
    return is_state_valid(payload.angles, payload.angular_velocities);
}

bool is_vantor3_state_payload_valid(const vantor3_end_effector_state_payload& payload) {
    // Passes position as the near-zero argument and velocity as the large argument.
    return is_state_valid(payload.position, payload.velocity);
}

// Any nonzero byte counts as set, not just 1.
bool is_vantor3_code_ac_set(const vantor3_code_ac_payload& payload) { return payload.data != 0; }

}  // namespace corvane::protocol
