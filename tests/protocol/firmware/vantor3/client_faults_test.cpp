/*
 * Tests how the client copes with a faulty arm: silence, a reply cut off after its header, replies
 * arriving in pieces, bad header codes, a hung-up line and a write stalled on a full line. Each
 * fixture test scripts the simulator with `arm.push` before sending the request. It then waits on
 * the recorder's reports or on captured log lines. Timings and outcomes are read back from both.
 */
#include "client_fixture.hpp"

namespace corvane::protocol::client_test {
namespace {

using behaviour = test::arm_simulator::behaviour;
using faults = client_fixture;  // 100 ms deadline, as the arm device uses

// Counts error-level records, so tests can check that an abort produced no error line.
std::size_t errors_in(const test::log_capture& logs) {
    std::size_t n = 0;
    for (const auto& r : logs.records()) {
        n += r.level == core::log::severity::error ? 1 : 0;
    }
    return n;
}

TEST_F(faults, a_silent_arm_is_stopped_by_the_deadline) {
    start();
    arm.push(behaviour::silence());
    const auto sent_at = std::chrono::steady_clock::now();
    client->query_code_ac();
    ASSERT_TRUE(listener->wait_for("deadline"));
    // 90 ms is a lower bound just under the 100 ms deadline, so a deadline that fires far too
    // early fails here.
    EXPECT_GE(std::chrono::steady_clock::now() - sent_at, 90ms);
    EXPECT_FALSE(client->is_started());
    // The expected order has "stopped" reported before "deadline": the expiry stops the client
    // first.
    EXPECT_EQ(listener->names(), (std::vector<std::string>{"started", "message_sent", "code_ac_query_sent", "stopped",
                                                           "deadline"}));
    const auto messages = logs.messages();
    // Takes the last three messages, which assumes at least three were logged.
    const std::vector<std::string> tail(messages.end() - 3, messages.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Vantor3 port(" + port() + ") timeout(100) reached",
                                              "Vantor client on serial port(" + port() + ") stopping",
                                              "Vantor client on serial port(" + port() + ") stopped"}));
    EXPECT_EQ(errors_in(logs), 0U);  // the aborted header read leaves no trace
}

TEST_F(faults, a_reply_that_stops_after_its_header_ends_in_the_deadline) {
    start();
    arm.push(behaviour::header_only());
    client->send_end_effector_force({1.0F, 0.0F, 0.0F});
    ASSERT_TRUE(listener->wait_for("deadline"));
    EXPECT_FALSE(client->is_started());
    EXPECT_EQ(listener->count("end_effector_state_received"), 0U);
    EXPECT_EQ(logs.count("Vantor3 port(" + port() + ") timeout(100) reached"), 1U);
    EXPECT_EQ(listener->last("stopped").name, "stopped");
    EXPECT_EQ(errors_in(logs), 0U);
}

TEST_F(faults, a_reply_split_in_pieces_with_gaps_arrives_whole) {
    // The deadline must be swapped before `start()`, since `use_deadline` builds a new client.
    // Here the four 15 ms gaps add up to about 60 ms.
    use_deadline(2000);
    start();
    // 25 bytes in pieces of 1, 2, 5, 9 and the rest, 15 ms apart: within one deadline.
    arm.push(behaviour::split({1, 2, 5, 9}, 15ms));
    client->send_end_effector_position({1.0F, -2.0F, 3.5F});
    ASSERT_TRUE(listener->wait_for("message_received"));
    EXPECT_EQ(listener->last("end_effector_state_received").payload,
              floats({1.0F, -2.0F, 3.5F, 0.0F, 0.0F, 0.0F}));
    // A configuration reply split right after its subcode.
    arm.push(behaviour::split({2}, 20ms));
    client->set_gravity_compensation(true, 0.5F);
    ASSERT_TRUE(listener->wait_for("gravity_compensation_received"));
    // One byte for `true`, then 0.5F copied in host byte order (00 00 00 3F on a little-endian
    // host).
    EXPECT_EQ(listener->last("gravity_compensation_received").payload, (bytes{0x01, 0x00, 0x00, 0x00, 0x3F}));
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->count("deadline"), 0U);
}

