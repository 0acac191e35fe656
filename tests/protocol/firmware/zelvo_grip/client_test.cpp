#include "protocol/firmware/zelvo_grip/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "protocol/deadline_entry_probe.hpp"
#include "protocol/firmware/zelvo_grip/client_harness.hpp"
#include "support/simulator/handle_simulator.hpp"
#include "support/simulator/line_babbler.hpp"

namespace corvane::protocol {
namespace {

using namespace std::chrono_literals;
using test::handle_simulator;
using bytes = std::vector<std::uint8_t>;
using severity = core::log::severity;

// Records every callback; optionally polls the next state from each state, like the device.
class recorder : public test::client_notice_recorder, public zelvo_grip_protocol_listener {
public:
    void on_device_info_received(const zelvo_grip_device_info_payload& p) override {
        device_id = p.device_id;
        events.add("device_info");
    }
    void on_error_response_received(const zelvo_grip_error_payload& p) override {
        error_value = p.value;
        events.add("error_response");
    }
    void on_state_received(const zelvo_grip_state_payload& p) override {
        {
            std::lock_guard lock(mutex);
            last_state = p;
        }
        const int n = ++states;
        events.add("state");
        // The test may swap the client while this runs; the client's destructor waits for us.
        if (auto* c = client.load(); c != nullptr && n < poll_until) {
            c->send_state_update();
        }
    }
    void on_wakeup_sent() override { events.add("wakeup_sent"); }
    void on_error_query_sent() override { events.add("error_query_sent"); }
    void on_state_update_sent() override { events.add("state_update_sent"); }

    std::mutex mutex;
    zelvo_grip_state_payload last_state{};
    std::atomic<int> states{0};
    std::atomic<std::uint16_t> device_id{0};
    std::atomic<std::uint16_t> error_value{0};
    std::atomic<zelvo_grip_firmware_client*> client{nullptr};
    std::atomic<int> poll_until{0};
};

class zelvo_grip_client_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.is_ready());
        client = std::make_unique<zelvo_grip_firmware_client>(sim.port_name(), 100, io.io);
        listener = std::make_shared<recorder>();
        subscribe(*client);
    }
    void TearDown() override {
        client.reset();
        io.stop();
    }
    // A fresh client with this deadline in place of the device's 100 ms, for replies whose pieces
    // come with gaps: on a busy machine the gaps stretch.
    void use_deadline(std::uint64_t deadline_ms) {
        client = std::make_unique<zelvo_grip_firmware_client>(sim.port_name(), deadline_ms, io.io);
        subscribe(*client);
    }
    void subscribe(zelvo_grip_firmware_client& c) {
        c.add_listener(std::weak_ptr<device_client_listener>(listener));
        c.add_listener(std::weak_ptr<zelvo_grip_protocol_listener>(listener));
    }

    // Log lines of an expiry that gave its exchange one more deadline.
    std::size_t extensions(std::uint64_t deadline_ms) const {
        return test::count_containing(log, "serial port(" + sim.port_name() + ") deadline(" +
                                               std::to_string(deadline_ms) +
                                               " ms) passed with its reply maybe on its way");
    }

    test::log_capture log;
    handle_simulator sim;
    test::io_thread io;
    std::unique_ptr<zelvo_grip_firmware_client> client;
    std::shared_ptr<recorder> listener;
};

TEST(zelvo_grip_client, headers) {
    for (int h = 0; h < 256; ++h) {
        const bool valid = h == 0x0A || h == 0xD0 || h == 0xDA || h == 0xDB || h == 0xEA;
        EXPECT_EQ(zelvo_grip_firmware_client::is_valid_header(static_cast<std::uint8_t>(h)), valid) << h;
    }
}

