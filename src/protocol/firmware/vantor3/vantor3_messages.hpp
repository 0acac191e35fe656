/*
 * Builds the whole Vantor3 message set at compile time from two X-macro lists,
 * CORVANE_VANTOR3_OUTGOING and CORVANE_VANTOR3_INCOMING. Each list is expanded several times with
 * different per-row macros, so one added row yields its type, its tuple slot, its traits and its
 * code roles together. Static assertions then pin the counts at 30 and 22 and check that each
 * message object is byte for byte its wire form. A 256-entry role table records whether each byte
 * value serves as a header, subcode or subsubcode. The visitors map a received or triaged code
 * sequence back to its type by exact comparison, in table order.
 */
#pragma once
// The Vantor3 message table: the one place where every message is named with its codes and
// payload. The message types, the type lists of the client, the code classification used by
// the validators, the lookups from received or triaged codes to a type, the listener slots
// and the message names are all generated from the two lists below. Compile-time only.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "protocol/firmware/vantor3/vantor3_codes.hpp"
#include "protocol/firmware/vantor3/vantor3_payloads.hpp"
#include "protocol/firmware_message.hpp"

// Host-to-device messages (30), in listener slot order (22 to 51):
//   BARE(name, codes...)             no payload; the sent report carries nothing
//   DATA(name, payload, codes...)    payload; the sent report carries the payload written
//   FIXED(name, payload, codes...)   constant payload; the sent report carries nothing
#define CORVANE_VANTOR3_OUTGOING(BARE, DATA, FIXED)                                                             \
    BARE(wakeup, vantor3_code::WAKEUP)                                                                          \
    BARE(body_orientation_query, vantor3_code::BODY_ORIENTATION)                                                \
    BARE(extended_id_query, vantor3_code::EXTENDED, vantor3_code::EXTENDED_ID)                                  \
    BARE(extended_firmware_version_query, vantor3_code::EXTENDED, vantor3_code::EXTENDED_FIRMWARE_VERSION)      \
    BARE(save_configuration, vantor3_code::CONFIGURATION, vantor3_code::SAVE_CONFIGURATION)                     \
    DATA(gravity_compensation_query, vantor3_device_config_gravity_compensation_request_payload,                \
         vantor3_code::CONFIGURATION, vantor3_code::GRAVITY_COMPENSATION, vantor3_code::QUERY)                  \
    DATA(gravity_compensation_set, vantor3_device_config_gravity_compensation_request_payload,                  \
         vantor3_code::CONFIGURATION, vantor3_code::GRAVITY_COMPENSATION, vantor3_code::SET)                    \
    DATA(torque_scaling_query, vantor3_device_config_torque_scaling_request_payload, vantor3_code::CONFIGURATION, \
         vantor3_code::TORQUE_SCALING, vantor3_code::QUERY)                                                     \
    DATA(torque_scaling_set, vantor3_device_config_torque_scaling_request_payload, vantor3_code::CONFIGURATION,  \
         vantor3_code::TORQUE_SCALING, vantor3_code::SET)                                                       \
    DATA(device_handedness_query, vantor3_device_config_device_handedness_request_payload,                      \
         vantor3_code::CONFIGURATION, vantor3_code::DEVICE_HANDEDNESS, vantor3_code::QUERY)                     \
    DATA(device_handedness_set, vantor3_device_config_device_handedness_request_payload,                        \
         vantor3_code::CONFIGURATION, vantor3_code::DEVICE_HANDEDNESS, vantor3_code::SET)                       \
    DATA(imu_orientation_query, vantor3_device_config_imu_orientation_request_payload,                          \
         vantor3_code::CONFIGURATION, vantor3_code::IMU_ORIENTATION, vantor3_code::QUERY)                       \
    DATA(imu_orientation_set, vantor3_device_config_imu_orientation_request_payload, vantor3_code::CONFIGURATION, \
         vantor3_code::IMU_ORIENTATION, vantor3_code::SET)                                                      \
    DATA(haptic_cue_query, vantor3_device_config_haptic_cue_request_payload, vantor3_code::CONFIGURATION,       \
         vantor3_code::HAPTIC_CUE, vantor3_code::QUERY)                                                         \
    DATA(haptic_cue_set, vantor3_device_config_haptic_cue_request_payload, vantor3_code::CONFIGURATION,         \
         vantor3_code::HAPTIC_CUE, vantor3_code::SET)                                                           \
    DATA(max_velocity_dampening_query, vantor3_device_config_max_velocity_dampening_request_payload,            \
         vantor3_code::CONFIGURATION, vantor3_code::MAX_VELOCITY_DAMPENING, vantor3_code::QUERY)                \
    DATA(max_velocity_dampening_set, vantor3_device_config_max_velocity_dampening_request_payload,              \
         vantor3_code::CONFIGURATION, vantor3_code::MAX_VELOCITY_DAMPENING, vantor3_code::SET)                  \
    DATA(return_home_query, vantor3_device_config_return_home_request_payload, vantor3_code::CONFIGURATION,     \
         vantor3_code::RETURN_HOME, vantor3_code::QUERY)                                                        \
    DATA(return_home_set, vantor3_device_config_return_home_request_payload, vantor3_code::CONFIGURATION,       \
         vantor3_code::RETURN_HOME, vantor3_code::SET)                                                          \
    DATA(joints_torque, vantor3_joints_torque_payload, vantor3_code::JOINTS_TORQUE)                             \
    DATA(joints_angles, vantor3_joints_angles_payload, vantor3_code::JOINTS_ANGLES)                             \
    DATA(end_effector_force, vantor3_end_effector_force_payload, vantor3_code::END_EFFECTOR_FORCE)              \
    DATA(end_effector_position, vantor3_end_effector_position_payload, vantor3_code::END_EFFECTOR_POSITION)     \
    BARE(code_aa_query, vantor3_code::CODE_AA)                                                                  \
    BARE(code_ab_query, vantor3_code::CODE_AB)                                                                  \
    BARE(code_ac_query, vantor3_code::CODE_AC)                                                                  \
    BARE(code_ad_1_query, vantor3_code::CODE_AD, vantor3_code::CODE_AD_1)                                       \
    BARE(code_ad_2_query, vantor3_code::CODE_AD, vantor3_code::CODE_AD_2)                                       \
    BARE(code_ad_3_query, vantor3_code::CODE_AD, vantor3_code::CODE_AD_3)                                       \
    FIXED(motion_state_request, vantor3_motion_state_request_payload, vantor3_code::MOTION_STATE)

