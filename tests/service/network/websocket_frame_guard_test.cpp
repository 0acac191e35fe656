/*
 * Checks the frame guard, which is fed a client's raw WebSocket bytes in chunks of any size and
 * follows frame boundaries. It refuses once a frame's announced length, or the running sum of a
 * fragmented message's data frames, goes over its cap, and it stays refused from then on. Each
 * stream is fed in several piece sizes, so headers and lengths split across calls must decode the
 * same as when fed whole. After a refusal the guard keeps following frames so it can report a
 * close frame from the client. It also tells whether a message is under way and when that
 * message's first byte arrived.
 */
#include "service/network/detail/websocket_frame_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ws_client.hpp"

namespace corvane::service::network::detail {
namespace {

using test::encode_client_frame;
using test::ws_opcode;

// Small enough that every frame of 1000 payload bytes or more needs the 16-bit length form, so
// extended lengths are exercised.
constexpr std::uint64_t CAP = 1000;

// Unmasked frame header announcing `length` bytes, without payload.
std::string header_only(std::uint8_t first_byte, std::uint64_t length) {
    // Unmasked and with no payload following, so the guard can only decide from the header.
    return test::encode_frame_header(first_byte, length, false);
}

// Returns only the last feed's result. That still tells whether any feed failed, because a tripped
// guard refuses every later feed. An empty stream feeds nothing and returns true.
bool feed_in_pieces(websocket_frame_guard& guard, const std::string& bytes, std::size_t piece) {
    bool ok = true;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // substr clamps at the end of the string, so the last piece may be shorter than the
        // others.
        const std::string part = bytes.substr(at, piece);
        ok = guard.feed(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
    }
    return ok;
}

struct guard_case {
    const char* name;
    std::string stream;
    bool accepted;
};

// With CAP at 1000: under is exactly 1000 bytes and accepted, over is 1001, and half is 501, so
// two halves make 1002.
std::vector<guard_case> guard_cases() {
    const std::string under(CAP, 'a');
    const std::string over(CAP + 1, 'a');
    const std::string half(CAP / 2 + 1, 'b');
    // In the ping case the bytes total 1100, but the fragmented message sums 500 + 500 = 1000, so
    // control frames are left out of the sum. Two whole 501-byte messages are accepted because the
    // sum starts again with each new message.
    return {
        {"small text", encode_client_frame(ws_opcode::text, "hello"), true},
        {"exactly the cap", encode_client_frame(ws_opcode::text, under), true},
        {"one byte over the cap", encode_client_frame(ws_opcode::binary, over), false},
        {"16-bit length over the cap, header only", header_only(0x81, 60000), false},
        {"64-bit length announcing petabytes", header_only(0x82, 1ull << 50), false},
        {"many frames each under the cap",
         encode_client_frame(ws_opcode::text, under) + encode_client_frame(ws_opcode::text, under) +
             encode_client_frame(ws_opcode::text, under),
         true},
        {"fragments summing over the cap",
         encode_client_frame(ws_opcode::text, half, false) + encode_client_frame(ws_opcode::continuation, half, true),
         false},
        {"control frame between fragments does not count",
         encode_client_frame(ws_opcode::text, std::string(CAP / 2, 'c'), false) +
             encode_client_frame(ws_opcode::ping, std::string(100, 'p')) +
             encode_client_frame(ws_opcode::continuation, std::string(CAP / 2, 'c'), true),
         true},
        {"new message resets the fragment sum",
         encode_client_frame(ws_opcode::text, half) + encode_client_frame(ws_opcode::text, half), true},
        {"empty frames", encode_client_frame(ws_opcode::text, "") + encode_client_frame(ws_opcode::text, "x"), true},
        {"unmasked small frame", header_only(0x81, 3) + "abc" + header_only(0x81, 2) + "ok", true},
    };
}

TEST(websocket_frame_guard, follows_frames_in_any_piece_size) {
    for (const auto& c : guard_cases()) {
        // Piece sizes of 1, 3 and 7 split headers at many points. A size of 4096 holds each stream
        // whole, the largest being three frames of 1000 bytes plus headers.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
            websocket_frame_guard guard(CAP);
            EXPECT_EQ(feed_in_pieces(guard, c.stream, piece), c.accepted) << c.name << ", pieces of " << piece;
            EXPECT_EQ(guard.tripped(), !c.accepted) << c.name;
        }
    }
}

TEST(websocket_frame_guard, stays_tripped_after_an_oversized_frame) {
    websocket_frame_guard guard(CAP);
    const std::string bad = header_only(0x81, CAP + 1);
    EXPECT_FALSE(guard.feed(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()));
    const std::string good = encode_client_frame(ws_opcode::text, "fine");
    // A valid frame sent after the trip is refused as well.
    EXPECT_FALSE(guard.feed(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()));
}

TEST(websocket_frame_guard, trips_as_soon_as_the_header_is_complete) {
    // Only the header arrives: the guard must not wait for the payload to decide.
    websocket_frame_guard guard(CAP);
    // The header announces ten times the cap, and no payload is fed.
    const std::string header = header_only(0x82, CAP * 10);
    EXPECT_FALSE(guard.feed(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
}

TEST(websocket_frame_guard, follows_frames_past_a_trip_and_tells_when_a_close_frame_went_by) {
    struct row {
        const char* name;
        std::string stream;
        bool tripped;
        bool close;
    };
    const std::string close = encode_client_frame(ws_opcode::close, "\x03\xE8");
    const std::string over = encode_client_frame(ws_opcode::text, std::string(CAP + 1, 'o'));
    const std::string over_16_bit = encode_client_frame(ws_opcode::binary, std::string(CAP * 3, 'p'));
    // A close counts only once its last byte arrives. In the oversized-cut row the missing payload
    // byte is taken from the close frame, so the close is never parsed at a frame boundary. Close
    // bytes inside a payload are skipped by length, not scanned.
    const std::vector<row> rows = {
        {"close frame", close, false, true},
        {"empty close frame", encode_client_frame(ws_opcode::close, ""), false, true},
        {"close frame cut short", close.substr(0, close.size() - 1), false, false},
        {"close bytes inside a payload", encode_client_frame(ws_opcode::text, close + close), false, false},
        {"ping", encode_client_frame(ws_opcode::ping, "p"), false, false},
        {"oversized frame, then a close frame", over + close, true, true},
        {"oversized 16-bit frame, then a close frame", over_16_bit + close, true, true},
        {"oversized fragments, then a close frame",
         encode_client_frame(ws_opcode::text, std::string(CAP, 'f'), false) +
             encode_client_frame(ws_opcode::continuation, std::string(CAP, 'f')) + close,
         true, true},
        {"oversized frame cut short", over.substr(0, over.size() - 1) + close, true, false},
    };
    for (const auto& r : rows) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            websocket_frame_guard guard(CAP);
            // The return value is ignored; only the state after the whole stream is checked.
            feed_in_pieces(guard, r.stream, piece);
            EXPECT_EQ(guard.tripped(), r.tripped) << r.name << ", pieces of " << piece;
            EXPECT_EQ(guard.close_received(), r.close) << r.name << ", pieces of " << piece;
        }
    }
}

TEST(websocket_frame_guard, tells_a_message_under_way_and_when_it_started) {
    using clock = std::chrono::steady_clock;
    struct row {
        const char* name;
        std::string stream;
        bool mid_message;
    };
    const std::string whole = encode_client_frame(ws_opcode::text, "hello");
    const std::string first = encode_client_frame(ws_opcode::text, "he", false);
    const std::string last = encode_client_frame(ws_opcode::continuation, "llo");
    const std::string ping = encode_client_frame(ws_opcode::ping, "p");
    // Any byte of a frame starts a message, so a single header byte already counts. A ping between
    // fragments leaves the message under way, and only the final continuation ends it.
    const std::vector<row> rows = {
        {"nothing", "", false},
        {"whole message", whole, false},
        {"one header byte", whole.substr(0, 1), true},
        {"payload cut", whole.substr(0, whole.size() - 1), true},
        {"first fragment", first, true},
        {"ping inside a fragmented message", first + ping, true},
        {"fragments ended", first + ping + last, false},
        {"two whole messages", whole + whole, false},
    };
    for (const auto& r : rows) {
        websocket_frame_guard guard(CAP);
        const auto t0 = clock::now();
        // Even the empty stream must be accepted. The third argument is the arrival time that the
        // guard records.
        ASSERT_TRUE(guard.feed(reinterpret_cast<const std::uint8_t*>(r.stream.data()), r.stream.size(), t0)) << r.name;
        EXPECT_EQ(guard.mid_message(), r.mid_message) << r.name;
        if (r.mid_message) {
            // The whole stream arrived in one feed at t0, so the message started at t0.
            EXPECT_EQ(guard.message_started_at(), t0) << r.name;
        }
    }

    // A message keeps the time its first byte came; the next one takes its own.
    websocket_frame_guard guard(CAP);
    const auto t0 = clock::now();
    const auto t1 = t0 + std::chrono::seconds(1);
    const auto t2 = t0 + std::chrono::seconds(2);
    // Three bytes of a whole frame are enough to start the next message without ending it.
    const std::string next = whole.substr(0, 3);
    guard.feed(reinterpret_cast<const std::uint8_t*>(first.data()), first.size(), t0);
    // A ping at t1 inside the fragmented message leaves the start time at t0.
    guard.feed(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size(), t1);
    EXPECT_EQ(guard.message_started_at(), t0);
    guard.feed(reinterpret_cast<const std::uint8_t*>(last.data()), last.size(), t1);
    guard.feed(reinterpret_cast<const std::uint8_t*>(next.data()), next.size(), t2);
    EXPECT_TRUE(guard.mid_message());
    // The first message ended at t1, so the next one, started by a byte at t2, takes t2 as its
    // start time.
    EXPECT_EQ(guard.message_started_at(), t2);
}

}  // namespace
}  // namespace corvane::service::network::detail