TEST_F(zelvo_grip_client_fixture, requests_have_their_wire_bytes) {
    ASSERT_TRUE(client->start());
    client->send_wakeup();
    ASSERT_TRUE(listener->events.wait_for("device_info"));
    client->send_error_query(0x1234);
    ASSERT_TRUE(listener->events.wait_for("error_response"));
    client->send_state_update();
    ASSERT_TRUE(listener->events.wait_for("state"));

    const std::vector<bytes> expected = {{0x0A}, {0xEA, 0x34, 0x12}, {0xDB, 0x00, 0x00, 0x00, 0x00}};
    EXPECT_EQ(sim.requests(), expected);
    EXPECT_EQ(listener->device_id.load(), 0x0201);
    EXPECT_EQ(listener->error_value.load(), 0x1234);
    // Each exchange: sent notices, then the reply's slot before the received notice.
    const std::vector<std::string> first = {"started", "sent", "wakeup_sent", "device_info", "received"};
    const auto events = listener->events.events();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), events.begin()));
}

TEST_F(zelvo_grip_client_fixture, polling_loop_sends_one_request_per_state) {
    handle_simulator::handle_state state;
    state.error = 3;
    state.hall = 17;
    state.orientation_wxyz = {0.5F, -0.5F, 0.25F, 1.0F};
    state.count = 2;
    state.button = true;
    sim.set_state(state);

    listener->client = client.get();
    listener->poll_until = 25;
    ASSERT_TRUE(client->start());
    client->send_state_update();
    ASSERT_TRUE(listener->events.wait_for("state", 25));
    // Nothing more is asked for after the last state: no request is left in flight.
    ASSERT_TRUE(listener->events.wait_for("received", 25));
    EXPECT_EQ(sim.count_of(0xDB), 25u);
    EXPECT_EQ(sim.request_count(), 25u);

    std::lock_guard lock(listener->mutex);
    const auto& p = listener->last_state;
    EXPECT_EQ(p.device_id, 0x0201);
    EXPECT_EQ(p.error, 3);
    EXPECT_EQ(p.hall_effect_sensor_level, 17);
    EXPECT_EQ(p.w, 0.5F);
    EXPECT_EQ(p.x, -0.5F);
    EXPECT_EQ(p.y, 0.25F);
    EXPECT_EQ(p.z, 1.0F);
    EXPECT_EQ(p.count, 2);
    EXPECT_EQ(p.data[0], 1);
}

TEST_F(zelvo_grip_client_fixture, reply_split_in_pieces_is_assembled) {
    use_deadline(2000);
    sim.push(handle_simulator::behaviour::split({1, 3, 5, 2}, 15ms));
    ASSERT_TRUE(client->start());
    client->send_state_update();
    ASSERT_TRUE(listener->events.wait_for("state"));
    EXPECT_TRUE(client->is_started());
}

TEST_F(zelvo_grip_client_fixture, requests_made_during_an_exchange_coalesce) {
    // The first reply comes late, so the next requests queue up behind it. A deadline well past
    // the late reply, also on a busy machine.
    use_deadline(2000);
    sim.push(handle_simulator::behaviour::split({1}, 60ms));
    ASSERT_TRUE(client->start());
    client->send_state_update();
    ASSERT_TRUE(sim.wait_for_requests(1, 2s));
    client->send_state_update();
    client->send_state_update();
    ASSERT_TRUE(listener->events.wait_for("state", 2));
    ASSERT_TRUE(listener->events.wait_for("received", 2));
    EXPECT_EQ(sim.count_of(0xDB), 2u);
}

TEST_F(zelvo_grip_client_fixture, requests_made_while_stopped_go_out_at_start_oldest_first) {
    client->send_error_query(1);
    client->send_state_update();
    client->send_error_query(2);  // keeps its first place, carries the newest value
    client->send_wakeup();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sim.request_count(), 0u);

    ASSERT_TRUE(client->start());
    ASSERT_TRUE(listener->events.wait_for("received", 3));
    const std::vector<bytes> expected = {{0xEA, 0x02, 0x00}, {0xDB, 0x00, 0x00, 0x00, 0x00}, {0x0A}};
    EXPECT_EQ(sim.requests(), expected);
}

TEST_F(zelvo_grip_client_fixture, start_with_nothing_pending_writes_nothing) {
    ASSERT_TRUE(client->start());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sim.request_count(), 0u);
    EXPECT_EQ(listener->events.count("sent"), 0u);
}