// Device-to-host messages (22), in listener slot order (0 to 21): IN(name, payload, codes...).
#define CORVANE_VANTOR3_INCOMING(IN)                                                                            \
    IN(device_info, vantor3_device_info_payload, vantor3_code::DEVICE_INFO)                                     \
    IN(body_orientation, vantor3_body_orientation_payload, vantor3_code::BODY_ORIENTATION)                      \
    IN(extended_id, vantor3_extended_id_payload, vantor3_code::EXTENDED, vantor3_code::EXTENDED_ID)             \
    IN(extended_firmware_version, vantor3_extended_firmware_version_payload, vantor3_code::EXTENDED,            \
       vantor3_code::EXTENDED_FIRMWARE_VERSION)                                                                 \
    IN(save_configuration, vantor3_save_configuration_response_payload, vantor3_code::CONFIGURATION,            \
       vantor3_code::SAVE_CONFIGURATION)                                                                        \
    IN(gravity_compensation, vantor3_device_config_gravity_compensation_response_payload,                       \
       vantor3_code::CONFIGURATION, vantor3_code::GRAVITY_COMPENSATION)                                         \
    IN(torque_scaling, vantor3_device_config_torque_scaling_response_payload, vantor3_code::CONFIGURATION,      \
       vantor3_code::TORQUE_SCALING)                                                                            \
    IN(device_handedness, vantor3_device_config_device_handedness_response_payload, vantor3_code::CONFIGURATION, \
       vantor3_code::DEVICE_HANDEDNESS)                                                                         \
    IN(imu_orientation, vantor3_device_config_imu_orientation_response_payload, vantor3_code::CONFIGURATION,    \
       vantor3_code::IMU_ORIENTATION)                                                                           \
    IN(haptic_cue, vantor3_device_config_haptic_cue_response_payload, vantor3_code::CONFIGURATION,              \
       vantor3_code::HAPTIC_CUE)                                                                                \
    IN(max_velocity_dampening, vantor3_device_config_max_velocity_dampening_response_payload,                   \
       vantor3_code::CONFIGURATION, vantor3_code::MAX_VELOCITY_DAMPENING)                                       \
    IN(return_home, vantor3_device_config_return_home_response_payload, vantor3_code::CONFIGURATION,            \
       vantor3_code::RETURN_HOME)                                                                               \
    IN(joints_state, vantor3_joints_state_payload, vantor3_code::JOINTS_STATE)                                  \
    IN(end_effector_state, vantor3_end_effector_state_payload, vantor3_code::END_EFFECTOR_STATE)                \
    IN(code_aa, vantor3_code_aa_payload, vantor3_code::CODE_AA)                                                 \
    IN(code_ab, vantor3_code_ab_payload, vantor3_code::CODE_AB)                                                 \
    IN(code_ac, vantor3_code_ac_payload, vantor3_code::CODE_AC)                                                 \
    IN(code_ad_1, vantor3_code_ad_1_payload, vantor3_code::CODE_AD, vantor3_code::CODE_AD_1)                    \
    IN(code_ad_2, vantor3_code_ad_2_payload, vantor3_code::CODE_AD, vantor3_code::CODE_AD_2)                    \
    IN(code_ad_3, vantor3_code_ad_3_payload, vantor3_code::CODE_AD, vantor3_code::CODE_AD_3)                    \
    IN(motion_state, vantor3_motion_state_payload, vantor3_code::MOTION_STATE)                                  \
    IN(command_not_recognized_code, vantor3_command_not_recognized_payload, vantor3_code::COMMAND_NOT_RECOGNIZED)

