// Vantor3 code validation (results and the exact warnings), payload builders and payload tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "protocol/firmware/vantor3/vantor3_messages.hpp"
#include "protocol/firmware/vantor3/vantor3_protocol.hpp"
#include "support/log_capture.hpp"

namespace corvane::protocol {
namespace {

using bytes = std::vector<std::uint8_t>;
using lines = std::vector<std::string>;

// One row of a single-byte validator table: the byte, the result the validator must return and the
// one warning it must log when it rejects the byte.
struct byte_case {
    std::uint8_t value;
    bool valid;
    const char* warning;  // empty when valid
};

// Each case runs under its own log_capture, so a warning from one byte cannot show up in the next.
// A valid byte must log nothing and an invalid one exactly its single warning, and the byte is
// streamed as an int to label any failure.
void check_byte_validator(bool (*validator)(std::uint8_t), const std::vector<byte_case>& cases) {
    for (const auto& c : cases) {
        test::log_capture log;
        EXPECT_EQ(validator(c.value), c.valid) << int(c.value);
        // For valid rows the warning text is ignored and the expected log is empty.
        const lines expected = c.valid ? lines{} : lines{c.warning};
        EXPECT_EQ(log.messages(), expected) << int(c.value);
    }
}

// The expected warnings print the byte in hex without leading zeros (0x02 as "2", 0xD1 as "D1")
// and name the class the byte belongs to instead, or none when it is neither header, subcode nor
// subsubcode.
TEST(vantor3_protocol, header_validator) {
    check_byte_validator(is_vantor3_header_valid,
                         {{0x0A, true, ""},
                          {0xEA, true, ""},
                          {0xAD, true, ""},
                          {0x00, false, "the value(0) is not a header but a subsubcode"},
                          {0x01, false, "the value(1) is not a header but a subsubcode"},
                          {0x02, false, "the value(2) is not a header but a subcode"},
                          {0xD1, false, "the value(D1) is not a header but a subcode"},
                          {0xE7, false, "the value(E7) is not a header but a subcode"},
                          {0x55, false, "the value(55) is not a header, subcode or a subsubcode"}});
}

// The same byte can be accepted by one validator and refused by another: 0xEA passes as a header
// above but is refused here as a code.
TEST(vantor3_protocol, subcode_validator) {
    check_byte_validator(is_vantor3_subcode_valid,
                         {{0x01, true, ""},
                          {0xE0, true, ""},
                          {0xD2, true, ""},
                          {0x00, false, "the value(0) is not a subcode but a subsubcode"},
                          {0x0E, false, "the value(E) is not a subcode but a code"},
                          {0xEA, false, "the value(EA) is not a subcode but a code"},
                          {0xFF, false, "the value(FF) is not a header, subcode or a subsubcode"}});
}

// Only 0x00 and 0x01 are accepted; 0x02 and 0xE1 are reported as subcodes and 0x2A as a header.
TEST(vantor3_protocol, subsubcode_validator) {
    check_byte_validator(is_vantor3_subsubcode_valid,
                         {{0x00, true, ""},
                          {0x01, true, ""},
                          {0x02, false, "the value(2) is not a subsubcode but a subcode"},
                          {0xE1, false, "the value(E1) is not a subsubcode but a subcode"},
                          {0x2A, false, "the value(2A) is not a subsubcode but a header"},
                          {0x99, false, "the value(99) is not a header, subcode or a subsubcode"}});
}

// One code sequence, the result expected for it and the whole ordered list of warnings it must
// produce.
struct codes_case {
    bytes codes;
    bool valid;
    lines warnings;
};

// Sequences of zero to four bytes. Empty and longer-than-three sequences are refused outright, a
// header that needs a subcode is refused when alone, and a header that takes none is refused when
// anything follows it. When a byte fails its own validator, that validator's warning comes first
// and the sequence warning second. For {0x0E, 0x00}, the subcode check reports 0x00 as a
// subsubcode and then "invalid vantor3 subcode(0)" follows.
TEST(vantor3_protocol, codes_validator) {
    const std::vector<codes_case> cases{
        {{}, false, {"empty codes is invalid"}},
        {{0x0A}, true, {}},
        {{0xEA}, true, {}},
        {{0x0E}, false, {"invalid header code(E) missing mandatory subcode"}},
        {{0xAD}, false, {"invalid header code(AD) missing mandatory subcode"}},
        {{0x0D}, false, {"invalid header code(D) missing mandatory subcode"}},
        {{0xE1},
         false,
         {"the value(E1) is not a header but a subcode", "invalid vantor3 header code(E1)"}},
        {{0x0E, 0xE0}, true, {}},
        {{0x0E, 0xE1}, true, {}},
        {{0xAD, 0x02}, true, {}},
        {{0x0D, 0xD2}, true, {}},
        {{0x0D, 0xE1}, false, {"invalid header code(D) and subcode(E1) pair"}},
        {{0x0E, 0x01}, false, {"invalid header code(E) and subcode(1) pair"}},
        {{0xAD, 0xD1}, false, {"invalid header code(AD) and subcode(D1) pair"}},
        {{0x0A, 0xD1}, false, {"invalid header code(A) they don't have any subcode"}},
        {{0x0A, 0x55},
         false,
         {"the value(55) is not a header, subcode or a subsubcode", "invalid vantor3 subcode(55)"}},
        {{0x0E, 0x00},
         false,
         {"the value(0) is not a subcode but a subsubcode", "invalid vantor3 subcode(0)"}},
        {{0x0E, 0xE1, 0x00}, true, {}},
        {{0x0E, 0xE7, 0x01}, true, {}},
        {{0x0D, 0xD1, 0x00}, true, {}},
        {{0x0D, 0xE4, 0x00}, false, {"invalid header code(D) and subcode(E4) pair"}},
        {{0x0E, 0xE0, 0x00}, false, {"invalid header code(E) and subcode(E0) don't have any subsubcode"}},
        {{0x0E, 0x02, 0x01}, false, {"invalid header code(E) and subcode(2) don't have any subsubcode"}},
        {{0x0E, 0xD1, 0x01}, false, {"invalid header code(E) and subcode(D1) pair"}},
        {{0x0E, 0xE1, 0x02},
         false,
         {"the value(2) is not a subsubcode but a subcode", "invalid vantor3 subsubcode(2)"}},
        {{0xAD, 0x02, 0x00}, false, {"invalid header code(AD) they don't have any subcode and subsubcode"}},
        {{0x2A, 0xE1, 0x00}, false, {"invalid header code(2A) they don't have any subcode and subsubcode"}},
        {{0x0E, 0xE1, 0x00, 0x00}, false, {"invalid codes size is (4), but maximum size is (3)"}},
    };
    // A fresh capture per sequence compares the full warning list, order included, and not only
    // the result.
    for (const auto& c : cases) {
        test::log_capture log;
        EXPECT_EQ(is_vantor3_codes_valid(c.codes), c.valid) << testing::PrintToString(c.codes);
        EXPECT_EQ(log.messages(), c.warnings) << testing::PrintToString(c.codes);
    }
}

// One capture spans both tables, so a single warning from any message fails the final check even
// when every result is true.
TEST(vantor3_protocol, every_message_of_the_table_passes) {
    test::log_capture log;
    // std::apply unpacks the default-constructed message tuple into this pack, and the && fold
    // stops at the first sequence that is refused.
    const auto check = [](const auto&... message) {
        // Outgoing message types give their codes through a static code_vector(), so the decayed
        // type of each element is used rather than the object.
        return (is_vantor3_codes_valid(std::decay_t<decltype(message)>::code_vector()) && ...);
    };
    EXPECT_TRUE(std::apply(check, vantor3_outgoing_messages{}));
    EXPECT_TRUE(std::apply(
        [](const auto&... message) {
            // Incoming messages give codes() on an instance, copied into a byte vector for the
            // validator.
            return (is_vantor3_codes_valid(bytes(message.codes().begin(), message.codes().end())) && ...);
        },
        vantor3_incoming_messages{}));
    EXPECT_TRUE(log.messages().empty());
}

// Every one- and two-byte sequence is valid exactly when it is a header of the table or a header
// and subcode pair that some message starts with; three-byte configuration sequences are valid
// exactly when they name an outgoing message.
TEST(vantor3_protocol, codes_validator_agrees_with_the_table) {
    const test::log_sink_restorer restore;
    // The sink is replaced with a callback that ignores every record, so the many refused
    // sequences below print nothing.
    core::log::set_log_callback([](auto, const auto&, const auto&, auto, const auto&, void*) {}, nullptr);
    // prefixes collects every leading run of every message's codes, and messages collects the full
    // sequences. For example, {0x0E, 0xE1, 0x00} adds {0x0E}, {0x0E, 0xE1} and itself to prefixes.
    std::set<bytes> prefixes;
    std::set<bytes> messages;
    const auto collect = [&](const auto&... message) {
        (
            [&] {
                const bytes codes(message.codes().begin(), message.codes().end());
                messages.insert(codes);
                for (std::size_t n = 1; n <= codes.size(); ++n) {
                    prefixes.insert(bytes(codes.begin(), codes.begin() + n));
                }
            }(),
            ...);
    };
    std::apply(collect, vantor3_outgoing_messages{});
    std::apply(collect, vantor3_incoming_messages{});
    // Non-headers fail on their first byte, so pairs are walked for the headers and a few others.
    std::vector<std::uint8_t> firsts{0x00, 0x01, 0x55, 0xE1, 0xFF};
    // The five fixed bytes are all refused as headers by the byte tests above; this loop appends
    // every byte that is_vantor3_header accepts.
    for (int h = 0; h < 256; ++h) {
        if (is_vantor3_header(static_cast<std::uint8_t>(h))) {
            firsts.push_back(static_cast<std::uint8_t>(h));
        }
    }
    // Disagreements are counted instead of asserted one by one, so a failure reports a single
    // total rather than thousands of lines.
    int mismatches = 0;
    for (int h = 0; h < 256; ++h) {
        const bytes one{static_cast<std::uint8_t>(h)};
        // A single byte should pass only when some message starts with it and that header takes no
        // subcode. 0x0A passes, while 0x0E starts messages but needs a subcode, as in the
        // codes_validator rows.
        const bool one_expected = prefixes.count(one) == 1 && !vantor3_header_has_subcode(one[0]);
        mismatches += is_vantor3_codes_valid(one) != one_expected;
    }
    for (const std::uint8_t h : firsts) {
        for (int s = 0; s < 256; ++s) {
            const bytes two{h, static_cast<std::uint8_t>(s)};
            // A pair should pass exactly when it starts some message, whether the pair is the
            // whole message or a prefix of a longer one.
            mismatches += is_vantor3_codes_valid(two) != (prefixes.count(two) == 1);
        }
    }
    // Three-byte sequences keep header 0x0E, walk every subcode and ten subsubcode candidates, and
    // should pass only when the full sequence is itself a message.
    for (int s = 0; s < 256; ++s) {
        for (const std::uint8_t ss : {0x00, 0x01, 0x02, 0x03, 0x0E, 0x55, 0xD1, 0xE0, 0xE1, 0xFF}) {
            const bytes three{0x0E, static_cast<std::uint8_t>(s), ss};
            mismatches += is_vantor3_codes_valid(three) != (messages.count(three) == 1);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A builder logs a warning for a byte outside its two named values but still stores the byte. The
// last block shows that in-range bytes and float arguments log nothing.
TEST(vantor3_protocol, configuration_builders_warn_and_keep_the_byte) {
    {
        test::log_capture log;
        const auto payload = create_vantor3_device_config_torque_scaling_request_payload(2);
        EXPECT_EQ(payload.enable_or_disable, 2);
        EXPECT_EQ(log.messages(), (lines{"invalid enable_or_disable(2): valid values are either "
                                         "config_disabled(0) or config_enabled(1)."}));
        // at(0) reads the first captured record, whose severity must be warning.
        EXPECT_EQ(log.records().at(0).level, core::log::severity::warning);
    }
    {
        test::log_capture log;
        const auto payload = create_vantor3_device_config_device_handedness_response_payload(0xFF);
        EXPECT_EQ(payload.left_or_right, 0xFF);
        EXPECT_EQ(log.messages(), (lines{"invalid left_or_right(FF): valid values are either "
                                         "left_handed_device(0) or right_handed_device(1)."}));
    }
    {
        test::log_capture log;
        const auto gravity = create_vantor3_device_config_gravity_compensation_response_payload(1, 0.25F);
        const auto imu = create_vantor3_device_config_imu_orientation_request_payload(
            0, wire_quaternion(1.0F, 2.0F, 3.0F, 4.0F), core::vec3(5.0F, 6.0F, 7.0F));
        const auto hand = create_vantor3_device_config_device_handedness_request_payload(right_handed_device);
        // The braces convert each stored payload field to float before the exact comparison.
        EXPECT_EQ(float{gravity.scaling_factor}, 0.25F);
        EXPECT_EQ(float{imu.orientation.w}, 1.0F);
        EXPECT_EQ(float{imu.orientation.z}, 4.0F);
        EXPECT_EQ(float{imu.vector.z}, 7.0F);
        EXPECT_EQ(hand.left_or_right, 1);
        EXPECT_TRUE(log.messages().empty());
    }
}

// Quaternions sit in the payload as w, x, y, z in memory, and they convert back to
// core::quaternion unchanged.
TEST(vantor3_protocol, quaternions_travel_as_w_x_y_z) {
    core::quaternion q;
    q.w = 0.5F;
    q.x = 1.5F;
    q.y = 2.5F;
    q.z = 3.5F;
    const auto payload = create_vantor3_body_orientation_payload(q);
    float floats[4];
    // memcpy reads the first sixteen bytes of the payload as four floats, so floats[0] is the
    // first field in memory and floats[3] the fourth.
    std::memcpy(floats, &payload, sizeof(floats));
    EXPECT_EQ(floats[0], 0.5F);
    EXPECT_EQ(floats[3], 3.5F);
    const core::quaternion back = payload.orientation;
    EXPECT_EQ(back.w, 0.5F);
    EXPECT_EQ(back.x, 1.5F);
}

TEST(vantor3_protocol, reply_builders_fill_their_fields) {
    // Distinct bytes 1 to 16 make each copied position identifiable.
    const std::array<std::uint8_t, 16> uuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto info = create_vantor3_device_info_payload(0xBEEF, 5, 7, 2, uuid);
    bytes raw(sizeof(info));
    std::memcpy(raw.data(), &info, raw.size());
    // 0xBEEF appears low byte first as EF BE, then come the three single bytes 5, 7 and 2, then
    // the first identifier byte 1, with nothing between them.
    EXPECT_EQ((bytes{raw.begin(), raw.begin() + 6}), (bytes{0xEF, 0xBE, 5, 7, 2, 1}));
    // The length field is 16 for the 16-byte identifier, and data[15] holds the identifier's last
    // byte.
    EXPECT_EQ(create_vantor3_extended_id_payload(uuid).length, 16);
    EXPECT_EQ(create_vantor3_extended_firmware_version_payload(uuid).data[15], 16);
    // motion.value takes 1 from the first argument, and velocity.z takes 12 from the last.
    const auto motion = create_vantor3_motion_state_payload({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12});
    EXPECT_EQ(motion.value, 1);
    EXPECT_EQ(float{motion.velocity.z}, 12.0F);
    EXPECT_EQ(create_vantor3_code_ad_1_payload(7, 8, 9).data[2], 9);
    EXPECT_EQ(create_vantor3_code_ad_3_payload(1, 0).data[0], 1);
}

// The rows refuse only the all-zero and the (1, 0, 0, 0) orientations, with negative zeros counted
// as zeros. They accept a w of -1, a unit value on another axis and a NaN.
TEST(vantor3_protocol, body_orientation_validity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        wire_quaternion q;
        bool valid;
    } cases[] = {
        {{0, 0, 0, 0}, false},      {{1, 0, 0, 0}, false}, {{-0.0F, 0, -0.0F, 0}, false},
        {{1, -0.0F, 0, 0}, false},  {{0, 1, 0, 0}, true},  {{-1, 0, 0, 0}, true},
        {{nan, 0, 0, 0}, true},     {{0.7F, 0.7F, 0, 0}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_vantor3_body_orientation_valid(create_vantor3_body_orientation_payload(c.q)), c.valid)
            << c.q.w << " " << c.q.x << " " << c.q.y << " " << c.q.z;
    }
}

// The rows refuse a first vector within about 1e-6 of zero (2e-6 already passes) when it comes
// with a second vector of 65535 on every axis. A 65534, a NaN or an all-zero second vector is
// enough to pass. Joints and end-effector payloads go through the same validator with the same
// results.
TEST(vantor3_protocol, state_payload_validity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = 65535.0F;
    const struct {
        core::vec3 first;
        core::vec3 second;
        bool valid;
    } cases[] = {
        {{0, 0, 0}, {big, big, big}, false},
        {{1e-6F, -1e-6F, 0}, {big, big, big}, false},
        {{2e-6F, 0, 0}, {big, big, big}, true},
        {{0, 0, 0}, {big, big, 65534.0F}, true},
        {{0, 0, 0}, {0, 0, 0}, true},
        {{nan, 0, 0}, {big, big, big}, true},
        {{0, 0, 0}, {big, nan, big}, true},
        {{1, 2, 3}, {4, 5, 6}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_vantor3_state_payload_valid(create_vantor3_joints_state_payload(c.first, c.second)), c.valid);
        EXPECT_EQ(is_vantor3_state_payload_valid(create_vantor3_end_effector_state_payload(c.first, c.second)),
                  c.valid);
    }
}

// 0 reads as not set, while 1 and 0x80 both read as set, so the check does not look at the low bit
// alone.
TEST(vantor3_protocol, power_supply_flag) {
    EXPECT_FALSE(is_vantor3_code_ac_set(create_vantor3_code_ac_payload(0)));
    EXPECT_TRUE(is_vantor3_code_ac_set(create_vantor3_code_ac_payload(1)));
    EXPECT_TRUE(is_vantor3_code_ac_set(create_vantor3_code_ac_payload(0x80)));
}

}  // namespace
}  // namespace corvane::protocol
