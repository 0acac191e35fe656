#include <atomic>
#include <future>
#include <mutex>

#include "client_fixture.hpp"
#include "protocol/deadline_entry_probe.hpp"

namespace corvane::protocol::client_test {
namespace {

using lifecycle = client_fixture;
using behaviour = test::arm_simulator::behaviour;

TEST_F(lifecycle, start_and_stop_log_and_notify_once_each) {
    start();
    EXPECT_TRUE(client->is_started());
    client->stop();
    client->stop();  // stopped already: nothing more
    EXPECT_FALSE(client->is_started());
    EXPECT_EQ(listener->names(), (std::vector<std::string>{"started", "stopped"}));
    const std::vector<std::string> expected = {
        "Vantor client on serial port(" + port() + ") starting",
        "Vantor client on serial port(" + port() + ") started",
        "Vantor client on serial port(" + port() + ") stopping",
        "Vantor client on serial port(" + port() + ") stopped",
    };
    EXPECT_EQ(logs.messages(), expected);
}

TEST_F(lifecycle, second_start_is_refused_and_changes_nothing) {
    start();
    logs.clear();
    EXPECT_FALSE(client->start());
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"start called when client is already started on serial port(" +
                                                         port() + "): skipping..."}));
    EXPECT_EQ(listener->count("started"), 1U);
}

TEST_F(lifecycle, start_on_a_missing_port_fails_with_the_system_text) {
    vantor3_client missing("/dev/corvane-no-such-port", 100, io.context);
    auto other = std::make_shared<recorder>();
    listen(missing, other);
    EXPECT_FALSE(missing.start());
    EXPECT_FALSE(missing.is_started());
    EXPECT_TRUE(other->names().empty());
    ASSERT_EQ(logs.records().size(), 1U);
    const auto record = logs.records()[0];
    EXPECT_EQ(record.level, core::log::severity::error);
    EXPECT_EQ(record.message.rfind("unable to open device serial port (/dev/corvane-no-such-port) with error: (", 0), 0U)
        << record.message;
    EXPECT_NE(record.message.find("No such file or directory"), std::string::npos) << record.message;
}

TEST_F(lifecycle, a_query_made_before_start_goes_out_right_after_it) {
    client->query_body_orientation();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(arm.request_count(), 0U);
    start();
    ASSERT_TRUE(listener->wait_for("message_received"));
    EXPECT_EQ(arm.requests(), (std::vector<bytes>{{0x0C}}));
    EXPECT_EQ(listener->names(), (std::vector<std::string>{"started", "message_sent", "body_orientation_query_sent",
                                                           "body_orientation_received", "message_received"}));
}

TEST_F(lifecycle, a_stopped_client_keeps_its_requests_for_the_next_start) {
    start();
    client->stop();
    client->query_code_ac();
    client->send_end_effector_position({1.0F, 2.0F, 3.0F});
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(arm.request_count(), 0U);
    start();
    ASSERT_TRUE(listener->wait_for("end_effector_state_received"));
    const auto requests = arm.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0], (bytes{0xAC}));  // oldest first
    EXPECT_EQ(requests[1][0], 0x2C);
}

TEST_F(lifecycle, stop_from_many_threads_at_once_runs_once) {
    for (int round = 0; round < 20; ++round) {
        start();
        listener->clear();
        logs.clear();
        std::promise<void> go;
        auto ready = go.get_future().share();
        std::vector<std::thread> stoppers;
        for (int i = 0; i < 4; ++i) {
            stoppers.emplace_back([&] {
                ready.wait();
                client->stop();
            });
        }
        go.set_value();
        for (auto& t : stoppers) {
            t.join();
        }
        EXPECT_EQ(listener->count("stopped"), 1U);
        EXPECT_EQ(logs.count("Vantor client on serial port(" + port() + ") stopping"), 1U);
        EXPECT_EQ(logs.count("Vantor client on serial port(" + port() + ") stopped"), 1U);
    }
}

TEST_F(lifecycle, set_timeout_on_an_idle_client_only_stores_the_length) {
    start();
    client->set_timeout(40);
    std::this_thread::sleep_for(120ms);
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->count("deadline"), 0U);

    // The stored length applies to the next exchange.
    arm.push(test::arm_simulator::behaviour::silence());
    client->send_wakeup();
    ASSERT_TRUE(listener->wait_for("deadline"));
    EXPECT_EQ(logs.count("Vantor3 port(" + port() + ") timeout(40) reached"), 1U);
}