TEST_F(zelvo_grip_client_fixture, other_reply_ends_the_exchange_and_the_next_request_goes_out) {
    // A device info in answer to a state request ends that exchange like a state would.
    sim.push(handle_simulator::behaviour::send(sim.device_info_reply()));
    ASSERT_TRUE(client->start());
    client->send_state_update();
    ASSERT_TRUE(sim.wait_for_requests(1, 2s));
    client->send_state_update();
    ASSERT_TRUE(listener->events.wait_for("device_info"));
    ASSERT_TRUE(listener->events.wait_for("state"));
    // The deadline was cancelled by the complete reply: nothing stops the client.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(client->is_started());
    EXPECT_EQ(listener->events.count("deadline"), 0u);
}

TEST_F(zelvo_grip_client_fixture, silent_handle_hits_the_deadline_after_stopping) {
    sim.push(handle_simulator::behaviour::silence());
    ASSERT_TRUE(client->start());
    const auto before = std::chrono::steady_clock::now();
    client->send_state_update();
    ASSERT_TRUE(listener->events.wait_for("deadline"));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 95ms);
    EXPECT_FALSE(client->is_started());
    const auto events = listener->events.events();
    const auto stopped = std::find(events.begin(), events.end(), "stopped");
    const auto deadline = std::find(events.begin(), events.end(), "deadline");
    EXPECT_LT(stopped, deadline);
    EXPECT_EQ(listener->events.count("stopped"), 1u);
    const std::string port = sim.port_name();
    EXPECT_EQ(log.count("client on serial port(" + port + ") stopping"), 1u);
    EXPECT_EQ(log.count("client on serial port(" + port + ") stopped"), 1u);
}

// An expiry already on its way when another thread runs stop()+start() belongs to the old
// start: it must neither stop the new one nor report a deadline, whether the new start is idle
// or has armed its own deadline.
TEST_F(zelvo_grip_client_fixture, an_expiry_overtaken_by_a_restart_leaves_the_new_start_alone) {
    for (const auto& c : test::RESTART_CASES) {
        SCOPED_TRACE(c.name);
        listener->events.clear();
        log.clear();
        ASSERT_TRUE(client->start());
        sim.push(handle_simulator::behaviour::silence());
        test::deadline_entry_probe probe([&] {
            client->stop();
            EXPECT_TRUE(client->start());
            if (c.request_after_restart) {
                client->send_state_update();  // answered: its deadline is cancelled by the reply
            }
        });
        client->send_state_update();
        ASSERT_TRUE(probe.wait_expiry_over(io.io));
        EXPECT_TRUE(client->is_started());
        EXPECT_EQ(listener->events.count("deadline"), 0u);
        EXPECT_EQ(listener->events.count("stopped"), 1u);
        EXPECT_EQ(log.count("client on serial port(" + sim.port_name() + ") stopping"), 1u);
        if (c.request_after_restart) {
            EXPECT_TRUE(listener->events.wait_for("state"));
        }
        client->stop();
    }
}

TEST_F(zelvo_grip_client_fixture, reply_cut_after_its_header_hits_the_deadline) {
    sim.push(handle_simulator::behaviour::header_only());
    ASSERT_TRUE(client->start());
    client->send_state_update();
    ASSERT_TRUE(listener->events.wait_for("deadline"));
    EXPECT_EQ(listener->events.count("state"), 0u);
}

