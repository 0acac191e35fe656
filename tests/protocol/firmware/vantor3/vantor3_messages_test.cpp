// The Vantor3 message table: sizes of all 52 messages, the code sets derived from it and the
// lookups from code bytes back to a message type.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "protocol/firmware/vantor3/vantor3_messages.hpp"

namespace corvane::protocol {
namespace {

namespace out = vantor3_outgoing;
namespace in = vantor3_incoming;

// Sizes on the wire, code bytes included.
static_assert(sizeof(out::wakeup) == 1);
// A failed static_assert stops the build, so a size change in any message type is caught at
// compile time, not at test time.
static_assert(sizeof(out::body_orientation_query) == 1);
static_assert(sizeof(out::extended_id_query) == 2);
static_assert(sizeof(out::extended_firmware_version_query) == 2);
static_assert(sizeof(out::save_configuration) == 2);
static_assert(sizeof(out::gravity_compensation_query) == 8);
static_assert(sizeof(out::gravity_compensation_set) == 8);
static_assert(sizeof(out::torque_scaling_query) == 4);
static_assert(sizeof(out::torque_scaling_set) == 4);
static_assert(sizeof(out::device_handedness_query) == 4);
static_assert(sizeof(out::device_handedness_set) == 4);
static_assert(sizeof(out::imu_orientation_query) == 32);
static_assert(sizeof(out::imu_orientation_set) == 32);
static_assert(sizeof(out::haptic_cue_query) == 4);
static_assert(sizeof(out::haptic_cue_set) == 4);
static_assert(sizeof(out::max_velocity_dampening_query) == 4);
static_assert(sizeof(out::max_velocity_dampening_set) == 4);
static_assert(sizeof(out::return_home_query) == 4);
static_assert(sizeof(out::return_home_set) == 4);
static_assert(sizeof(out::joints_torque) == 13);
static_assert(sizeof(out::joints_angles) == 13);
static_assert(sizeof(out::end_effector_force) == 13);
static_assert(sizeof(out::end_effector_position) == 13);
static_assert(sizeof(out::code_aa_query) == 1);
static_assert(sizeof(out::code_ab_query) == 1);
static_assert(sizeof(out::code_ac_query) == 1);
static_assert(sizeof(out::code_ad_1_query) == 2);
static_assert(sizeof(out::code_ad_2_query) == 2);
static_assert(sizeof(out::code_ad_3_query) == 2);
static_assert(sizeof(out::motion_state_request) == 2);

// Incoming sizes, checked the same way as the outgoing ones above.
static_assert(sizeof(in::device_info) == 22);
static_assert(sizeof(in::body_orientation) == 17);
static_assert(sizeof(in::extended_id) == 19);
static_assert(sizeof(in::extended_firmware_version) == 19);
static_assert(sizeof(in::save_configuration) == 3);
static_assert(sizeof(in::gravity_compensation) == 7);
static_assert(sizeof(in::torque_scaling) == 3);
static_assert(sizeof(in::device_handedness) == 3);
static_assert(sizeof(in::imu_orientation) == 31);
static_assert(sizeof(in::haptic_cue) == 3);
static_assert(sizeof(in::max_velocity_dampening) == 3);
static_assert(sizeof(in::return_home) == 3);
static_assert(sizeof(in::joints_state) == 25);
static_assert(sizeof(in::end_effector_state) == 25);
static_assert(sizeof(in::code_aa) == 5);
static_assert(sizeof(in::code_ab) == 13);
static_assert(sizeof(in::code_ac) == 2);
static_assert(sizeof(in::code_ad_1) == 5);
static_assert(sizeof(in::code_ad_2) == 4);
static_assert(sizeof(in::code_ad_3) == 4);
static_assert(sizeof(in::motion_state) == 50);
static_assert(sizeof(in::command_not_recognized_code) == 4);

// Field offsets inside the payloads that the arm reads and fills.
static_assert(offsetof(vantor3_device_config_gravity_compensation_request_payload, scaling_factor) == 1);
static_assert(offsetof(vantor3_device_config_imu_orientation_request_payload, vector) == 17);
static_assert(offsetof(vantor3_device_info_payload, model) == 2);
static_assert(offsetof(vantor3_device_info_payload, uuid) == 5);
// Offsets 1, 13, 25 and 37 are 12 bytes apart, so angles, angular_velocities and position each
// take 12 bytes before the next field starts.
static_assert(offsetof(vantor3_motion_state_payload, angles) == 1);
static_assert(offsetof(vantor3_motion_state_payload, angular_velocities) == 13);
static_assert(offsetof(vantor3_motion_state_payload, position) == 25);
static_assert(offsetof(vantor3_motion_state_payload, velocity) == 37);

using bytes = std::vector<std::uint8_t>;

// Default-constructs the tuple of message types and copies each element's codes() range into a
// byte vector. The comma fold keeps tuple order, and it requires every message type to be
// default-constructible.
template <typename tuple_t>
std::vector<bytes> all_codes() {
    std::vector<bytes> codes;
    std::apply([&](const auto&... message) { (codes.push_back(bytes(message.codes().begin(), message.codes().end())), ...); },
               tuple_t{});
    return codes;
}

TEST(vantor3_messages, every_message_has_distinct_codes) {
    // Each direction is checked on its own, so the test allows an incoming and an outgoing message
    // to share codes.
    for (const auto& list : {all_codes<vantor3_outgoing_messages>(), all_codes<vantor3_incoming_messages>()}) {
        // A set keeps one copy of equal vectors, so equal sizes mean no two messages in that
        // direction have the same code sequence.
        const std::set<bytes> unique(list.begin(), list.end());
        EXPECT_EQ(unique.size(), list.size());
    }
}

// Checks all 256 byte values against each predicate, so a byte wrongly accepted or wrongly
// rejected fails with its value printed. A byte may have more than one role: 0x01 is in both the
// subcode and the subsubcode sets.
TEST(vantor3_messages, code_roles_follow_the_table) {
    const std::set<int> headers{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x1A, 0x1B, 0x1C, 0x2A,
                                0x2B, 0x2C, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xEA};
    const std::set<int> subcodes{0x01, 0x02, 0x03, 0xD1, 0xD2, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7};
    const std::set<int> subsubcodes{0x00, 0x01};
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        EXPECT_EQ(is_vantor3_header(byte), headers.count(value) == 1) << value;
        EXPECT_EQ(is_vantor3_subcode(byte), subcodes.count(value) == 1) << value;
        EXPECT_EQ(is_vantor3_subsubcode(byte), subsubcodes.count(value) == 1) << value;
        // Only these three headers are followed by a subcode.
        EXPECT_EQ(vantor3_header_has_subcode(byte), value == 0x0D || value == 0x0E || value == 0xAD) << value;
    }
}

TEST(vantor3_messages, codes_lead_back_to_their_type) {
    std::apply(
        [](const auto&... message) {
            (
                [&] {
                    using message_t = std::decay_t<decltype(message)>;
                    int hits = 0;
                    const bytes codes = message_t::code_vector();
                    EXPECT_TRUE(visit_vantor3_outgoing(codes, [&](auto tag) {
                        // A call with the right type adds 1 and any other call adds 100. A total
                        // of exactly 1 therefore means one call with the right type: an extra
                        // matching call gives 2, and any wrong type gives at least 100.
                        hits += std::is_same_v<typename decltype(tag)::type, message_t> ? 1 : 100;
                    }));
                    EXPECT_EQ(hits, 1) << vantor3_message_traits<message_t>::NAME;
                }(),
                ...);
        },
        vantor3_outgoing_messages{});
}

TEST(vantor3_messages, lookups_refuse_partial_or_foreign_codes) {
    // Lookups match the whole sequence: the empty sequence, one cut short, one with a trailing
    // byte and one with a byte outside the table are all refused.
    const std::vector<bytes> outgoing_misses{{}, {0x0E}, {0x0E, 0xE1}, {0x0E, 0xE1, 0x02}, {0x0A, 0x00},
                                             {0x0B}, {0xAE, 0x01}, {0x0D, 0xD1, 0x00}};
    for (const auto& codes : outgoing_misses) {
        // The callback calls FAIL if it is reached, so a miss must neither report success nor call
        // it. The size printed identifies the failing entry.
        EXPECT_FALSE(visit_vantor3_outgoing(codes, [](auto) { FAIL(); })) << codes.size();
    }
    const std::vector<bytes> incoming_misses{{0x0A}, {0x0E}, {0x0E, 0x00}, {0xAD, 0x04}, {0x0E, 0xE1, 0x01}};
    for (const auto& codes : incoming_misses) {
        EXPECT_FALSE(visit_vantor3_incoming(codes, [](auto) { FAIL(); })) << codes.size();
    }
    std::string_view found;
    // Incoming {0x0E, 0xE1} resolves, while the same two bytes are an outgoing miss above, so the
    // two directions use code sequences of different length for this message.
    EXPECT_TRUE(visit_vantor3_incoming(bytes{0x0E, 0xE1}, [&](auto tag) {
        found = vantor3_message_traits<typename decltype(tag)::type>::NAME;
    }));
    EXPECT_EQ(found, "gravity_compensation");
    EXPECT_TRUE(visit_vantor3_incoming(bytes{0xEA}, [&](auto tag) {
        found = vantor3_message_traits<typename decltype(tag)::type>::NAME;
    }));
    EXPECT_EQ(found, "command_not_recognized_code");
}

}  // namespace
}  // namespace corvane::protocol