TEST_F(lifecycle, set_timeout_during_an_exchange_restarts_it_with_the_new_length) {
    start();
    arm.push(test::arm_simulator::behaviour::silence());
    client->send_wakeup();
    ASSERT_TRUE(arm.wait_for_requests(1, 2s));
    client->set_timeout(300);
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(listener->wait_for("deadline"));
    EXPECT_GE(std::chrono::steady_clock::now() - changed, 250ms);
    EXPECT_EQ(logs.count("Vantor3 port(" + port() + ") timeout(300) reached"), 1U);
}

TEST_F(lifecycle, destroying_a_client_with_a_write_completion_queued_touches_nothing) {
    for (int round = 0; round < 10; ++round) {
        auto doomed = std::make_unique<vantor3_client>(arm.port_name(), 100, io.context);
        auto other = std::make_shared<recorder>();
        listen(*doomed, other);
        ASSERT_TRUE(doomed->start());
        // The write goes out at once; its completion waits behind the hold.
        auto release = io.hold();
        doomed->send_end_effector_force({1.0F, 0.0F, 0.0F});
        ASSERT_TRUE(arm.wait_for_requests(static_cast<std::size_t>(round) + 1, 2s));
        doomed.reset();
        release.set_value();
        io.drain();
        EXPECT_EQ(other->count("message_sent"), 0U);
        ASSERT_TRUE(arm.wait_idle(2s));
    }
}

TEST_F(lifecycle, destroying_a_client_in_the_middle_of_a_reply_touches_nothing) {
    for (int round = 0; round < 5; ++round) {
        test::arm_simulator fresh;  // no leftovers of the last round on the line
        auto doomed = std::make_unique<vantor3_client>(fresh.port_name(), 500, io.context);
        auto other = std::make_shared<recorder>();
        listen(*doomed, other);
        ASSERT_TRUE(doomed->start());
        fresh.push(test::arm_simulator::behaviour::split({1}, 40ms));
        doomed->send_end_effector_force({1.0F, 0.0F, 0.0F});
        ASSERT_TRUE(other->wait_for("end_effector_force_sent"));
        std::this_thread::sleep_for(10ms);  // the header is in, the payload read is waiting
        auto release = io.hold();
        doomed.reset();
        release.set_value();
        io.drain();
        EXPECT_EQ(other->count("end_effector_state_received"), 0U);
        ASSERT_TRUE(fresh.wait_idle(2s));
    }
}

// A started client whose owner drops it from inside the report named `at`, as a device being
// removed would; `other` records its reports.
class dropped_from_report {
public:
    dropped_from_report(const std::string& port, asio::io_context& io, const std::string& at)
        : _owned(std::make_shared<std::unique_ptr<vantor3_client>>(std::make_unique<vantor3_client>(port, 100, io))) {
        listen(**_owned, other);
        other->set_hook([owned = _owned, this, at](const report& r) {
            if (r.name == at) {
                owned->reset();
                _dropped.set_value();
            }
        });
        EXPECT_TRUE((*_owned)->start());
    }
    ~dropped_from_report() { other->set_hook({}); }

    vantor3_client& client() { return **_owned; }
    bool wait_dropped(std::chrono::milliseconds timeout) {
        return _dropped.get_future().wait_for(timeout) == std::future_status::ready;
    }

    std::shared_ptr<recorder> other = std::make_shared<recorder>();

private:
    std::shared_ptr<std::unique_ptr<vantor3_client>> _owned;
    std::promise<void> _dropped;
};

TEST_F(lifecycle, a_client_released_by_its_own_listener_ends_the_exchange_quietly) {
    dropped_from_report owner(arm.port_name(), io.context, "end_effector_state_received");
    {
        // The request must have returned before the reply can drop the client.
        auto release = io.hold();
        owner.client().send_end_effector_force({0.5F, 0.0F, 0.0F});
        release.set_value();
    }
    ASSERT_TRUE(owner.wait_dropped(2s));
    io.drain();
    EXPECT_EQ(owner.other->count("message_received"), 0U);
}