TEST_F(faults, bytes_after_a_bad_code_are_discarded_and_the_cycle_goes_on) {
    // Each reply starts with a bad code and carries what would look like a cursor state.
    const bytes lookalike = join({{0x2B}, floats({7.0F, 7.0F, 7.0F, 7.0F, 7.0F, 7.0F})});
    struct row {
        const char* name;
        bytes reply;
        std::string line;
    };
    const std::vector<row> rows = {
        {"not a code", join({{0x00}, lookalike}), "serial port(" + port() + ") received invalid header code(0)"},
        {"unknown byte", join({{0xFF}, lookalike}), "serial port(" + port() + ") received invalid header code(FF)"},
        {"host-only header", join({{0x0A}, lookalike}), "serial port(" + port() + ") received unhandled header code(A)"},
        {"configuration with a subsubcode", join({{0x0E, 0x00}, lookalike}),
         "serial port(" + port() + ") received invalid header(E) and subcode(0)"},
        {"extended with a foreign subcode", join({{0x0D, 0xE1}, lookalike}),
         "serial port(" + port() + ") received invalid header(D) and subcode(E1)"},
    };
    start();
    // Raised for each row, so every follow-up reply differs and cannot be mistaken for a reply
    // from an earlier round.
    float x = 0.0F;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        logs.clear();
        listener->clear();
        arm.push(behaviour::send(r.reply));
        client->query_code_aa();
        ASSERT_TRUE(logs.wait_for(r.line));
        // Makes sure the whole bad reply is on the line before the follow-up request. Any byte the
        // client failed to discard would then break the next reply.
        ASSERT_TRUE(arm.wait_idle(2s));
        EXPECT_EQ(listener->count("message_received"), 0U);

        x += 1.0F;
        client->send_end_effector_position({x, 2.0F, 3.0F});
        ASSERT_TRUE(listener->wait_for("message_received"));
        EXPECT_EQ(listener->last("end_effector_state_received").payload, floats({x, 2.0F, 3.0F, 0.0F, 0.0F, 0.0F}));
        EXPECT_TRUE(client->is_started());
    }
}

TEST_F(faults, a_hung_up_line_stops_the_client_with_the_read_error) {
    start();
    arm.push(behaviour::hang_up());
    client->query_code_ab();
    ASSERT_TRUE(listener->wait_for("stopped"));
    EXPECT_FALSE(client->is_started());
    EXPECT_EQ(listener->count("deadline"), 0U);
    EXPECT_EQ(listener->count("message_received"), 0U);
    const auto records = logs.records();
    std::size_t read_errors = 0;
    const std::string prefix = "async read on serial port(" + port() + ") triggered an error code(";
    for (const auto& r : records) {
        // `rfind` from position 0 is a starts-with test, because the error code text at the end
        // varies.
        if (r.message.rfind(prefix, 0) == 0) {
            ++read_errors;
            EXPECT_EQ(r.level, core::log::severity::error);
        }
    }
    EXPECT_EQ(read_errors, 1U);
}

TEST(faults_on_a_stalled_line, a_write_cut_short_by_stop_is_silent_and_spares_the_next_start) {
    test::log_capture logs;
    // A 5000 ms deadline, so no expiry can happen while the write waits for room.
    stalled_line_client stalled(5000);
    ASSERT_TRUE(stalled.is_stalled());
    auto& client = *stalled.client;
    auto& listener = stalled.listener;
    auto& io = stalled.io;
    ASSERT_TRUE(client.start());
    client.send_end_effector_force({1.0F, 0.0F, 0.0F});
    // Gives the client time to start its write. On the full line that write cannot finish, so
    // nothing is reported as sent.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(listener->count("message_sent"), 0U);  // still waiting for room

    // Blocks the io_context thread, so the completion of the write cut short by `stop()` queues up
    // and only runs after the restart.
    auto release = io.hold();
    client.stop();
    ASSERT_TRUE(client.start());
    release.set_value();
    // Runs the queued stale completion. The checks below show it logged nothing, reported nothing
    // and left the new start running.
    io.drain();
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(client.is_started());
    for (const auto& m : logs.messages()) {
        EXPECT_EQ(m.find("async_write"), std::string::npos) << m;
    }
    EXPECT_EQ(listener->count("message_sent"), 0U);
    client.stop();
}

}  // namespace
}  // namespace corvane::protocol::client_test