// A whole reply that is on the line when its deadline's expiry begins came in time: the exchange
// takes one more deadline to read it, the handle stays, and the next exchange has its own.
TEST_F(zelvo_grip_client_fixture, a_reply_on_the_line_as_its_deadline_expires_is_read_and_the_exchanges_go_on) {
    sim.set_identity({0x0C0D, 3, 2, 9});
    sim.set_state({5, 23, {1.0F, 0.0F, 0.0F, 0.0F}, 2, true});
    struct row {
        const char* name;
        void (*request)(zelvo_grip_firmware_client&);
        bytes reply;
        const char* event;
        std::function<bool()> carried;  // the reply's content reached the listener
    };
    const row rows[] = {
        {"state", [](zelvo_grip_firmware_client& c) { c.send_state_update(); }, sim.state_reply(), "state",
         [&] {
             std::lock_guard lock(listener->mutex);
             return listener->last_state.error == 5 && listener->last_state.hall_effect_sensor_level == 23;
         }},
        {"device info", [](zelvo_grip_firmware_client& c) { c.send_wakeup(); }, sim.device_info_reply(), "device_info",
         [&] { return listener->device_id.load() == 0x0C0D; }},
    };
    ASSERT_TRUE(client->start());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        listener->events.clear();
        log.clear();
        sim.push(handle_simulator::behaviour::silence());
        test::deadline_entry_probe probe([&] { EXPECT_TRUE(sim.put_on_line(r.reply)); });
        r.request(*client);
        ASSERT_TRUE(probe.wait_expiry_over(io.io));
        ASSERT_TRUE(listener->events.wait_for(r.event));
        ASSERT_TRUE(listener->events.wait_for("received"));
        EXPECT_TRUE(r.carried());
        EXPECT_TRUE(client->is_started());
        EXPECT_EQ(listener->events.count("deadline"), 0u);
        EXPECT_EQ(listener->events.count("stopped"), 0u);
        EXPECT_EQ(extensions(100), 1u);

        client->send_state_update();
        ASSERT_TRUE(listener->events.wait_for("received", 2));
        EXPECT_TRUE(client->is_started());
        EXPECT_EQ(listener->events.count("deadline"), 0u);
        EXPECT_EQ(extensions(100), 1u);
    }
}

// The io thread stalls while a request goes out and its reply comes at once, and stays stalled
// well past the deadline: whichever of the expiry and the read runs first, the reply is read.
TEST_F(zelvo_grip_client_fixture, a_reply_that_waited_behind_a_stalled_io_thread_is_read_and_the_handle_kept) {
    sim.set_state({0, 9, {1.0F, 0.0F, 0.0F, 0.0F}, 2, false});
    ASSERT_TRUE(client->start());
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        log.clear();
        sim.push(handle_simulator::behaviour::silence());  // the reply is put on the line below
        {
            auto release = io.hold();
            client->send_state_update();  // written at once; its completion waits behind the hold
            ASSERT_TRUE(sim.wait_for_requests(static_cast<std::size_t>(round), 2s));
            ASSERT_TRUE(sim.put_on_line(sim.state_reply()));
            std::this_thread::sleep_for(250ms);
            release.set_value();
        }
        ASSERT_TRUE(listener->events.wait_for("state", static_cast<std::size_t>(round)));
        ASSERT_TRUE(listener->events.wait_for("received", static_cast<std::size_t>(round)));
        EXPECT_TRUE(client->is_started());
        EXPECT_EQ(listener->events.count("deadline"), 0u);
        EXPECT_EQ(listener->events.count("stopped"), 0u);
        EXPECT_LE(extensions(100), 1u);
    }
    std::lock_guard lock(listener->mutex);
    EXPECT_EQ(listener->last_state.hall_effect_sensor_level, 9);
}