TEST_F(lifecycle, a_client_released_by_its_own_stop_report_logs_its_stop_and_touches_nothing_after) {
    // The arm falls silent: the deadline stops the client, whose owner drops it from the report.
    dropped_from_report owner(arm.port_name(), io.context, "stopped");
    arm.push(behaviour::silence());
    owner.client().send_end_effector_force({0.5F, 0.0F, 0.0F});
    ASSERT_TRUE(owner.wait_dropped(5s));
    io.drain();
    EXPECT_EQ(logs.count("Vantor client on serial port(" + arm.port_name() + ") stopped"), 1U);
    EXPECT_EQ(owner.other->count("deadline"), 0U) << "a destroyed client reports nothing more";
}

TEST_F(lifecycle, listeners_may_stop_or_restart_the_client_from_its_reports) {
    // Stop from inside the start report, then start again from inside the stop report, once.
    std::atomic<int> restarts{0};
    listener->set_hook([&](const report& r) {
        if (r.name == "started" && restarts == 0) {
            client->stop();
        } else if (r.name == "stopped" && restarts++ == 0) {
            EXPECT_TRUE(client->start());
        }
    });
    start();
    listener->set_hook({});
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->names(), (std::vector<std::string>{"started", "stopped", "started"}));
    client->query_code_ac();
    EXPECT_TRUE(listener->wait_for("code_ac_received"));
}

// The arm device calls stop and start under its own mutex, and its stop report takes that
// mutex: a stop made on the io_context thread (error or deadline) must report with no client
// lock held, or the two threads wait for each other.
TEST_F(lifecycle, an_owner_holding_its_lock_may_stop_and_start_while_a_stop_report_waits_for_it) {
    start();
    std::mutex owner_mutex;
    std::atomic<bool> first{true};
    std::promise<void> reporting;
    std::atomic<bool> report_got_the_lock{false};
    listener->set_hook([&](const report& r) {
        if (r.name == "stopped" && first.exchange(false)) {
            reporting.set_value();
            // A bounded wait for the owner's lock (polled, so a deadlock shows as a failure).
            const auto until = std::chrono::steady_clock::now() + 1500ms;
            while (!owner_mutex.try_lock()) {
                if (std::chrono::steady_clock::now() > until) {
                    return;
                }
                std::this_thread::sleep_for(1ms);
            }
            report_got_the_lock = true;
            owner_mutex.unlock();
        }
    });
    {
        std::lock_guard owner(owner_mutex);
        asio::post(io.context, [this] { client->stop(); });
        EXPECT_EQ(reporting.get_future().wait_for(2s), std::future_status::ready);
        client->stop();  // already stopped: returns at once
        EXPECT_TRUE(client->start());
    }
    io.drain();
    listener->set_hook({});
    EXPECT_TRUE(report_got_the_lock);
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->count("started"), 2U);
    EXPECT_EQ(listener->count("stopped"), 1U);
}

TEST_F(lifecycle, a_completion_from_before_a_restart_changes_nothing_after_it) {
    start();
    {
        // The wake-up is written at once; its completion waits behind the hold while the
        // client is stopped and started again.
        auto release = io.hold();
        client->send_wakeup();
        ASSERT_TRUE(arm.wait_idle(2s));
        client->stop();
        ASSERT_TRUE(client->start());
        release.set_value();
    }
    io.drain();
    std::this_thread::sleep_for(30ms);
    io.drain();
    EXPECT_EQ(listener->names(), (std::vector<std::string>{"started", "stopped", "started"}));
    EXPECT_TRUE(client->is_started());
}

// Holds the io_context thread inside the first report of that name until released, so that
// another thread can stop and restart the client while a completion is past its own checks.
// Released at the latest when the gate goes, so a failing test ends instead of hanging.
class report_gate {
    struct shared {
        std::atomic<bool> first{true};
        std::promise<void> inside;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> done{false};
    };

public:
    report_gate(recorder& listener, std::string name) : _listener(listener) {
        listener.set_hook([state = _state, name = std::move(name)](const report& r) {
            if (r.name == name && state->first.exchange(false)) {
                state->inside.set_value();
                state->released.wait();
            }
        });
    }
    ~report_gate() {
        _listener.set_hook({});
        release();
    }
    report_gate(const report_gate&) = delete;
    report_gate& operator=(const report_gate&) = delete;

    bool wait_inside() { return _state->inside.get_future().wait_for(2s) == std::future_status::ready; }
    void release() {
        if (!_state->done.exchange(true)) {
            _state->release.set_value();
        }
    }

private:
    recorder& _listener;
    std::shared_ptr<shared> _state = std::make_shared<shared>();
};

