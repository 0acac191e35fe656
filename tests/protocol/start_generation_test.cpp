// Start generation of the serial clients: stop-once, which completions are late, and steps
// run under the mutex that start and stop take, so a restart cannot slip between a
// completion's test of its generation and what it does.

#include <gtest/gtest.h>

#include <mutex>
#include <system_error>

#include <asio/error.hpp>

#include "protocol/start_generation.hpp"
#include "start_probe.hpp"

namespace corvane::protocol {
namespace {

using test::free_elsewhere;
using test::restart;

TEST(start_generation, each_start_has_its_own_generation_and_ends_once) {
    std::mutex mutex;
    start_generation starts(mutex);
    EXPECT_FALSE(starts.is_started());
    EXPECT_FALSE(starts.is_current(starts.current()));  // nothing current before a start

    std::lock_guard lock(mutex);
    const std::uint64_t first = starts.begin();
    EXPECT_TRUE(starts.is_started());
    EXPECT_TRUE(starts.is_current(first));

    EXPECT_TRUE(starts.end());
    EXPECT_FALSE(starts.end());  // only the first stop ends it
    EXPECT_FALSE(starts.is_started());
    EXPECT_FALSE(starts.is_current(first));

    const std::uint64_t second = starts.begin();
    EXPECT_NE(second, first);
    EXPECT_FALSE(starts.is_current(first));  // a completion of the first start stays late
    EXPECT_TRUE(starts.is_current(second));
}

TEST(start_generation, late_completions_are_aborted_ones_and_those_of_other_starts) {
    std::mutex mutex;
    start_generation starts(mutex);
    std::uint64_t current = 0;
    {
        std::lock_guard lock(mutex);
        current = starts.begin();
    }
    const std::error_code none;
    const std::error_code aborted = asio::error::operation_aborted;
    const std::error_code broken = asio::error::broken_pipe;
    struct row {
        std::error_code error;
        std::uint64_t generation;
        bool late;
    };
    const row rows[] = {
        {none, current, false},
        {broken, current, false},  // a real failure of this start is handled, not dropped
        {aborted, current, true},
        {none, current + 1, true},
        {broken, current - 1, true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(starts.is_late(r.error, r.generation), r.late) << r.error.message() << " " << r.generation;
    }
}

TEST(start_generation, a_step_of_the_current_start_runs_under_the_start_mutex) {
    std::mutex mutex;
    start_generation starts(mutex);
    std::uint64_t first = 0;
    {
        std::lock_guard lock(mutex);
        first = starts.begin();
    }
    bool ran = false;
    bool restart_could_run = true;
    EXPECT_TRUE(starts.if_current(first, [&] {
        ran = true;
        // A stop()+start() on another thread would need this mutex now.
        restart_could_run = free_elsewhere(mutex);
    }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(restart_could_run);
    EXPECT_TRUE(free_elsewhere(mutex));

    restart(starts, mutex);
    ran = false;
    EXPECT_FALSE(starts.if_current(first, [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvane::protocol