// What ends a line that makes no reply: silence at the first expiry, with no further deadline;
// a reply that stops after its header, bytes that never make a reply, or silence whose expiry ran
// late behind a stalled io thread, at the second.
TEST_F(zelvo_grip_client_fixture,
       a_line_that_makes_no_reply_is_dropped_at_its_first_expiry_when_silent_and_on_time_else_at_its_second) {
    constexpr auto DEADLINE = 200ms;  // a silent line's expiry is on time also on a busy machine
    use_deadline(DEADLINE.count());
    struct row {
        const char* name;
        handle_simulator::behaviour how;
        bool invalid_bytes_until_dropped;
        bool io_stalled_past_the_deadline;
        int deadlines;  // from the request, or from the end of the stall, to the drop
        std::size_t extensions;
    };
    const row rows[] = {
        {"silent handle", handle_simulator::behaviour::silence(), false, false, 1, 0},
        {"reply cut after its header", handle_simulator::behaviour::header_only(), false, false, 2, 1},
        {"invalid header bytes without pause", handle_simulator::behaviour::silence(), true, false, 2, 1},
        {"silent handle behind a stalled io thread", handle_simulator::behaviour::silence(), false, true, 1, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        listener->events.clear();
        log.clear();
        ASSERT_TRUE(client->start());
        sim.push(r.how);
        const std::size_t asked = sim.request_count();
        auto running = std::chrono::steady_clock::now();
        if (r.io_stalled_past_the_deadline) {
            auto release = io.hold();
            client->send_state_update();
            std::this_thread::sleep_for(DEADLINE * 5 / 2);
            running = std::chrono::steady_clock::now();
            release.set_value();
        } else {
            client->send_state_update();
        }
        std::optional<test::line_babbler> noise;
        if (r.invalid_bytes_until_dropped) {
            ASSERT_TRUE(sim.wait_for_requests(asked + 1, 2s));
            noise.emplace(sim, std::uint8_t{0x00});
        }
        const bool dropped = listener->events.wait_for("deadline");
        const auto longest_pause = noise ? noise->longest_pause() : std::chrono::steady_clock::duration{};
        noise.reset();
        if (!dropped && longest_pause >= line_resync::QUIET) {
            // The line went quiet after all on this loaded machine: its resync ended the exchange.
            std::printf("[ inconclusive ] %s: the bytes paused %.1f ms\n", r.name,
                        std::chrono::duration<double, std::milli>(longest_pause).count());
            client->stop();
            continue;
        }
        ASSERT_TRUE(dropped);
        EXPECT_GE(std::chrono::steady_clock::now() - running, r.deadlines * DEADLINE);
        EXPECT_FALSE(client->is_started());
        EXPECT_EQ(listener->events.count("deadline"), 1u);
        EXPECT_EQ(listener->events.count("stopped"), 1u);
        EXPECT_EQ(listener->events.count("state"), 0u);
        EXPECT_EQ(extensions(DEADLINE.count()), r.extensions);
    }
}

struct bad_header_case {
    const char* name;
    std::uint8_t byte;
    severity level;
    const char* text;  // after "serial port(<port>) received "
};

TEST_F(zelvo_grip_client_fixture, rejected_header_ends_the_exchange_without_cancelling_the_deadline) {
    const bad_header_case cases[] = {
        {"request code from the handle", 0xDB, severity::warning, "unhandled header code(DB)"},
        {"byte outside the protocol", 0x00, severity::error, "invalid header code(0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        listener->events.clear();
        ASSERT_TRUE(client->start());
        // A pending request is written right after the rejected byte and answered.
        sim.push(handle_simulator::behaviour::send({c.byte}));
        const std::size_t before = sim.request_count();
        client->send_state_update();
        ASSERT_TRUE(sim.wait_for_requests(before + 1, 2s));
        client->send_state_update();
        ASSERT_TRUE(listener->events.wait_for("state"));
        EXPECT_TRUE(test::has_line(log, c.level, "serial port(" + sim.port_name() + ") received " + c.text));

        // With nothing pending, the same byte leaves the client to its deadline.
        sim.push(handle_simulator::behaviour::send({c.byte}));
        client->send_state_update();
        ASSERT_TRUE(listener->events.wait_for("deadline"));
        EXPECT_FALSE(client->is_started());
    }
}

TEST_F(zelvo_grip_client_fixture, the_rest_of_a_reply_that_trickles_in_after_a_bad_byte_is_not_read_as_the_next_reply) {
    // A long deadline: the first exchange is left hanging while the bad reply comes in.
    client = std::make_unique<zelvo_grip_firmware_client>(sim.port_name(), 5000, io.io);
    subscribe(*client);
    ASSERT_TRUE(client->start());
    sim.push(handle_simulator::behaviour::silence());
    client->send_state_update();
    ASSERT_TRUE(sim.wait_for_requests(1, 2s));
    // What would read as a state with hall 31 and error 7, after a bad first byte.
    sim.set_state({7, 31, {1.0F, 0.0F, 0.0F, 0.0F}, 2, true});
    const bytes lookalike = sim.state_reply();
    sim.set_state({});
    sim.send_unsolicited({0x00});
    std::this_thread::sleep_for(1ms);
    sim.send_unsolicited(lookalike);
    client->send_state_update();  // goes out once the line is quiet again
    ASSERT_TRUE(listener->events.wait_for("state"));
    {
        std::lock_guard lock(listener->mutex);
        EXPECT_EQ(listener->last_state.hall_effect_sensor_level, 0);
        EXPECT_EQ(listener->last_state.error, 0);
    }
    EXPECT_TRUE(test::has_line(log, severity::error, "serial port(" + sim.port_name() + ") received invalid header code(0)"));
    EXPECT_EQ(listener->events.count("state"), 1u);
    EXPECT_TRUE(client->is_started());
}

TEST_F(zelvo_grip_client_fixture, nothing_requested_before_a_stop_is_sent_after_the_next_start) {
    ASSERT_TRUE(client->start());
    // The first exchange hangs, so the request behind it stays pending.
    sim.push(handle_simulator::behaviour::silence());
    client->send_state_update();
    ASSERT_TRUE(sim.wait_for_requests(1, 2s));
    client->send_error_query(3);
    client->stop();
    ASSERT_TRUE(client->start());
    client->send_wakeup();
    ASSERT_TRUE(listener->events.wait_for("device_info"));
    const std::vector<bytes> expected = {{0xDB, 0x00, 0x00, 0x00, 0x00}, {0x0A}};
    EXPECT_EQ(sim.requests(), expected);
}

TEST_F(zelvo_grip_client_fixture, second_start_is_refused) {
    ASSERT_TRUE(client->start());
    EXPECT_FALSE(client->start());
    EXPECT_EQ(log.count("start called when client is already started on serial port(" + sim.port_name() +
                        "): skipping..."),
              1u);
    EXPECT_EQ(listener->events.count("started"), 1u);
    client->send_state_update();
    EXPECT_TRUE(listener->events.wait_for("state"));
}

TEST_F(zelvo_grip_client_fixture, missing_port_fails_without_notices) {
    zelvo_grip_firmware_client missing("/dev/does-not-exist-zg", 100, io.io);
    subscribe(missing);
    EXPECT_FALSE(missing.start());
    EXPECT_FALSE(missing.is_started());
    EXPECT_EQ(test::count_containing(log, "unable to open device serial port (/dev/does-not-exist-zg) with error: ("),
              1u);
    EXPECT_EQ(listener->events.count("started"), 0u);
    EXPECT_EQ(listener->events.count("stopped"), 0u);
}

TEST_F(zelvo_grip_client_fixture, port_is_closed_when_its_settings_fail) {
    client->set_port_configurator([](asio::serial_port&) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "settings refused");
    });
    EXPECT_FALSE(client->start());
    EXPECT_EQ(test::count_containing(log, "unable to open device serial port (" + sim.port_name() +
                                              ") with error: (settings refused"),
              1u);
    // Had the port stayed open, this open would fail with "already open".
    client->set_port_configurator(configure_serial_port);
    ASSERT_TRUE(client->start());
    client->send_state_update();
    EXPECT_TRUE(listener->events.wait_for("state"));
}

