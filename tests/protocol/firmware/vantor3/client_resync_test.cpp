// The client gets back in step with the arm: after a reply it cannot frame, after a restart that
// follows a late reply, and without sending what was requested before a stop.

#include <thread>

#include "client_fixture.hpp"

namespace corvane::protocol::client_test {
namespace {

using behaviour = test::arm_simulator::behaviour;
using resync = client_fixture;  // 100 ms deadline, as the arm device uses

// What would read as a cursor state reply with every value 7.
const bytes LOOKALIKE = join({{0x2B}, floats({7.0F, 7.0F, 7.0F, 7.0F, 7.0F, 7.0F})});

TEST_F(resync, the_rest_of_a_reply_that_trickles_in_after_a_bad_byte_is_not_read_as_the_next_reply) {
    // A bad first byte, then the rest of that reply a moment later: within the quiet time the client
    // waits for. A loaded machine may hold this thread longer between the two writes; then the
    // rest is a reply of its own, so the client is restarted and the two are written again.
    for (int attempt = 1;; ++attempt) {
        start();
        const auto before = arm.request_count();
        arm.push(behaviour::silence());
        client->query_code_aa();
        ASSERT_TRUE(arm.wait_for_requests(before + 1, 2s));
        const auto first_write = std::chrono::steady_clock::now();
        arm.send_unsolicited({0xFF});
        std::this_thread::sleep_for(1ms);
        arm.send_unsolicited(LOOKALIKE);
        ASSERT_TRUE(logs.wait_for("serial port(" + port() + ") received invalid header code(FF)"));
        if (std::chrono::steady_clock::now() - first_write < line_resync::QUIET) {
            break;
        }
        ASSERT_LT(attempt, 50) << "never wrote the rest within the quiet time";
        client->stop();
        ASSERT_TRUE(arm.wait_idle(2s));
    }
    for (float x : {1.0F, 2.0F, 3.0F}) {
        listener->clear();
        client->send_end_effector_position({x, 0.5F, -0.5F});
        ASSERT_TRUE(listener->wait_for("end_effector_state_received"));
        EXPECT_EQ(listener->last("end_effector_state_received").payload, floats({x, 0.5F, -0.5F, 0.0F, 0.0F, 0.0F}));
    }
    EXPECT_TRUE(client->is_started());
}

TEST_F(resync, a_late_reply_from_before_a_restart_is_dropped_at_the_start) {
    start();
    // The header comes at once, the rest only after the deadline, and the one more it earns for
    // the reply begun, have stopped the client.
    arm.push(behaviour::split({1}, 500ms));
    client->send_end_effector_position({9.0F, 9.0F, 9.0F});
    ASSERT_TRUE(listener->wait_for("deadline"));
    ASSERT_TRUE(arm.wait_idle(2s));
    listener->clear();
    start();
    client->send_end_effector_position({1.0F, 2.0F, 3.0F});
    ASSERT_TRUE(listener->wait_for("end_effector_state_received"));
    EXPECT_EQ(listener->last("end_effector_state_received").payload, floats({1.0F, 2.0F, 3.0F, 0.0F, 0.0F, 0.0F}));
    EXPECT_TRUE(client->is_started());
}

TEST_F(resync, nothing_requested_before_a_stop_is_sent_after_the_next_start) {
    start();
    // The first exchange hangs, so the commands behind it stay pending.
    arm.push(behaviour::silence());
    client->query_code_aa();
    ASSERT_TRUE(arm.wait_for_requests(1, 2s));
    client->send_end_effector_force({5.0F, 0.0F, 0.0F});
    client->set_gravity_compensation(true, 0.25F);
    client->stop();
    start();
    client->query_code_ab();
    ASSERT_TRUE(listener->wait_for("code_ab_received"));
    ASSERT_TRUE(arm.wait_idle(2s));
    const auto requests = arm.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].front(), 0xAB);
}

}  // namespace
}  // namespace corvane::protocol::client_test