TEST_F(lifecycle, a_write_reported_across_a_restart_starts_no_read_on_the_new_line) {
    start();
    report_gate gate(*listener, "code_aa_query_sent");
    arm.push(behaviour::silence());  // nothing of the AA exchange is left on the line
    client->query_code_aa();
    ASSERT_TRUE(gate.wait_inside());
    ASSERT_TRUE(arm.wait_idle(2s));
    client->stop();
    client->query_code_ac();
    ASSERT_TRUE(client->start());  // AC goes out on the new line
    gate.release();
    // Only the exchange of the new start reads the new line: its reply arrives whole.
    ASSERT_TRUE(listener->wait_for("code_ac_received"));
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.message.find("received invalid header"), std::string::npos) << record.message;
    }
    EXPECT_EQ(listener->count("code_aa_received"), 0U);
    EXPECT_TRUE(client->is_started());
}

TEST_F(lifecycle, a_reply_reported_across_a_restart_leaves_the_new_exchange_alone) {
    start();
    report_gate gate(*listener, "end_effector_state_received");
    client->send_end_effector_position({1.0F, 2.0F, 3.0F});
    ASSERT_TRUE(gate.wait_inside());
    arm.push(behaviour::silence());  // for the AC below
    client->stop();
    client->query_code_ac();
    ASSERT_TRUE(client->start());  // AC in flight, its deadline running
    client->query_code_aa();       // waits for the AC reply
    gate.release();
    // The old exchange ends without touching the new one: AC stays in flight and its deadline
    // stops the silent arm; AA is never written beside it.
    ASSERT_TRUE(listener->wait_for("deadline"));
    for (const auto& request : arm.requests()) {
        EXPECT_NE(request, (bytes{0xAA}));
    }
    EXPECT_EQ(listener->count("code_aa_received"), 0U);
}

// An expiry already on its way when another thread runs stop()+start() belongs to the old
// start: no log line, no stop of the new start and no deadline report, whether the new start
// is idle or has armed its own deadline.
TEST_F(lifecycle, an_expiry_overtaken_by_a_restart_leaves_the_new_start_alone) {
    for (const auto& c : test::RESTART_CASES) {
        SCOPED_TRACE(c.name);
        listener->clear();
        logs.clear();
        start();
        arm.push(behaviour::silence());
        test::deadline_entry_probe probe([&] {
            client->stop();
            EXPECT_TRUE(client->start());
            if (c.request_after_restart) {
                client->send_wakeup();  // answered: its deadline is cancelled by the reply
            }
        });
        client->send_wakeup();
        ASSERT_TRUE(probe.wait_expiry_over(io.context));
        EXPECT_TRUE(client->is_started());
        EXPECT_EQ(listener->count("deadline"), 0U);
        EXPECT_EQ(listener->count("stopped"), 1U);
        EXPECT_EQ(logs.count("Vantor3 port(" + port() + ") timeout(100) reached"), 0U);
        EXPECT_EQ(logs.count("Vantor client on serial port(" + port() + ") stopping"), 1U);
        if (c.request_after_restart) {
            EXPECT_TRUE(listener->wait_for("message_received"));
        }
        client->stop();
    }
}

TEST_F(lifecycle, requests_stops_and_starts_from_many_threads_leave_a_working_client) {
    start();
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            while (running) {
                client->send_end_effector_force({static_cast<float>(t), 0.0F, 0.0F});
                client->query_code_ac();
                client->set_timeout(100);
                std::this_thread::sleep_for(100us);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 30 && running; ++i) {
            client->stop();
            client->start();
            std::this_thread::sleep_for(2ms);
        }
    });
    std::this_thread::sleep_for(150ms);
    running = false;
    for (auto& t : threads) {
        t.join();
    }
    // Whatever state the storm left, the client starts again and its exchanges go on (replies
    // to aborted exchanges may still wait on the line and are read first).
    client->stop();
    ASSERT_TRUE(arm.wait_idle(2s));
    ASSERT_TRUE(client->start());
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (listener->count("code_ac_received") == 0 && std::chrono::steady_clock::now() < until) {
        client->query_code_ac();
        listener->wait_for("code_ac_received", 1, 20ms);
    }
    EXPECT_GE(listener->count("code_ac_received"), 1U);
    EXPECT_TRUE(client->is_started());
    client->stop();
    EXPECT_EQ(listener->count("started"), listener->count("stopped"));
}

}  // namespace
}  // namespace corvane::protocol::client_test
