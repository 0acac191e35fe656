// The exchange deadline helpers of the serial clients: a whole reply ends its exchange in
// order and cancels the deadline in one step with its generation test (under the start
// mutex), a reply of an earlier start touches nothing, a client destroyed by a listener is
// left alone, and the guarded deadline and its retiming.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "protocol/exchange_deadline.hpp"
#include "start_probe.hpp"

namespace corvane::protocol {
namespace {

using namespace std::chrono_literals;

using test::free_elsewhere;
using test::restart;

// Records the order of what a reply does.
struct journal {
    std::vector<std::string> steps;
};

class message_listener : public device_client_listener {
public:
    explicit message_listener(journal& j) : _journal(j) {}
    void on_message_received() override { _journal.steps.push_back("message_received"); }

private:
    journal& _journal;
};

// A deadline that notes whether a restart could have run while it was being cancelled.
struct fake_deadline {
    journal& log;
    std::mutex& start_mutex;
    bool restart_could_run = true;
    void cancel() {
        log.steps.push_back("cancel");
        restart_could_run = free_elsewhere(start_mutex);
    }
};

class finish_reply_test : public ::testing::Test {
protected:
    void SetUp() override {
        client.add_listener(listener);
        std::lock_guard lock(mutex);
        generation = starts.begin();
    }

    void finish(std::uint64_t of_generation, const liveness::guard& alive) {
        finish_reply(
            starts, of_generation, deadline, client, alive, [this] { log.steps.push_back("report"); },
            [this] { log.steps.push_back("end"); });
    }

    journal log;
    std::mutex mutex;
    start_generation starts{mutex};
    std::uint64_t generation = 0;
    fake_deadline deadline{log, mutex};
    device_client_observable client;
    std::shared_ptr<message_listener> listener = std::make_shared<message_listener>(log);
    liveness owner;
};

TEST_F(finish_reply_test, a_reply_cancels_its_deadline_under_the_start_mutex_then_reports_and_ends) {
    const auto alive = owner.watch().enter();
    finish(generation, alive);
    EXPECT_EQ(log.steps, (std::vector<std::string>{"cancel", "report", "message_received", "end"}));
    // Tested and cancelled in one step: a stop()+start() cannot come between them.
    EXPECT_FALSE(deadline.restart_could_run);
}

TEST_F(finish_reply_test, a_reply_of_an_earlier_start_leaves_the_new_exchange_alone) {
    restart(starts, mutex);
    const auto alive = owner.watch().enter();
    finish(generation, alive);
    EXPECT_TRUE(log.steps.empty());
}

TEST_F(finish_reply_test, a_client_destroyed_by_its_listener_is_left_alone) {
    const auto alive = owner.watch().enter();
    finish_reply(
        starts, generation, deadline, client, alive,
        [this] {
            log.steps.push_back("report");
            owner.end();  // the listener released the client from this thread
        },
        [this] { log.steps.push_back("end"); });
    EXPECT_EQ(log.steps, (std::vector<std::string>{"cancel", "report"}));
}

TEST(exchange_deadline, the_guarded_deadline_calls_back_only_while_its_owner_lives) {
    asio::io_context io;
    int calls = 0;
    {
        liveness owner;
        timeout deadline = guarded_deadline(1, io, owner, [&](const liveness::guard& alive) {
            EXPECT_TRUE(alive);
            ++calls;
        });
        deadline.start();
        io.run_one_for(2s);
        EXPECT_EQ(calls, 1);

        io.restart();
        deadline.start();
        owner.end();
        io.run_for(20ms);
        EXPECT_EQ(calls, 1);
    }
}

TEST(exchange_deadline, retiming_keeps_an_idle_deadline_idle_and_a_running_one_running) {
    asio::io_context io;
    timeout deadline(60'000, io, [](void*) {}, nullptr);
    retime_deadline(deadline, 30'000);
    EXPECT_FALSE(deadline.is_running());
    EXPECT_EQ(deadline.get_duration(), 30'000);

    deadline.start();
    retime_deadline(deadline, 45'000);
    EXPECT_TRUE(deadline.is_running());
    EXPECT_EQ(deadline.get_duration(), 45'000);
    deadline.cancel();
}

TEST(exchange_deadline, an_expiry_is_due_only_for_the_start_that_armed_it_while_not_armed_again) {
    asio::io_context io;
    std::mutex mutex;
    start_generation starts{mutex};
    timeout deadline(60'000, io, [](void*) {}, nullptr);
    std::lock_guard lock(mutex);
    starts.begin();
    arm_deadline(starts, deadline);
    EXPECT_FALSE(deadline_still_due(starts, deadline));  // armed again since it expired
    deadline.cancel();                                    // as the expiry leaves it
    EXPECT_TRUE(deadline_still_due(starts, deadline));

    starts.end();
    EXPECT_FALSE(deadline_still_due(starts, deadline));  // stopped
    starts.begin();
    EXPECT_FALSE(deadline_still_due(starts, deadline));  // restarted, the new start armed nothing
    arm_deadline(starts, deadline);
    deadline.cancel();
    EXPECT_TRUE(deadline_still_due(starts, deadline));
}

}  // namespace
}  // namespace corvane::protocol