namespace corvane::protocol {

// One type per message: vantor3_outgoing::wakeup, vantor3_incoming::device_info, ...
namespace vantor3_outgoing {
// Each row's trailing arguments, the code bytes, become the template arguments of the message
// type. A row with one code gives a one-code type, and a row with three codes gives a three-code
// type.
#define CORVANE_V3_BARE(name, ...) using name = outgoing_firmware_message_without_payload<__VA_ARGS__>;
#define CORVANE_V3_DATA(name, payload_t, ...) using name = outgoing_firmware_message_with_payload<payload_t, __VA_ARGS__>;
// In this file FIXED is expanded with the same macro as DATA, so motion_state_request is an
// ordinary with-payload type. The list keeps FIXED as its own slot so that an expansion can treat
// it apart.
CORVANE_VANTOR3_OUTGOING(CORVANE_V3_BARE, CORVANE_V3_DATA, CORVANE_V3_DATA)
#undef CORVANE_V3_BARE
#undef CORVANE_V3_DATA
}  // namespace vantor3_outgoing

namespace vantor3_incoming {
// Every incoming message has a payload. Its codes are the header and, for the two-code rows, the
// subcode.
#define CORVANE_V3_IN(name, payload_t, ...) using name = incoming_firmware_message<payload_t, __VA_ARGS__>;
CORVANE_VANTOR3_INCOMING(CORVANE_V3_IN)
#undef CORVANE_V3_IN
}  // namespace vantor3_incoming

// Tuples of one object per type, in table order (the client holds its staged messages, send
// buffers and receive buffers this way and reaches them with std::get<T>).
#define CORVANE_V3_OUT_TYPE(name, ...) vantor3_outgoing::name,
// These macros end each type with a comma, so the expanded list finishes with a dangling comma.
// The void written after the expansion closes the argument list, and types_then_void strips it
// again.
#define CORVANE_V3_IN_TYPE(name, ...) vantor3_incoming::name,
namespace detail {
// Accumulates the types one by one into a tuple until only void remains. Example:
// types_then_void<A, B, void> becomes build<tuple<>, A, B, void>, then build<tuple<A>, B, void>,
// then build<tuple<A, B>, void>, which the terminal specialisation turns into tuple<A, B>. Without
// the trailing void, the recursion reaches build<tuple<...>> with nothing left, which the primary
// template never defines, so compilation fails.
template <typename... types_t>
struct types_then_void {
    // Builds std::tuple<all but the final void>.
    template <typename acc_t, typename... rest_t>
    struct build;
    // With void alone left, both specialisations match. This one is the more specialised, so it
    // ends the recursion instead of appending void.
    template <typename... acc_t>
    struct build<std::tuple<acc_t...>, void> {
        using type = std::tuple<acc_t...>;
    };
    template <typename... acc_t, typename head_t, typename... rest_t>
    struct build<std::tuple<acc_t...>, head_t, rest_t...> {
        using type = typename build<std::tuple<acc_t..., head_t>, rest_t...>::type;
    };
    using type = typename build<std::tuple<>, types_t...>::type;
};
}  // namespace detail

using vantor3_outgoing_messages =
    detail::types_then_void<CORVANE_VANTOR3_OUTGOING(CORVANE_V3_OUT_TYPE, CORVANE_V3_OUT_TYPE, CORVANE_V3_OUT_TYPE)
                                void>::type;
using vantor3_incoming_messages = detail::types_then_void<CORVANE_VANTOR3_INCOMING(CORVANE_V3_IN_TYPE) void>::type;
#undef CORVANE_V3_OUT_TYPE
#undef CORVANE_V3_IN_TYPE

// These asserts fail the build whenever a row is added or removed. That keeps the listener slot
// ranges noted above the lists (0 to 21 incoming, 22 to 51 outgoing) in step with the table.
inline constexpr std::size_t VANTOR3_OUTGOING_COUNT = std::tuple_size_v<vantor3_outgoing_messages>;
inline constexpr std::size_t VANTOR3_INCOMING_COUNT = std::tuple_size_v<vantor3_incoming_messages>;
static_assert(VANTOR3_OUTGOING_COUNT == 30);
static_assert(VANTOR3_INCOMING_COUNT == 22);

namespace detail {
template <typename message_t>
constexpr std::size_t vantor3_wire_size() {
    // Counts the code bytes plus the payload size when the type has a payload_type, else the codes
    // alone. For example, a message with CODE_COUNT 2 and a 12-byte payload must measure 14 bytes.
    if constexpr (requires { typename message_t::payload_type; }) {
        return message_t::CODE_COUNT + sizeof(typename message_t::payload_type);
    } else {
        return message_t::CODE_COUNT;
    }
}
template <typename tuple_t>
struct vantor3_all_packed;
template <typename... messages_t>
struct vantor3_all_packed<std::tuple<messages_t...>> {
    // Folds with && over every type. Its size must equal the wire size, so it has no padding or
    // extra members, and it must be trivially copyable and standard layout, so its object bytes
    // can be copied as a whole. One failing type fails the whole assertion.
    static constexpr bool value = ((sizeof(messages_t) == vantor3_wire_size<messages_t>() &&
                                    std::is_trivially_copyable_v<messages_t> &&
                                    std::is_standard_layout_v<messages_t>) &&
                                   ...);
};
}  // namespace detail

// Every message object is exactly its code bytes followed by its payload, with no padding.
static_assert(detail::vantor3_all_packed<vantor3_outgoing_messages>::value);
static_assert(detail::vantor3_all_packed<vantor3_incoming_messages>::value);

// The message's name in the table ("wakeup", "device_info", ...).
template <typename message_t>
struct vantor3_message_traits;

// #name turns the row's identifier into NAME. save_configuration appears in both lists, so two
// distinct types share that NAME, and only OUTGOING tells them apart.
#define CORVANE_V3_OUT_TRAITS(name, ...)                                     \
    template <>                                                              \
    struct vantor3_message_traits<vantor3_outgoing::name> {                  \
        static constexpr std::string_view NAME = #name;                      \
        static constexpr bool OUTGOING = true;                               \
    };
#define CORVANE_V3_IN_TRAITS(name, ...)                                      \
    template <>                                                              \
    struct vantor3_message_traits<vantor3_incoming::name> {                  \
        static constexpr std::string_view NAME = #name;                      \
        static constexpr bool OUTGOING = false;                              \
    };
CORVANE_VANTOR3_OUTGOING(CORVANE_V3_OUT_TRAITS, CORVANE_V3_OUT_TRAITS, CORVANE_V3_OUT_TRAITS)
CORVANE_VANTOR3_INCOMING(CORVANE_V3_IN_TRAITS)
#undef CORVANE_V3_OUT_TRAITS
#undef CORVANE_V3_IN_TRAITS

// ---- Code classification derived from the table ----

namespace detail {

// Uses bit flags because one byte value can take several roles. For example, 0x01 is CODE_AD_1, a
// subcode, and SET, a subsubcode, so its entry becomes 2 | 4 = 6. A byte used by no message keeps
// 0.
enum vantor3_code_role : std::uint8_t { ROLE_HEADER = 1, ROLE_SUBCODE = 2, ROLE_SUBSUBCODE = 4 };

template <typename tuple_t>
struct vantor3_code_roles_of;
template <typename... messages_t>
struct vantor3_code_roles_of<std::tuple<messages_t...>> {
    // A comma fold runs one immediately invoked lambda per type. CODES is constexpr, so if
    // constexpr skips the roles that a short code list lacks. Only the first three codes are
    // classified, which covers the longest rows in the table.
    static constexpr void mark(std::array<std::uint8_t, 256>& roles) {
        (
            [&roles] {
                constexpr auto codes = messages_t::CODES;
                roles[codes[0]] |= ROLE_HEADER;
                if constexpr (codes.size() > 1) {
                    roles[codes[1]] |= ROLE_SUBCODE;
                }
                if constexpr (codes.size() > 2) {
                    roles[codes[2]] |= ROLE_SUBSUBCODE;
                }
            }(),
            ...);
    }
};

// Outgoing and incoming rows mark the same array. Since the marks are ORed, the order of the two
// passes does not change the result.
constexpr std::array<std::uint8_t, 256> make_vantor3_code_roles() {
    std::array<std::uint8_t, 256> roles{};
    vantor3_code_roles_of<vantor3_outgoing_messages>::mark(roles);
    vantor3_code_roles_of<vantor3_incoming_messages>::mark(roles);
    return roles;
}

}  // namespace detail

// Role of every byte value: a header, a subcode and/or a subsubcode of some message.
inline constexpr std::array<std::uint8_t, 256> VANTOR3_CODE_ROLES = detail::make_vantor3_code_roles();

// Both directions feed the table, so a header only the host sends, such as WAKEUP, also counts as
// a header here.
constexpr bool is_vantor3_header(std::uint8_t value) {
    return (VANTOR3_CODE_ROLES[value] & detail::ROLE_HEADER) != 0;
}
constexpr bool is_vantor3_subcode(std::uint8_t value) {
    return (VANTOR3_CODE_ROLES[value] & detail::ROLE_SUBCODE) != 0;
}
constexpr bool is_vantor3_subsubcode(std::uint8_t value) {
    return (VANTOR3_CODE_ROLES[value] & detail::ROLE_SUBSUBCODE) != 0;
}

namespace detail {
template <typename tuple_t>
struct vantor3_subcode_headers;
template <typename... messages_t>
struct vantor3_subcode_headers<std::tuple<messages_t...>> {
    // Only incoming types with exactly two codes count. Example: 0x0E matches incoming
    // save_configuration {0x0E, 0xE0}, so the result is true; 0x1B matches only the one-code
    // joints_state, so the result is false. Outgoing rows, three-code ones included, are never
    // consulted.
    static constexpr bool contains(std::uint8_t header) {
        return ((messages_t::CODE_COUNT == 2 && messages_t::CODES[0] == header) || ...);
    }
};
}  // namespace detail

// True for the headers whose replies carry a subcode (0D, 0E, AD).
constexpr bool vantor3_header_has_subcode(std::uint8_t header) {
    return detail::vantor3_subcode_headers<vantor3_incoming_messages>::contains(header);
}

// ---- Lookups from codes to a type ----

template <typename message_t>
struct vantor3_type_tag {
    using type = message_t;
};

namespace detail {
template <typename tuple_t>
struct vantor3_visit;
template <typename... messages_t>
struct vantor3_visit<std::tuple<messages_t...>> {
    template <typename visitor_t>
    static bool by_codes(std::span<const std::uint8_t> codes, visitor_t&& visitor) {
        // The four-iterator std::equal also compares lengths, so {0x0D} alone matches no extended
        // type, and a sequence with an extra code matches nothing. The || fold stops at the first
        // match, so the visitor runs at most once, and table order would decide between rows with
        // equal codes. found records whether the visitor ran.
        bool found = false;
        (void)((std::equal(messages_t::CODES.begin(), messages_t::CODES.end(), codes.begin(), codes.end())
                    ? (visitor(vantor3_type_tag<messages_t>{}), found = true)
                    : false) ||
               ...);
        return found;
    }
};
}  // namespace detail

// Calls visitor(vantor3_type_tag<T>{}) for the outgoing type whose code bytes equal codes
// exactly; false when none does.
template <typename visitor_t>
bool visit_vantor3_outgoing(std::span<const std::uint8_t> codes, visitor_t&& visitor) {
    // Any number of codes can be passed; the outgoing rows range from one code to three (header,
    // subcode, then QUERY or SET).
    return detail::vantor3_visit<vantor3_outgoing_messages>::by_codes(codes, visitor);
}

// The same for the incoming kinds (codes: the header, or the header and the subcode).
template <typename visitor_t>
bool visit_vantor3_incoming(std::span<const std::uint8_t> codes, visitor_t&& visitor) {
    // The read side passes the header alone for one-code replies, or the header and subcode for
    // the others. It then reads the payload into the receive buffer of the type the tag names.
    return detail::vantor3_visit<vantor3_incoming_messages>::by_codes(codes, visitor);
}

}  // namespace corvane::protocol
