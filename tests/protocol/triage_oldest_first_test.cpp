// Oldest-first triage: age decides, the walk order breaks ties, repeated requests coalesce.
// A settable clock makes equal and ordered request times exact.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/firmware/vantor3/vantor3_triage.hpp"
#include "support/log_capture.hpp"

namespace corvane::protocol {
namespace {

// Test clock that meets the standard clock requirements, so basic_vantor3_triage can read request
// times from it. Time moves only when a test calls advance, so requests made between two advances
// share one exact instant.
struct manual_clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::steady_clock::time_point;
    static constexpr bool is_steady = true;
    // Starts one second past the epoch so a live request time never equals the default
    // time_point{}, which requested_at gives for a type that is not pending. The value is static
    // and never reset, so it keeps growing from test to test, and each test compares times only
    // with one another.
    static inline time_point current = time_point(std::chrono::seconds(1));
    static time_point now() { return current; }
    // One microsecond is enough, since ordering needs only that a later time be strictly greater.
    static void advance() { current += std::chrono::microseconds(1); }
};

using bytes = std::vector<std::uint8_t>;
namespace out = vantor3_outgoing;
using triage = basic_vantor3_triage<manual_clock>;

// Seeds the buffer with a non-empty value so a match shows that next replaced it. A false return
// becomes an empty vector, so one EXPECT_EQ covers both "this code" and "nothing pending".
bytes next_of(triage& t) {
    bytes codes{0xFF};
    return t.next(codes) ? codes : bytes{};
}

// When nothing is pending, next returns false and also clears the caller's buffer instead of
// leaving the old bytes in it.
TEST(triage_oldest_first, nothing_pending_empties_the_codes) {
    triage t;
    bytes codes{1, 2, 3};
    EXPECT_FALSE(t.next(codes));
    EXPECT_TRUE(codes.empty());
}

// end_effector_force is requested a microsecond before joints_torque, so its code comes out first.
// Once both are sent nothing is left, and next clears the buffer seeded with 9.
TEST(triage_oldest_first, oldest_first_then_nothing) {
    triage t;
    t.request_send<out::end_effector_force>();
    manual_clock::advance();
    t.request_send<out::joints_torque>();
    EXPECT_EQ(next_of(t), (bytes{0x2A}));
    EXPECT_EQ(next_of(t), (bytes{0x1A}));
    bytes codes{9};
    EXPECT_FALSE(t.next(codes));
    EXPECT_TRUE(codes.empty());
}

TEST(triage_oldest_first, age_beats_walk_order) {
    triage t;
    t.request_send<out::joints_torque>();  // walk position 18
    manual_clock::advance();
    t.request_send<out::end_effector_force>();  // walk position 15
    EXPECT_EQ(next_of(t), (bytes{0x1A}));
    EXPECT_EQ(next_of(t), (bytes{0x2A}));
}

// A request for a type that is already pending merges into its one entry and keeps the first time.
// The later repeats therefore do not push it behind joints_torque, and the third next finds
// nothing left.
TEST(triage_oldest_first, repeated_requests_coalesce_and_keep_their_first_time) {
    triage t;
    t.request_send<out::end_effector_force>();
    const auto first = t.requested_at<out::end_effector_force>();
    manual_clock::advance();
    t.request_send<out::joints_torque>();
    manual_clock::advance();
    t.request_send<out::end_effector_force>();
    t.request_send<out::end_effector_force>();
    EXPECT_EQ(t.requested_at<out::end_effector_force>(), first);
    EXPECT_EQ(next_of(t), (bytes{0x2A}));
    EXPECT_EQ(next_of(t), (bytes{0x1A}));
    EXPECT_EQ(next_of(t), bytes{});
}

// Sending a type clears its pending flag and resets its time to the default. A new request is then
// stamped with the current time and queues behind joints_torque, which was requested in between.
TEST(triage_oldest_first, a_type_sent_goes_behind_the_waiting_ones) {
    triage t;
    t.request_send<out::end_effector_force>();
    EXPECT_EQ(next_of(t), (bytes{0x2A}));
    EXPECT_FALSE(t.is_pending<out::end_effector_force>());
    EXPECT_EQ(t.requested_at<out::end_effector_force>(), manual_clock::time_point{});
    manual_clock::advance();
    t.request_send<out::joints_torque>();
    manual_clock::advance();
    t.request_send<out::end_effector_force>();
    EXPECT_EQ(t.requested_at<out::end_effector_force>(), manual_clock::current);
    EXPECT_EQ(next_of(t), (bytes{0x1A}));
    EXPECT_EQ(next_of(t), (bytes{0x2A}));
}

// No advance happens between these requests, so all thirty share one time and only the walk order
// decides. The table lists the expected codes in that order, and the final empty result shows that
// each type was sent once.
TEST(triage_oldest_first, equal_times_follow_the_walk_order) {
    triage t;
    // Requested in reverse of the walk order, all at the same instant.
    t.request_send<out::save_configuration>();
    t.request_send<out::extended_firmware_version_query>();
    t.request_send<out::extended_id_query>();
    t.request_send<out::body_orientation_query>();
    t.request_send<out::code_ad_3_query>();
    t.request_send<out::code_ad_2_query>();
    t.request_send<out::code_ad_1_query>();
    t.request_send<out::code_ac_query>();
    t.request_send<out::code_ab_query>();
    t.request_send<out::code_aa_query>();
    t.request_send<out::wakeup>();
    t.request_send<out::motion_state_request>();
    t.request_send<out::joints_torque>();
    t.request_send<out::joints_angles>();
    t.request_send<out::end_effector_position>();
    t.request_send<out::end_effector_force>();
    t.request_send<out::torque_scaling_query>();
    t.request_send<out::torque_scaling_set>();
    t.request_send<out::return_home_query>();
    t.request_send<out::return_home_set>();
    t.request_send<out::max_velocity_dampening_query>();
    t.request_send<out::max_velocity_dampening_set>();
    t.request_send<out::imu_orientation_query>();
    t.request_send<out::imu_orientation_set>();
    t.request_send<out::haptic_cue_query>();
    t.request_send<out::haptic_cue_set>();
    t.request_send<out::gravity_compensation_query>();
    t.request_send<out::gravity_compensation_set>();
    t.request_send<out::device_handedness_query>();
    t.request_send<out::device_handedness_set>();

    const std::vector<bytes> walk{
        {0x0E, 0xE3, 0x01}, {0x0E, 0xE3, 0x00}, {0x0E, 0xE1, 0x01}, {0x0E, 0xE1, 0x00}, {0x0E, 0xE5, 0x01},
        {0x0E, 0xE5, 0x00}, {0x0E, 0xE4, 0x01}, {0x0E, 0xE4, 0x00}, {0x0E, 0xE6, 0x01}, {0x0E, 0xE6, 0x00},
        {0x0E, 0xE7, 0x01}, {0x0E, 0xE7, 0x00}, {0x0E, 0xE2, 0x01}, {0x0E, 0xE2, 0x00}, {0x2A},
        {0x2C},             {0x1C},             {0x1A},             {0xAE},             {0x0A},
        {0xAA},             {0xAB},             {0xAC},             {0xAD, 0x01},       {0xAD, 0x02},
        {0xAD, 0x03},       {0x0C},             {0x0D, 0xD1},       {0x0D, 0xD2},       {0x0E, 0xE0},
    };
    for (const auto& expected : walk) {
        EXPECT_EQ(next_of(t), expected);
    }
    EXPECT_EQ(next_of(t), bytes{});
}

// save_configuration is a microsecond older, so it is sent first although it comes last in the
// walk. The two later requests share a time and follow the walk, in which device_handedness_set
// comes before wakeup.
TEST(triage_oldest_first, among_equal_times_a_later_older_one_still_wins) {
    triage t;
    t.request_send<out::save_configuration>();  // oldest, last in walk order
    manual_clock::advance();
    t.request_send<out::device_handedness_set>();
    t.request_send<out::wakeup>();
    EXPECT_EQ(next_of(t), (bytes{0x0E, 0xE0}));
    EXPECT_EQ(next_of(t), (bytes{0x0E, 0xE3, 0x01}));
    EXPECT_EQ(next_of(t), (bytes{0x0A}));
}

// Both overloads refuse a type the triage has no entry for: the template and the one taking an
// instance. Each call logs one warning and queues nothing, as the final empty next shows.
TEST(triage_oldest_first, unregistered_type_is_logged_and_ignored) {
    using foreign = outgoing_firmware_message_without_payload<0x55>;
    triage t;
    test::log_capture log;
    t.request_send<foreign>();
    t.request_send(foreign{});
    EXPECT_EQ(log.count("request send for unregistered message_t(protocol::outgoing_firmware_message_without_payload<85>): "
                        "skipping..."),
              2U);
    EXPECT_EQ(log.records().at(0).level, core::log::severity::warning);
    EXPECT_EQ(next_of(t), bytes{});
}

}  // namespace
}  // namespace corvane::protocol
