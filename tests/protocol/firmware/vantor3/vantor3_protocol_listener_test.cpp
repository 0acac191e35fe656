// The 52-slot listener and its observable: each report reaches exactly its own slot with the
// buffer's payload, and listener lifetime rules of the observable hold for these reports.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/firmware/vantor3/vantor3_protocol_listener.hpp"

namespace corvane::protocol {
namespace {

// The payload address is compared, not the value, to show that a slot gets a reference to the
// caller's buffer and not a copy.
struct report {
    std::string slot;
    const void* payload;  // null for slots without an argument
};

// Overrides every slot and records which one was called with what.
class recording_listener : public vantor3_protocol_listener {
public:
// These macros are expanded by the message X-macros below, giving one override per message. Since
// each is marked override, a slot missing from the base or a signature mismatch fails to compile.
#define RECORD_RECEIVED(name, payload_t, ...) \
    void on_##name##_received(const payload_t& p) override { reports.push_back({#name "_received", &p}); }
#define RECORD_SENT_BARE(name, ...) \
    void on_##name##_sent() override { reports.push_back({#name "_sent", nullptr}); }
#define RECORD_SENT_DATA(name, payload_t, ...) \
    void on_##name##_sent(const payload_t& p) override { reports.push_back({#name "_sent", &p}); }
    // The outgoing list takes three macros: here the first and third produce slots without an
    // argument and the second produces slots with the payload.
    CORVANE_VANTOR3_INCOMING(RECORD_RECEIVED)
    CORVANE_VANTOR3_OUTGOING(RECORD_SENT_BARE, RECORD_SENT_DATA, RECORD_SENT_BARE)
#undef RECORD_RECEIVED
#undef RECORD_SENT_BARE
#undef RECORD_SENT_DATA

    std::vector<report> reports;
};

class vantor3_listener_fixture : public testing::Test {
protected:
    vantor3_protocol_observable observable;
    // The fixture holds the shared_ptr, so the listener stays alive for the whole test.
    std::shared_ptr<recording_listener> listener = std::make_shared<recording_listener>();
    void SetUp() override { observable.add_listener(listener); }
};

TEST_F(vantor3_listener_fixture, each_sent_message_reaches_its_own_slot) {
    vantor3_outgoing_messages sent;
    std::apply(
        [&](auto&... message) {
            (
                [&] {
                    using message_t = std::decay_t<decltype(message)>;
                    listener->reports.clear();
                    observable.notify_sent(message);
                    const std::string expected = std::string(vantor3_message_traits<message_t>::NAME) + "_sent";
                    ASSERT_EQ(listener->reports.size(), 1U) << expected;
                    EXPECT_EQ(listener->reports[0].slot, expected);
                    // Only types with a payload() member are checked for the address.
                    if constexpr (requires { message.payload(); }) {
                        // motion_state_request has a payload() but its slot takes no argument (see
                        // the direct call below), so its report carries null.
                        if (!std::is_same_v<message_t, vantor3_outgoing::motion_state_request>) {
                            // The very bytes that were written, not a copy.
                            EXPECT_EQ(listener->reports[0].payload, &message.payload()) << expected;
                        }
                    }
                }(),
                ...);
        },
        sent);
}

TEST_F(vantor3_listener_fixture, each_received_kind_reaches_its_own_slot_with_the_buffer) {
    vantor3_incoming_messages received;
    std::apply(
        [&](auto&... message) {
            (
                [&] {
                    using message_t = std::decay_t<decltype(message)>;
                    listener->reports.clear();
                    observable.notify_received(message);
                    const std::string expected = std::string(vantor3_message_traits<message_t>::NAME) + "_received";
                    ASSERT_EQ(listener->reports.size(), 1U) << expected;
                    EXPECT_EQ(listener->reports[0].slot, expected);
                    // Every incoming slot takes its payload by reference, so the recorded address
                    // must be the message's own buffer.
                    EXPECT_EQ(listener->reports[0].payload, &message.payload()) << expected;
                }(),
                ...);
        },
        received);
}

TEST_F(vantor3_listener_fixture, query_and_set_reach_different_slots) {
    vantor3_outgoing::imu_orientation_query query;
    vantor3_outgoing::imu_orientation_set set;
    observable.notify_sent(query);
    observable.notify_sent(set);
    // The observable's slots can also be called directly, and it forwards such a call to its
    // listeners like a notify_sent call.
    observable.on_motion_state_request_sent();
    ASSERT_EQ(listener->reports.size(), 3U);
    EXPECT_EQ(listener->reports[0].slot, "imu_orientation_query_sent");
    EXPECT_EQ(listener->reports[1].slot, "imu_orientation_set_sent");
    EXPECT_EQ(listener->reports[2].slot, "motion_state_request_sent");
    EXPECT_EQ(listener->reports[2].payload, nullptr);
}

TEST(vantor3_listener, defaults_are_no_ops_and_duplicates_are_called_twice) {
    struct nothing_overridden : vantor3_protocol_listener {};
    vantor3_protocol_observable observable;
    // With no listener at all, a report does nothing and does not fail.
    observable.on_wakeup_sent();  // no listener at all
    auto quiet = std::make_shared<nothing_overridden>();
    observable.add_listener(quiet);
    vantor3_incoming_messages received;
    // A listener that overrides nothing must accept every report in both directions; any failure
    // here would be a crash or an exception.
    std::apply([&](auto&... message) { (observable.notify_received(message), ...); }, received);
    vantor3_outgoing_messages sent;
    std::apply([&](auto&... message) { (observable.notify_sent(message), ...); }, sent);

    auto twice = std::make_shared<recording_listener>();
    observable.add_listener(twice);
    // Adding the same listener twice is not merged, so one report reaches it twice.
    observable.add_listener(twice);
    observable.on_code_ac_received(vantor3_code_ac_payload{1});
    EXPECT_EQ(twice->reports.size(), 2U);
}

TEST(vantor3_listener, released_listener_is_dropped_and_not_called) {
    vantor3_protocol_observable observable;
    auto kept = std::make_shared<recording_listener>();
    auto released = std::make_shared<recording_listener>();
    observable.add_listener(released);
    observable.add_listener(kept);
    // This resets the test's only owning pointer. The observable does not keep the listener alive:
    // the next report skips it, and after that report the count is 1.
    released.reset();
    observable.on_body_orientation_query_sent();
    EXPECT_EQ(kept->reports.size(), 1U);
    EXPECT_EQ(observable.listener_count(), 1U);
}

TEST(vantor3_listener, listener_removing_itself_completes_the_report) {
    struct self_removing : vantor3_protocol_listener {
        vantor3_protocol_observable* observable = nullptr;
        std::weak_ptr<self_removing> self;
        int calls = 0;
        void on_joints_state_received(const vantor3_joints_state_payload&) override {
            // Removes itself while a report is being delivered; that report still completes, and
            // the second report below does not reach this listener, so calls stays at 1.
            observable->remove_listener(self);
            ++calls;
        }
    };
    vantor3_protocol_observable observable;
    auto listener = std::make_shared<self_removing>();
    listener->observable = &observable;
    // A weak_ptr to itself, so the listener does not keep itself alive.
    listener->self = listener;
    observable.add_listener(listener);
    const vantor3_joints_state_payload state{};
    observable.on_joints_state_received(state);
    observable.on_joints_state_received(state);
    EXPECT_EQ(listener->calls, 1);
}

}  // namespace
}  // namespace corvane::protocol
