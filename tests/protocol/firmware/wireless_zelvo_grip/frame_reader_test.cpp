#include "protocol/firmware/wireless_zelvo_grip/frame_reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include "protocol/firmware/wireless_zelvo_grip/frame_builder.hpp"
#include "protocol/firmware/zelvo_grip/client_harness.hpp"

namespace corvane::protocol {
namespace {

using test::bytes;
using clock_t_ = std::chrono::steady_clock;

// Controlled clock for the statistics period.
clock_t_::time_point fake_now_value{};
clock_t_::time_point fake_now() { return fake_now_value; }

struct seen_frame {
    wzg_frame_kind kind;
    bytes frame;
};

class frame_reader_fixture : public ::testing::Test {
protected:
    void SetUp() override { fake_now_value = clock_t_::time_point{} + std::chrono::hours(1); }

    void feed(const bytes& data) {
        reader.feed(data, [this](wzg_frame_kind kind, std::span<const std::uint8_t> frame) {
            seen.push_back({kind, bytes(frame.begin(), frame.end())});
        });
    }

    test::log_capture log;
    wzg_frame_reader reader{"ttyT0", &fake_now};
    std::vector<seen_frame> seen;
};

TEST_F(frame_reader_fixture, stream_split_at_every_boundary_gives_the_same_frames) {
    const bytes status = test::status_frame(0xC0, 0xDBC0, 0xC0DB, 1, 2, 3, 0xC0);  // escapes inside
    const bytes ext = test::status_frame(0x21, 7, 0, 0, 0, 0, 100, true, 0xDB);
    const bytes info = test::handle_info_frame(0, 0, 4660, 'c', 1, 2, 3);
    bytes stream;
    for (const bytes* f : {&status, &ext, &info}) {
        const bytes w = test::on_wire(*f);
        stream.insert(stream.end(), w.begin(), w.end());
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        seen.clear();
        std::size_t pos = 0;
        while (pos < stream.size()) {
            const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + rng() % 20);
            feed(bytes(stream.begin() + pos, stream.begin() + pos + n));
            pos += n;
        }
        ASSERT_EQ(seen.size(), 3u) << round;
        EXPECT_EQ(seen[0].kind, wzg_frame_kind::status);
        EXPECT_EQ(seen[0].frame, status);
        EXPECT_EQ(seen[1].kind, wzg_frame_kind::extended_status);
        EXPECT_EQ(seen[1].frame, ext);
        EXPECT_EQ(seen[2].kind, wzg_frame_kind::handle_info);
        EXPECT_EQ(seen[2].frame, info);
    }
}

TEST_F(frame_reader_fixture, counts_every_chunk_outcome) {
    bytes bad_sum = test::transceiver_info_frame(1, 2);
    bad_sum.back() ^= 0x01;
    feed(test::on_wire(test::transceiver_info_frame(1, 2)));  // ok
    feed(test::on_wire(bad_sum));                             // checksum KO
    feed({0xC0});                                             // empty chunk: decode failure
    feed({0x01, 0xDB, 0xC0});                                 // dangling ESC: decode failure
    feed(test::on_wire(bytes{0x42, 0x00, 0x42}));             // unknown header, still OK

    EXPECT_EQ(reader.checksums_total(), 5u);
    EXPECT_EQ(reader.checksum_ok(), 2u);
    EXPECT_EQ(reader.checksum_ko(), 1u);
    EXPECT_EQ(reader.decode_failures(), 2u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, wzg_frame_kind::transceiver_info);
    EXPECT_EQ(seen[1].kind, wzg_frame_kind::unknown);
}

TEST_F(frame_reader_fixture, short_frames_are_dropped_and_counted) {
    const bytes shorts[] = {
        test::with_checksum({0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),  // 12 bytes
        test::with_checksum({0xD0, 0x00, 0x00, 0x00}),
        test::with_checksum({0xC2, 0x00, 0x00, 0x00, 0x00}),
        test::with_checksum(bytes(17, 0xDA)),
        test::with_checksum({0xDA}),
    };
    // The first row is a complete 12-byte handle info and must pass; the rest are short.
    for (const auto& f : shorts) {
        feed(test::on_wire(f));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, wzg_frame_kind::handle_info);
    EXPECT_EQ(reader.short_frames(), 4u);
    EXPECT_EQ(reader.checksum_ok(), 5u);
    EXPECT_EQ(test::count_containing(log, "too short for its fields"), 1u);  // logged once, then counted
}

TEST_F(frame_reader_fixture, exactly_255_encoded_bytes_fit_and_more_overflow_once) {
    const std::string warning = "Could not read a message with SLIP end marker within chunked buffer length(255) ";
    // A 0xDA frame of 255 bytes (an unknown-length status) in 20-byte reads.
    bytes big(254, 0x01);
    big[0] = 0xDA;
    big = test::with_checksum(big);
    bytes wire = test::on_wire(big);
    ASSERT_EQ(wire.size(), 256u);
    for (std::size_t pos = 0; pos < wire.size(); pos += 20) {
        feed(bytes(wire.begin() + pos, wire.begin() + std::min(wire.size(), pos + 20)));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frame, big);
    EXPECT_EQ(log.count(warning), 0u);

    // 260 bytes without END: the piece that crosses 255 drops what was gathered, once.
    seen.clear();
    for (int i = 0; i < 13; ++i) {
        feed(bytes(20, 0x55));
    }
    EXPECT_EQ(log.count(warning), 1u);
    // Only the last piece (20 bytes) and the frame after it reach decoding.
    const bytes status = test::status_frame(0, 3, 0, 0, 0, 0, 0);
    const std::uint64_t ko_before = reader.checksum_ko();
    feed(test::on_wire(status));
    EXPECT_EQ(reader.checksum_ko(), ko_before + 1);  // 20 x 0x55 glued in front of the frame
    EXPECT_TRUE(seen.empty());
    feed(test::on_wire(status));
    ASSERT_EQ(seen.size(), 1u);
}

TEST_F(frame_reader_fixture, single_oversized_piece_stays_within_the_buffer) {
    bytes piece(300, 0x55);
    piece.push_back(0xC0);
    feed(piece);  // one call with more than the buffer holds before its END
    EXPECT_EQ(test::count_containing(log, "Could not read a message with SLIP end marker"), 1u);
    EXPECT_EQ(reader.checksum_ko(), 1u);
    feed(test::on_wire(test::transceiver_info_frame(1, 1)));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, wzg_frame_kind::transceiver_info);
}

TEST_F(frame_reader_fixture, statistics_logged_after_the_period_then_cleared) {
    const std::string line =
        "current checksum statistics for port(ttyT0): error percentage(5.0%) and total checksum checked(100), "
        "OK(95), KO(3), DecodeFailure(2)";
    const bytes good = test::on_wire(test::transceiver_info_frame(1, 1));
    bytes bad = test::transceiver_info_frame(1, 1);
    bad.back() ^= 0xFF;
    feed(good);  // the first chunk evaluates at once: nothing to report, the period starts now
    reader.clear_statistics();

    for (int i = 0; i < 94; ++i) {
        feed(good);
    }
    for (int i = 0; i < 3; ++i) {
        feed(test::on_wire(bad));
    }
    feed({0xC0, 0xC0});  // two empty chunks
    fake_now_value += std::chrono::seconds(5);
    feed(good);  // exactly at the period: not yet evaluated
    EXPECT_EQ(test::count_containing(log, "current checksum statistics"), 0u);
    EXPECT_EQ(reader.checksums_total(), 100u);

    fake_now_value += std::chrono::milliseconds(1);
    feed(good);
    EXPECT_TRUE(test::has_line(log, core::log::severity::info, line));
    EXPECT_EQ(reader.checksums_total(), 1u);  // cleared, then this chunk counted
    EXPECT_EQ(reader.checksum_ko(), 0u);

    // A period without failures logs nothing.
    fake_now_value += std::chrono::seconds(6);
    feed(good);
    EXPECT_EQ(test::count_containing(log, "current checksum statistics"), 1u);
}

}  // namespace
}  // namespace corvane::protocol
