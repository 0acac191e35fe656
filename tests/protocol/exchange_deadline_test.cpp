// The exchange deadline helpers of the serial clients: a whole reply ends its exchange in
// order and cancels the deadline in one step with its generation test (under the start
// mutex), a reply of an earlier start touches nothing, a client destroyed by a listener is
// left alone, and the guarded deadline and its retiming. An expiry drops the line only when
// nothing of a reply has come in time, and gives an exchange one further deadline at most.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>

#include "protocol/exchange_deadline.hpp"
#include "start_probe.hpp"
#include "support/log_capture.hpp"
#include "support/pty.hpp"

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
    exchange_watch watch;
    std::lock_guard lock(mutex);
    starts.begin();
    arm_deadline(starts, deadline, watch);
    EXPECT_FALSE(deadline_still_due(starts, deadline));  // armed again since it expired
    deadline.cancel();                                    // as the expiry leaves it
    EXPECT_TRUE(deadline_still_due(starts, deadline));

    starts.end();
    EXPECT_FALSE(deadline_still_due(starts, deadline));  // stopped
    starts.begin();
    EXPECT_FALSE(deadline_still_due(starts, deadline));  // restarted, the new start armed nothing
    arm_deadline(starts, deadline, watch);
    deadline.cancel();
    EXPECT_TRUE(deadline_still_due(starts, deadline));
}


// A started owner with a serial line on a pseudo-terminal and a 100 ms exchange deadline whose
// expiry is judged as the clients judge it. The io_context runs only inside expire(), so a
// stall is a sleep before it.
class judged_expiry : public ::testing::Test {
protected:
    static constexpr std::int64_t DEADLINE_MS = 100;

    void SetUp() override {
        ASSERT_TRUE(device.is_open());
        std::string error;
        ASSERT_TRUE(line.open(device.device_path(), error)) << error;
        std::lock_guard lock(mutex);
        starts.begin();
        arm_deadline(starts, deadline, watch);
    }

    // Bytes from the device wait on the line, unread.
    void bytes_arrive(std::size_t count) {
        const std::size_t before = device.device_side_pending();
        ASSERT_TRUE(device.write(std::vector<std::uint8_t>(count, 0x55)));
        for (int i = 0; i < 2000 && device.device_side_pending() < before + count; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(line.input_pending(), before + count);
    }

    // Runs the io_context `stall` after the deadline was armed until the expiry was judged.
    std::optional<expiry_verdict> expire(std::chrono::milliseconds stall = 0ms) {
        std::this_thread::sleep_for(stall);
        verdict.reset();
        io.restart();
        while (!verdict && io.run_one()) {
        }
        return verdict;
    }

    corvane::test::log_capture logs;
    corvane::test::pty device;
    asio::io_context io;
    serial_line line{io};
    std::mutex mutex;
    start_generation starts{mutex};
    exchange_watch watch;
    std::optional<expiry_verdict> verdict;
    timeout deadline{DEADLINE_MS, io,
                     [this](void*) {
                         std::lock_guard lock(mutex);
                         verdict = judge_expiry(starts, deadline, watch, line);
                     },
                     nullptr};
};

struct expiry_case {
    const char* name;
    bool reply_begun;
    std::size_t bytes_waiting;
    std::chrono::milliseconds stall;
    expiry_verdict verdict;
};

TEST_F(judged_expiry, the_line_is_dropped_only_when_nothing_came_in_time) {
    const expiry_case cases[] = {
        {"nothing, on time", false, 0, 0ms, expiry_verdict::due},
        {"a reply begun", true, 0, 0ms, expiry_verdict::extended},
        {"bytes waiting", false, 3, 0ms, expiry_verdict::extended},
        {"nothing, half a deadline late", false, 0, std::chrono::milliseconds(DEADLINE_MS * 3 / 2), expiry_verdict::extended},
        {"nothing, a little late", false, 0, std::chrono::milliseconds(DEADLINE_MS / 4), expiry_verdict::due},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line.discard_input();
        {
            std::lock_guard lock(mutex);
            arm_deadline(starts, deadline, watch);
        }
        if (c.reply_begun) {
            watch.note_reply_begun();
        }
        if (c.bytes_waiting > 0) {
            bytes_arrive(c.bytes_waiting);
        }
        // The stall counts from the deadline on: a lateness of exactly the stall at least.
        const auto verdict_now = expire(std::chrono::milliseconds(DEADLINE_MS) + c.stall);
        ASSERT_TRUE(verdict_now);
        // A loaded machine may run an expiry meant to be on time half a deadline late: a stall too.
        const bool machine_stalled = deadline.lateness() * 2 >= std::chrono::milliseconds(DEADLINE_MS);
        EXPECT_EQ(*verdict_now, machine_stalled ? expiry_verdict::extended : c.verdict);
        EXPECT_EQ(deadline.is_running(), *verdict_now == expiry_verdict::extended) << "extended: armed once more";
        deadline.cancel();
    }
}

TEST_F(judged_expiry, an_exchange_gets_one_further_deadline_and_a_new_exchange_its_own) {
    bytes_arrive(2);
    EXPECT_EQ(expire(), expiry_verdict::extended);
    EXPECT_TRUE(logs.messages().empty());  // the owner logs it
    // The bytes still make no reply: the further deadline drops the line.
    EXPECT_EQ(expire(), expiry_verdict::due);
    EXPECT_FALSE(deadline.is_running());
    {
        std::lock_guard lock(mutex);
        arm_deadline(starts, deadline, watch);
    }
    EXPECT_EQ(expire(), expiry_verdict::extended);
    deadline.cancel();
}

TEST_F(judged_expiry, an_expiry_of_an_earlier_start_is_stale_whatever_the_line_holds) {
    bytes_arrive(2);
    {
        std::lock_guard lock(mutex);
        starts.end();
        starts.begin();
    }
    EXPECT_EQ(expire(), expiry_verdict::stale);
    EXPECT_FALSE(deadline.is_running());
}

TEST(exchange_deadline, an_extension_is_logged_with_the_port_and_how_late_the_expiry_ran) {
    corvane::test::log_capture logs;
    asio::io_context io;
    timeout deadline(100, io, [](void*) {}, nullptr);
    EXPECT_FALSE(expiry_drops_line(expiry_verdict::extended, "/dev/ttyACM0", deadline));
    EXPECT_FALSE(expiry_drops_line(expiry_verdict::stale, "/dev/ttyACM0", deadline));
    EXPECT_TRUE(expiry_drops_line(expiry_verdict::due, "/dev/ttyACM0", deadline));
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{
                                   "serial port(/dev/ttyACM0) deadline(100 ms) passed with its reply maybe on its way "
                                   "(the expiry ran 0 ms late): one more deadline to read it"}));
}

}  // namespace
}  // namespace corvane::protocol