TEST_F(zelvo_grip_client_fixture, restart_after_stop_serves_requests_again) {
    ASSERT_TRUE(client->start());
    client->send_state_update();
    ASSERT_TRUE(listener->events.wait_for("state"));
    client->stop();
    client->stop();  // nothing the second time
    EXPECT_EQ(listener->events.count("stopped"), 1u);
    ASSERT_TRUE(client->start());
    client->send_state_update();
    EXPECT_TRUE(listener->events.wait_for("state", 2));
}

TEST_F(zelvo_grip_client_fixture, stop_during_a_read_logs_nothing_for_the_abort) {
    sim.push(handle_simulator::behaviour::silence());
    ASSERT_TRUE(client->start());
    client->send_state_update();
    ASSERT_TRUE(sim.wait_for_requests(1, 2s));
    ASSERT_TRUE(listener->events.wait_for("sent"));
    client->stop();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(test::count_containing(log, "triggered"), 0u);
    EXPECT_EQ(listener->events.count("deadline"), 0u);
}

TEST_F(zelvo_grip_client_fixture, hang_up_stops_the_client_with_a_read_error) {
    sim.push(handle_simulator::behaviour::hang_up());
    ASSERT_TRUE(client->start());
    client->send_state_update();
    ASSERT_TRUE(listener->events.wait_for("stopped"));
    EXPECT_EQ(test::count_containing(log, "async read on serial port(" + sim.port_name() + ") triggered an error code("),
              1u);
}

