/*
 * Checks SLIP framing and the additive checksum against fixed byte vectors and random round trips.
 * Encoding replaces its output, turns END and ESC into two-byte escape pairs and closes with one
 * END. Decoding appends, skips bare END bytes, and fails on empty input or a trailing ESC without
 * changing its output. The checksum tests require that the last byte is left out of the sum, and
 * that update_checksum writes the sum into that byte.
 */
#include "protocol/slip.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace corvane::protocol {
namespace {

using bytes = std::vector<std::uint8_t>;

struct encode_case {
    const char* name;
    bytes input;
    bytes encoded;
};

TEST(slip, encode_vectors) {
    const encode_case cases[] = {
        {"transceiver info request", {0xC2, 0x00, 0x00, 0xC2}, {0xC2, 0x00, 0x00, 0xC2, 0xC0}},
        {"lone END", {0xC0}, {0xDB, 0xDC, 0xC0}},
        {"lone ESC", {0xDB}, {0xDB, 0xDD, 0xC0}},
        {"empty", {}, {0xC0}},
        {"escape codes are plain bytes", {0xDC, 0xDD}, {0xDC, 0xDD, 0xC0}},
        {"mixed", {0x01, 0xC0, 0xDB, 0x02}, {0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}},
    };
    for (const auto& c : cases) {
        // The prefilled bytes show that slip_encode replaces its output rather than appending to
        // it.
        bytes out = {0xAA, 0xBB};  // cleared first
        slip_encode(c.input, out);
        EXPECT_EQ(out, c.encoded) << c.name;
    }
}

struct decode_case {
    const char* name;
    bytes input;
    bool ok;
    bytes decoded;
};

TEST(slip, decode_vectors) {
    const decode_case cases[] = {
        {"empty fails", {}, false, {}},
        {"trailing ESC fails", {0x01, 0xDB}, false, {}},
        {"lone ESC fails", {0xDB}, false, {}},
        {"ESC ESC_END", {0xDB, 0xDC}, true, {0xC0}},
        {"ESC ESC_ESC", {0xDB, 0xDD}, true, {0xDB}},
        {"ESC before other byte is dropped", {0xDB, 0x41}, true, {0x41}},
        {"ESC ESC ESC_END", {0xDB, 0xDB, 0xDC}, true, {0xC0}},
        {"END bytes skipped", {0xC0, 0x41, 0xC0}, true, {0x41}},
        {"only END bytes", {0xC0, 0xC0, 0xC0}, true, {}},
        {"plain bytes", {0x01, 0x02, 0xDC}, true, {0x01, 0x02, 0xDC}},
    };
    for (const auto& c : cases) {
        bytes out;
        EXPECT_EQ(slip_decode(c.input, out), c.ok) << c.name;
        EXPECT_EQ(out, c.decoded) << c.name;
    }
}

// A successful decode appends after the bytes already there, and a failed one (trailing ESC)
// leaves them untouched.
TEST(slip, decode_appends_and_leaves_output_alone_on_failure) {
    bytes out = {0x02};
    ASSERT_TRUE(slip_decode(bytes{0x01}, out));
    EXPECT_EQ(out, (bytes{0x02, 0x01}));
    EXPECT_FALSE(slip_decode(bytes{0x05, 0xDB}, out));
    EXPECT_EQ(out, (bytes{0x02, 0x01}));
}

TEST(slip, round_trip_of_random_frames) {
    std::mt19937 rng(1234);
    // Bias the alphabet towards the framing bytes so runs of them are common.
    const std::array<std::uint8_t, 6> framing = {0xC0, 0xDB, 0xDC, 0xDD, 0x00, 0xFF};
    for (int round = 0; round < 2000; ++round) {
        // The size starts at 1 because an empty input encodes to a lone END, which is empty after
        // pop_back, and decoding empty input fails.
        const std::size_t size = 1 + rng() % 64;
        bytes input(size);
        for (auto& b : input) {
            // About one byte in three is random and the rest come from the framing set, so escapes
            // and adjacent END/ESC runs are common.
            b = (rng() % 3 == 0) ? static_cast<std::uint8_t>(rng()) : framing[rng() % framing.size()];
        }
        bytes encoded;
        slip_encode(input, encoded);
        ASSERT_EQ(encoded.back(), SLIP_END);
        // Only the closing END is a bare END.
        ASSERT_EQ(std::count(encoded.begin(), encoded.end(), SLIP_END), 1);
        encoded.pop_back();
        bytes decoded;
        ASSERT_TRUE(slip_decode(encoded, decoded)) << "round " << round;
        ASSERT_EQ(decoded, input) << "round " << round;
    }
}

// Runs of END or ESC double in size when encoded (40 bytes become 80, plus the closing END), and
// decoding must restore them exactly.
TEST(slip, round_trip_of_only_framing_bytes) {
    for (const bytes& input : {bytes(40, 0xC0), bytes(40, 0xDB), bytes{0xDB, 0xC0, 0xDB, 0xDB, 0xC0}}) {
        bytes encoded;
        slip_encode(input, encoded);
        encoded.pop_back();
        bytes decoded;
        ASSERT_TRUE(slip_decode(encoded, decoded));
        EXPECT_EQ(decoded, input);
    }
}

struct checksum_case {
    const char* name;
    bytes frame;
    std::uint8_t sum;
};

// For example, {0xFF,0xFF,0x03,0x00} sums to 0xFF+0xFF+0x03 = 0x201, which is kept modulo 256 as
// 0x01, and a one-byte frame sums nothing, giving 0.
TEST(additive_checksum, sums_all_but_the_last_byte) {
    const checksum_case cases[] = {
        {"handle info request", {0xD0, 0x00, 0x02, 0x34, 0x12, 0x18}, 0x18},
        {"one byte", {0x7F}, 0x00},
        {"wraps modulo 256", {0xFF, 0xFF, 0x03, 0x00}, 0x01},
        {"last byte is not summed", {0x01, 0x02, 0xFF}, 0x03},
        {"transceiver info request", {0xC2, 0x00, 0x00, 0x00}, 0xC2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(additive_checksum(c.frame), c.sum) << c.name;
        EXPECT_EQ(additive_checksum(c.frame.data(), c.frame.size()), c.sum) << c.name;
    }
    // An empty span gives 0 rather than failing.
    EXPECT_EQ(additive_checksum(std::span<const std::uint8_t>{}), 0);
}

TEST(update_checksum, writes_the_sum_into_the_last_byte_only) {
    bytes frame(28);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Adding 17 per index to 0xDA wraps past 255, which gives 28 varied bytes so a sum over
        // the wrong range would show.
        frame[i] = static_cast<std::uint8_t>(0xDA + i * 17);
    }
    const bytes before = frame;
    update_checksum(frame);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 27; ++i) {
        sum += before[i];
    }
    EXPECT_EQ(frame[27], static_cast<std::uint8_t>(sum));
    // The first 27 bytes are unchanged, so only the last byte was written.
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 27, before.begin()));
    // The stored last byte now equals the sum of the others, so the frame verifies.
    EXPECT_EQ(additive_checksum(frame), frame.back());
}

}  // namespace
}  // namespace corvane::protocol
