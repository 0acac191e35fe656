/*
 * Checks path, a polyline walked at constant speed, either open, ending on its last point, or
 * closed, looping back to its first. get_current_position turns the time between two time points
 * into a target on the path. When the measured arm position is at least the threshold away, it
 * returns one step from the arm toward the path instead and logs an info record. initialize must
 * succeed first. Until it does, it rechecks points and speeds on every call and logs warnings, and
 * a refused path answers no position.
 */
#include "service/screensaver/path.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;
using core::vec3;

// Fixed start of the walk; only the time between it and the second time point matters.
const core::time_point T0 = core::time_point(1000s);

// Compares each axis within a tolerance, since targets come from float interpolation.
void expect_near(const vec3& actual, const vec3& expected, float tolerance = 1e-5F) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The target starts at -1 on every axis, so a call that never writes it shows.
struct walk_result {
    bool ok = false;
    vec3 target{-1.0F};
    bool distracted = false;
    bool finished = false;
};

walk_result walk(const path& p, std::chrono::nanoseconds elapsed, vec3 measured) {
    walk_result r;
    r.ok = p.get_current_position(T0, T0 + elapsed, measured, r.target, r.distracted, r.finished);
    return r;
}

// The walked point itself as the measured position, so nothing counts as distracted.
walk_result walk_on(const path& p, std::chrono::nanoseconds elapsed) {
    // The first call finds the path point. The second passes that point back as the measured
    // position, so the distance is zero and the target is the path point itself.
    walk_result probe = walk(p, elapsed, vec3(0.0F));
    return walk(p, elapsed, probe.ok && !probe.distracted ? probe.target : vec3(0.0F));
}

TEST(path, open_path_walks_at_its_speed_and_ends_on_its_last_point) {
    // Arguments, as the refusal messages and rows show: points, speed, distracted speed, closed
    // flag, distraction threshold. 0.1 at 0.05 per second takes 2 s, which is 2000000 us.
    path p({{0, 0, 0}, {0.1F, 0, 0}}, 0.05F, 0.01F, false, 1.0F);
    ASSERT_TRUE(p.initialize());
    EXPECT_EQ(p.segment_count(), 1u);
    EXPECT_EQ(p.total_duration_us(), 2000000u);
    struct row {
        std::chrono::nanoseconds elapsed;
        vec3 target;
        bool finished;
    };
    // finished turns true exactly at the 2 s total. One microsecond earlier the target is already
    // within tolerance of the end, and later it stays there.
    const std::vector<row> rows = {
        {0s, {0, 0, 0}, false},
        {1s, {0.05F, 0, 0}, false},
        {1999999us, {0.1F, 0, 0}, false},
        {2s, {0.1F, 0, 0}, true},
        {7s, {0.1F, 0, 0}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.elapsed.count());
        const auto result = walk(p, r.elapsed, r.target);
        EXPECT_TRUE(result.ok);
        expect_near(result.target, r.target);
        EXPECT_EQ(result.finished, r.finished);
        EXPECT_FALSE(result.distracted);
    }
    // The walk depends on the distance between the two time points, not their order.
    const auto before = walk(p, -1s, {0.05F, 0, 0});
    expect_near(before.target, {0.05F, 0, 0});
}

TEST(path, closed_square_repeats_after_its_total_duration) {
    // Four sides of 0.1 at 0.05 per second take 2 s each, 8 s in all; being closed adds the
    // segment from (0, 0.1, 0) back to the origin.
    path p({{0, 0, 0}, {0.1F, 0, 0}, {0.1F, 0.1F, 0}, {0, 0.1F, 0}}, 0.05F, 0.01F, true, 1.0F);
    ASSERT_TRUE(p.initialize());
    EXPECT_EQ(p.segment_count(), 4u);
    EXPECT_EQ(p.total_duration_us(), 8000000u);
    expect_near(p.get_start_position(), {0, 0, 0});
    // The fourth segment leads back to the first point.
    expect_near(walk_on(p, 7s).target, {0, 0.05F, 0});
    // Walking 8 s or 24 s further lands on the same point, and a closed path never reports
    // finished.
    for (const auto x : {0ms, 500ms, 2500ms, 5000ms, 7999ms}) {
        SCOPED_TRACE(x.count());
        const auto first = walk_on(p, x);
        const auto later = walk_on(p, 8s + x);
        const auto much_later = walk_on(p, 3 * 8s + x);
        EXPECT_FALSE(first.finished);
        EXPECT_FALSE(later.finished);
        expect_near(later.target, first.target);
        expect_near(much_later.target, first.target);
    }
}

