// The arm client's deadline judges the line only once a reply that came in time has been read: a
// whole reply in the line as the deadline expires, a reply begun, a stalled io thread. A silent
// line is dropped at its first expiry, one that never makes a reply after one more deadline at
// most. A line the deadline drops is left with the hold its listener names, written once before
// the port closes.

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "client_fixture.hpp"
#include "protocol/deadline_entry_probe.hpp"
#include "support/simulator/line_babbler.hpp"

namespace corvane::protocol::client_test {
namespace {

using behaviour = test::arm_simulator::behaviour;
using deadline = client_fixture;  // 100 ms, as the arm device uses

const std::string EXTENSION = "one more deadline to read it";
const bytes CURSOR_STATE = join({{0x2B}, floats({1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 6.0F})});

std::size_t extensions_in(const test::log_capture& logs) {
    std::size_t n = 0;
    for (const auto& m : logs.messages()) {
        n += m.find(EXTENSION) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Names the hold the client writes to a line its deadline drops.
class holder : public vantor3_protocol_listener {
public:
    explicit holder(vantor3_parting_hold hold) : _hold(hold) {}
    void on_parting_hold(vantor3_parting_hold& hold) override {
        ++asked;
        hold = _hold;
    }
    std::atomic<int> asked{0};

private:
    const vantor3_parting_hold _hold;
};

// The line still answers: the next exchange goes through.
void expect_cycle_goes_on(vantor3_client& client, recorder& listener) {
    const auto before = listener.count("end_effector_state_received");
    client.send_end_effector_position({9.0F, 8.0F, 7.0F});
    ASSERT_TRUE(listener.wait_for("end_effector_state_received", before + 1));
    EXPECT_EQ(listener.last("end_effector_state_received").payload, floats({9.0F, 8.0F, 7.0F, 0.0F, 0.0F, 0.0F}));
}

TEST_F(deadline, a_whole_reply_in_the_line_as_the_deadline_expires_is_read_and_the_line_kept) {
    start();
    arm.push(behaviour::silence());
    bool put = false;
    test::deadline_entry_probe probe([&] { put = arm.put_on_line(CURSOR_STATE); });
    client->send_end_effector_force({1.0F, 0.0F, 0.0F});
    ASSERT_TRUE(probe.wait_expiry_over(io.context));
    ASSERT_TRUE(put);
    ASSERT_TRUE(listener->wait_for("end_effector_state_received"));
    EXPECT_EQ(listener->last("end_effector_state_received").payload, floats({1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 6.0F}));
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->count("deadline"), 0U);
    EXPECT_EQ(listener->count("stopped"), 0U);
    EXPECT_EQ(extensions_in(logs), 1U);
    expect_cycle_goes_on(*client, *listener);
}

TEST_F(deadline, a_reply_begun_by_the_deadline_gets_one_more_to_arrive_whole) {
    start();
    arm.push(behaviour::silence());
    // The header is read before the deadline; the rest comes only after its expiry.
    client->send_end_effector_force({1.0F, 0.0F, 0.0F});
    arm.send_unsolicited({CURSOR_STATE.front()});
    ASSERT_TRUE(logs.wait_for_containing(EXTENSION, 3s));
    arm.send_unsolicited(bytes(CURSOR_STATE.begin() + 1, CURSOR_STATE.end()));
    ASSERT_TRUE(listener->wait_for("end_effector_state_received"));
    EXPECT_EQ(listener->last("end_effector_state_received").payload, floats({1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 6.0F}));
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->count("deadline"), 0U);
    expect_cycle_goes_on(*client, *listener);
}

TEST_F(deadline, a_stalled_io_thread_keeps_a_line_whose_reply_came_in_time) {
    start();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const auto answered = listener->count("end_effector_state_received");
        {
            // The request goes out from this thread and is answered at once; its completions and
            // the expiry all wait behind the held io_context thread, past the deadline.
            auto release = io.hold();
            client->send_end_effector_force({static_cast<float>(round), 0.0F, 0.0F});
            ASSERT_TRUE(arm.wait_for_requests(arm.request_count(), 2s));
            std::this_thread::sleep_for(250ms);  // the stall itself
            release.set_value();
        }
        ASSERT_TRUE(listener->wait_for("end_effector_state_received", answered + 1));
        EXPECT_TRUE(client->is_started());
        EXPECT_EQ(listener->count("deadline"), 0U);
    }
    expect_cycle_goes_on(*client, *listener);
}

TEST_F(deadline, a_silent_line_is_dropped_at_its_first_expiry_and_a_reply_that_stops_at_the_second) {
    struct row {
        const char* name;
        behaviour how;
        std::size_t extensions;
    };
    const row rows[] = {{"silence", behaviour::silence(), 0}, {"header only", behaviour::header_only(), 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        logs.clear();
        listener->clear();
        start();
        arm.push(r.how);
        const auto sent_at = std::chrono::steady_clock::now();
        client->send_end_effector_force({1.0F, 0.0F, 0.0F});
        ASSERT_TRUE(listener->wait_for("deadline"));
        const auto took = std::chrono::steady_clock::now() - sent_at;
        EXPECT_GE(took, 90ms * static_cast<int>(r.extensions + 1));
        EXPECT_FALSE(client->is_started());
        EXPECT_EQ(extensions_in(logs), r.extensions);
        EXPECT_EQ(logs.count("Vantor3 port(" + port() + ") timeout(100) reached"), 1U);
    }
}

TEST_F(deadline, bytes_that_never_make_a_reply_end_after_one_more_deadline_at_most) {
    start();
    arm.push(behaviour::silence());
    const auto sent_at = std::chrono::steady_clock::now();
    client->send_end_effector_force({1.0F, 0.0F, 0.0F});
    std::optional<test::line_babbler> babbler(std::in_place, arm, std::uint8_t{0xFF});  // never a header
    const bool dropped = listener->wait_for("deadline");
    const auto took = std::chrono::steady_clock::now() - sent_at;
    const auto longest_pause = babbler->longest_pause();
    babbler.reset();
    if (!dropped && longest_pause >= line_resync::QUIET) {
        GTEST_SKIP() << "the bytes paused " << std::chrono::duration<double, std::milli>(longest_pause).count()
                     << " ms on this loaded machine: the line went quiet and the exchange ended by its resync";
    }
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(client->is_started());
    EXPECT_EQ(extensions_in(logs), 1U);
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 2s);
}

TEST_F(deadline, a_dropped_line_is_left_with_the_hold_its_listener_names_written_once) {
    struct row {
        const char* name;
        vantor3_parting_hold hold;
        std::optional<bytes> written;  // the last request the arm reads, none for no hold
    };
    const row rows[] = {
        {"zero force", {vantor3_parting_hold::kind::force, core::vec3(0.0F)},
         join({{0x2A}, floats({0.0F, 0.0F, 0.0F})})},
        {"its position", {vantor3_parting_hold::kind::position, core::vec3(0.1F, -0.2F, 0.3F)},
         join({{0x2C}, floats({0.1F, -0.2F, 0.3F})})},
        {"no hold", {}, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        logs.clear();
        listener->clear();
        auto hold = std::make_shared<holder>(r.hold);
        client->vantor3_protocol_observable::add_listener(hold);
        start();
        arm.push(behaviour::silence());
        const auto before = arm.request_count();
        client->send_end_effector_force({0.5F, 0.0F, 0.0F});
        ASSERT_TRUE(listener->wait_for("deadline"));
        // The unanswered request, then the hold alone.
        const std::size_t expected = before + (r.written ? 2 : 1);
        ASSERT_TRUE(arm.wait_for_requests(expected, 2s));
        EXPECT_FALSE(arm.wait_for_requests(expected + 1, 200ms)) << "more than the hold after the drop";
        if (r.written) {
            EXPECT_EQ(arm.requests().back(), *r.written);
            EXPECT_TRUE(logs.wait_for_containing("left holding", 1s));
        }
        EXPECT_EQ(hold->asked, 1);
        client->vantor3_protocol_observable::remove_listener(hold);
    }
}

TEST(deadline_on_a_stalled_line, a_hold_behind_a_write_still_under_way_is_not_written_and_the_drop_goes_on) {
    test::log_capture logs;
    stalled_line_client stalled(100);
    ASSERT_TRUE(stalled.is_stalled());
    auto& client = *stalled.client;
    auto hold = std::make_shared<holder>(vantor3_parting_hold{vantor3_parting_hold::kind::force, core::vec3(0.0F)});
    client.vantor3_protocol_observable::add_listener(hold);
    ASSERT_TRUE(client.start());
    client.send_end_effector_force({1.0F, 0.0F, 0.0F});  // still waiting for room as the deadline comes
    ASSERT_TRUE(stalled.listener->wait_for("deadline"));
    EXPECT_FALSE(client.is_started());
    EXPECT_EQ(stalled.listener->count("message_sent"), 0U);
    EXPECT_EQ(logs.count("Vantor client on serial port(" + stalled.line.device_path() +
                         ") could not write its hold before its port closes: a write is still under way"),
              1U);
    EXPECT_EQ(logs.count_containing("left holding"), 0U);
}

}  // namespace
}  // namespace corvane::protocol::client_test