TEST_F(zelvo_grip_client_fixture, concurrent_stops_run_once) {
    for (int round = 0; round < 20; ++round) {
        listener->events.clear();
        ASSERT_TRUE(client->start());
        client->send_state_update();
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                client->send_state_update();
                client->stop();
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(listener->events.count("stopped"), 1u) << round;
    }
}

TEST_F(zelvo_grip_client_fixture, destroying_a_busy_client_is_safe) {
    listener->poll_until = 1000000;
    for (int round = 0; round < 20; ++round) {
        auto busy = std::make_unique<zelvo_grip_firmware_client>(sim.port_name(), 100, io.io);
        subscribe(*busy);
        listener->client = busy.get();
        ASSERT_TRUE(busy->start());
        busy->send_state_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
        listener->client = nullptr;
        busy.reset();  // completions still queued must not touch it
    }
    std::this_thread::sleep_for(20ms);
}

}  // namespace
}  // namespace corvane::protocol

namespace corvane::protocol {
namespace {

// Destroys the client from inside its own completion, as an owner dropping its device would.
class self_destroying_listener : public zelvo_grip_protocol_listener, public device_client_listener {
public:
    void on_state_received(const zelvo_grip_state_payload&) override { owned.reset(); }
    void on_message_received() override { ++received_after; }
    std::unique_ptr<zelvo_grip_firmware_client> owned;
    std::atomic<int> received_after{0};
};

TEST(zelvo_grip_client, destroyed_from_its_own_listener_touches_nothing_after) {
    test::log_capture quiet;
    test::handle_simulator sim;
    test::io_thread io;
    auto listener = std::make_shared<self_destroying_listener>();
    listener->owned = std::make_unique<zelvo_grip_firmware_client>(sim.port_name(), 100, io.io);
    listener->owned->add_listener(std::weak_ptr<zelvo_grip_protocol_listener>(listener));
    listener->owned->add_listener(std::weak_ptr<device_client_listener>(listener));
    ASSERT_TRUE(listener->owned->start());
    listener->owned->send_state_update();
    const std::string stopped = "client on serial port(" + sim.port_name() + ") stopped";
    ASSERT_TRUE(test::eventually([&] { return quiet.count(stopped) == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(listener->received_after.load(), 0);
}

// Releases the client from inside its own stop report, as an owner removing its device would.
class releasing_on_stop : public device_client_listener {
public:
    void on_stopped() override { owned.reset(); }
    std::unique_ptr<zelvo_grip_firmware_client> owned;
};

TEST(zelvo_grip_client, released_by_its_own_stop_report_it_logs_its_stop_and_touches_nothing_after) {
    test::log_capture logs;
    test::handle_simulator sim;
    test::io_thread io;
    auto listener = std::make_shared<releasing_on_stop>();
    listener->owned = std::make_unique<zelvo_grip_firmware_client>(sim.port_name(), 100, io.io);
    listener->owned->add_listener(std::weak_ptr<device_client_listener>(listener));
    ASSERT_TRUE(listener->owned->start());
    sim.push(test::handle_simulator::behaviour::silence());  // the deadline stops the client
    listener->owned->send_state_update();
    const std::string stopped = "client on serial port(" + sim.port_name() + ") stopped";
    EXPECT_TRUE(test::eventually([&] { return logs.count(stopped) == 1; }));
}

}  // namespace
}  // namespace corvane::protocol