TEST(path, arm_at_the_threshold_is_distracted_and_one_closer_is_not) {
    // With a threshold of 0.015, a distance equal to it counts as distracted in either direction,
    // while 0.0149 does not; is_distracted gives the same answer for the measured point against
    // the path point.
    path p({{0, 0, 0}, {0.1F, 0, 0}}, 0.05F, 0.01F, true, 0.015F);
    ASSERT_TRUE(p.initialize());
    struct row {
        vec3 measured;
        bool distracted;
    };
    const std::vector<row> rows = {
        {{0.015F, 0, 0}, true},
        {{0, -0.015F, 0}, true},
        {{0.0149F, 0, 0}, false},
        {{0, 0, 0}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.measured.x + r.measured.y);
        EXPECT_EQ(walk(p, 0s, r.measured).distracted, r.distracted);
        EXPECT_EQ(p.is_distracted(r.measured, {0, 0, 0}), r.distracted);
    }
}

TEST(path, distracted_arm_gets_one_step_toward_the_path_and_the_log_names_the_real_target) {
    test::log_capture logs;
    path p({{0, 0, 0}, {0.1F, 0, 0}}, 0.05F, 0.01F, true, 0.015F);
    ASSERT_TRUE(p.initialize());
    // At 1 s the path is at (0.05, 0, 0); the arm stands 0.1 above it.
    const auto result = walk(p, 1s, {0.05F, 0.1F, 0});
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.distracted);
    // The target steps 0.01 from the arm toward the path point, y from 0.1 to 0.09, while the log
    // names the path point as next.
    expect_near(result.target, {0.05F, 0.09F, 0});
    ASSERT_EQ(logs.records().size(), 1u);
    const auto record = logs.records()[0];
    EXPECT_EQ(record.level, core::log::severity::info);
    EXPECT_EQ(record.function, "corvane::service::path::get_current_position");
    EXPECT_EQ(record.message, "distracted with d(0.1), real(0.05, 0.1, 0), next(0.05, 0, 0)");
}

// Each row breaks one setting. Speed and direction failures arise while adding a segment, so they
// log a second line. Calling initialize twice shows that a refusal is not remembered: the same
// warnings come again. For total duration zero, 0.1 at 1e9 per second is 0.0001 us per segment,
// which truncates to 0.
TEST(path, refused_settings_leave_it_uninitialized_and_are_checked_again_on_every_call) {
    const std::vector<vec3> two = {{0, 0, 0}, {0.1F, 0, 0}};
    struct row {
        std::string name;
        std::vector<vec3> points;
        float speed;
        float distracted_speed;
        std::vector<std::string> messages;
    };
    const std::vector<row> rows = {
        {"no point", {}, 0.05F, 0.01F, {"need at least 2 points to create a path. received only (0): skipping..."}},
        {"one point", {{1, 2, 3}}, 0.05F, 0.01F,
         {"need at least 2 points to create a path. received only (1): skipping..."}},
        {"distracted speed zero", two, 0.05F, 0.0F, {"distracted_speed(0) cannot be zero: skipping..."}},
        {"distracted speed below the epsilon", two, 0.05F, 0.0000005F,
         {"distracted_speed(5e-07) cannot be zero: skipping..."}},
        {"distracted speed negative", two, 0.05F, -0.01F, {"distracted_speed(-0.01) cannot be negative: skipping..."}},
        {"speed zero", two, 0.0F, 0.01F, {"speed(0) cannot be zero: skipping...", "unable to add segment: skipping..."}},
        {"speed negative", two, -0.05F, 0.01F,
         {"speed(-0.05) cannot be negative: skipping...", "unable to add segment: skipping..."}},
        {"two equal points", {{0, 0, 0}, {0.1F, 0, 0}, {0.1F, 0, 0}}, 0.05F, 0.01F,
         {"unable to get segment direction: skipping...", "unable to add segment: skipping..."}},
        // Every segment truncates to 0 us: nothing to walk.
        {"total duration zero", two, 1.0e9F, 0.01F, {"path total duration is zero: skipping..."}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        path p(r.points, r.speed, r.distracted_speed, true, 0.015F);
        for (int attempt = 0; attempt < 2; ++attempt) {
            test::log_capture logs;
            EXPECT_FALSE(p.initialize());
            EXPECT_EQ(logs.messages(), r.messages);
            for (const auto& record : logs.records()) {
                EXPECT_EQ(record.level, core::log::severity::warning);
            }
        }
        EXPECT_FALSE(p.is_initialized());
        EXPECT_EQ(p.segment_count(), 0u);
        EXPECT_EQ(p.total_duration_us(), 0u);
        expect_near(p.get_start_position(), {0, 0, 0});
        // 7 on every axis shows that a refused path returns false and leaves the target untouched.
        vec3 target{7.0F};
        bool distracted = false;
        bool finished = false;
        EXPECT_FALSE(p.get_current_position(T0, T0 + 1s, {}, target, distracted, finished));
        expect_near(target, {7.0F, 7.0F, 7.0F});
    }
}

TEST(path, initialized_path_answers_at_once_without_logging) {
    // Closed with two points gives two segments, there and back; a second initialize returns true
    // and logs nothing.
    path p({{0.2F, 0, 0}, {0.1F, 0, 0}}, 0.05F, 0.01F, true, 0.015F);
    ASSERT_TRUE(p.initialize());
    test::log_capture logs;
    EXPECT_TRUE(p.initialize());
    EXPECT_TRUE(logs.messages().empty());
    EXPECT_EQ(p.segment_count(), 2u);
    expect_near(p.get_start_position(), {0.2F, 0, 0});
}

TEST(path, default_path_is_closed_and_needs_points) {
    test::log_capture logs;
    path p;
    // A default path has no points, so initialize refuses, and the record names initialize as its
    // function.
    EXPECT_FALSE(p.initialize());
    EXPECT_EQ(logs.records().at(0).function, "corvane::service::path::initialize");
}

TEST(path, walk_of_more_than_an_hour_keeps_its_place) {
    // 0.1 at 0.00002 per second: 5000 s, more than 32 bits of microseconds.
    path open({{0, 0, 0}, {0.1F, 0, 0}}, 0.00002F, 0.01F, false, 1.0F);
    ASSERT_TRUE(open.initialize());
    EXPECT_GT(open.total_duration_us(), 4294967296u);
    // 4300 s at 0.00002 per second is 0.086 along the line, still short of the 5000 s end.
    const auto at_4300 = walk(open, 4300s, {0.086F, 0, 0});
    EXPECT_FALSE(at_4300.finished);
    expect_near(at_4300.target, {0.086F, 0, 0}, 1e-4F);

    // A closed loop of 3 s: after 4294.967296 s + 1 s it stands where 4295.967296 s mod 3 s puts it.
    path loop({{0, 0, 0}, {0.15F, 0, 0}}, 0.1F, 0.01F, true, 1.0F);
    ASSERT_TRUE(loop.initialize());
    // 0.15 at 0.1 per second is 1.5 s each way, 3 s for the loop.
    ASSERT_EQ(loop.total_duration_us(), 3000000u);
    const std::uint64_t elapsed_us = 4294967296u + 1000000u;
    // The expected point comes from the elapsed time taken modulo the 3 s loop, so the two walks
    // agree only if no microseconds above 32 bits are lost.
    const auto expected = walk_on(loop, std::chrono::microseconds(elapsed_us % 3000000u));
    const auto result = walk_on(loop, std::chrono::microseconds(elapsed_us));
    expect_near(result.target, expected.target, 1e-4F);
}

}  // namespace
}  // namespace corvane::service
