// The devices manager with real devices on the firmware simulators: creation, start, readiness
// edges with their events and log lines, removals (deadline, port gone, failed start),
// networking off and on with the arms let go holding, snapshots (also while update changes the
// lists), finders and workspaces.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <cstdio>
#include <future>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/vantor3/vantor3.hpp"
#include "service/events/event_bus.hpp"
#include "service/events/event_types.hpp"
#include "service/manager/devices_manager.hpp"
#include "support/device_fixture.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/simulator/arm_motion.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;
using behaviour = test::arm_simulator::behaviour;
using devices::test_support::eventually;
using devices::test_support::manual_clock;

// Device events as "connected <family> <id>" / "disconnected <family> <id>", in order.
class event_log {
public:
    // Subscribes in the constructor. As a fixture member declared before devices, it exists before
    // any device can publish. Each handler unwraps the std::any to its event type and records the
    // family as an int together with the id.
    event_log()
        : _connected(events::event_bus::instance().subscribe<events::event<events::device_connected_event_data>>(
              [this](const std::any& e) {
                  const auto& ev = std::any_cast<const events::event<events::device_connected_event_data>&>(e);
                  add("connected " + std::to_string(static_cast<int>(ev.data.device_family)) + " " + ev.data.device_id);
              })),
          _disconnected(
              events::event_bus::instance().subscribe<events::event<events::device_disconnected_event_data>>(
                  [this](const std::any& e) {
                      const auto& ev = std::any_cast<const events::event<events::device_disconnected_event_data>&>(e);
                      add("disconnected " + std::to_string(static_cast<int>(ev.data.device_family)) + " " +
                          ev.data.device_id);
                  })) {}

    // What arrived once `expected` events have (the main loop may deliver them on its thread).
    std::vector<std::string> take(std::size_t expected = 0) {
        (void)eventually([&] {
            // drain delivers events queued on the bus, so handlers run before the count is read.
            // Events delivered on the main loop thread may still arrive concurrently, hence the
            // lock.
            events::event_bus::instance().drain();
            std::lock_guard lock(_mutex);
            return _events.size() >= expected;
        });
        std::lock_guard lock(_mutex);
        // Returns what has arrived and empties the list, so each take sees only events since the
        // previous one. With expected at 0 the first check passes, so it returns after a single
        // drain.
        return std::exchange(_events, {});
    }

private:
    // Called from subscription handlers, possibly on another thread than take.
    void add(std::string e) {
        std::lock_guard lock(_mutex);
        _events.push_back(std::move(e));
    }
    std::mutex _mutex;
    std::vector<std::string> _events;
    // The subscriptions are declared after _mutex and _events and so are destroyed first: no
    // handler can run into an already destroyed vector.
    events::subscription _connected;
    events::subscription _disconnected;
};

class manager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(arm.is_ready());
        arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
        // The arm's timing reads the manual clock, so its ready wait ends only when a test
        // advances that clock. The take that follows discards events left over from before the
        // test.
        devices.set_vantor3_timing({[this] { return clock.now(); }, 3'600'000});
        (void)events.take();
    }

    // Availability is the only thing that changes between calls, and the kind is always vantor3.
    vantor3_port_map arm_port(bool available) {
        return {{arm.port_name(), {available, devices::vantor3_kind::vantor3}}};
    }
    // Passes no wired or wireless grip ports, so this update touches arms only.
    void update_arm(bool available) { devices.update(arm_port(available), {}, {}); }

    // vantor3_devices(false) lists every arm, ready or not; passing true counts only ready ones,
    // as the snapshot test shows. Fixture tests hold at most one arm, so front is that arm, or
    // null when there is none.
    std::shared_ptr<devices::vantor3> the_arm() {
        const auto all = devices.vantor3_devices(false);
        return all.empty() ? nullptr : all.front();
    }

    // The arm's ready sequence, driven by hand: the wake-up was sent at start.
    void make_ready(const std::shared_ptr<devices::vantor3>& device) {
        ASSERT_TRUE(device);
        // device_info_received means the reply to the wake-up has arrived.
        ASSERT_TRUE(eventually([&] { return device->get_state(false).device_info_received; }));
        // Advancing the manual clock by 5 s carries the arm past its ready wait without sleeping
        // in real time.
        clock.advance(5000ms);
        std::promise<void> done;
        // on_repeat runs on the io thread rather than the test thread, and the promise blocks the
        // test until it has run.
        asio::post(io.io(), [&] {
            device->on_repeat();
            done.set_value();
        });
        done.get_future().wait();
        ASSERT_TRUE(eventually([&] { return device->is_ready(); }));
    }

    // The text must contain "{}". Otherwise find returns npos and replace throws
    // std::out_of_range.
    std::string line(const char* text) const {
        std::string out = text;
        const auto at = out.find("{}");
        return out.replace(at, 2, arm.port_name());
    }

    // Declared first so the log capture outlives the device manager, which is declared last and
    // destroyed first, before the clock and io thread it uses.
    test::log_capture logs;
    event_log events;
    test::arm_simulator arm;
    test::io_thread io;
    manual_clock clock;
    devices_manager devices{config::devices_config{}, io.io()};
};

TEST_F(manager, an_arm_is_created_started_announced_once_ready_and_recreated_after_a_deadline) {
    update_arm(true);
    EXPECT_EQ(logs.count(line("Creating Vantor controller on port({})")), 1U);
    EXPECT_EQ(logs.count(line("starting newly available vantor3 on port({})")), 1U);
    auto first = the_arm();
    ASSERT_TRUE(first && first->is_started());
    // The arm is started but not yet ready, so no connected event has been published.
    EXPECT_TRUE(events.take().empty());

    make_ready(first);
    // Readiness is announced by the next update, not at the moment the arm becomes ready.
    update_arm(true);
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"connected 1 1234"}));
    EXPECT_EQ(logs.count(line("vantor3 on port({}) is now ready")), 1U);
    const auto messages = logs.messages();
    // rfind with position 0 only matches at the start, so this is a prefix test on the logged
    // config.
    const auto config_line = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("vantor3 has current config({\n   \"id\": \"1234\",\n   \"port_name\": ", 0) == 0;
    });
    EXPECT_NE(config_line, messages.end());
    // A further update with the arm still ready publishes nothing: connected goes out once, on the
    // edge.
    update_arm(true);
    EXPECT_TRUE(events.take().empty());

    // The arm's client misses its deadline: removed once, with one event, then a fresh arm.
    arm.push(behaviour::silence());
    // This call makes the client send a request the silent simulator never answers, so the arm
    // misses its deadline and stops.
    first->set_cursor_position(0.0F, 0.0F, 0.0F);
    ASSERT_TRUE(eventually([&] { return !first->is_started(); }));
    // Cleared so the counts below cover only the removal and the recreation.
    logs.clear();
    // The arm reports its stop just after it stops: the update after that report replaces it.
    ASSERT_TRUE(eventually([&] {
        update_arm(true);
        return the_arm() != first;
    }));
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"disconnected 1 1234"}));
    EXPECT_EQ(logs.count(line("Devices on port({}) cleared.")), 1U);
    EXPECT_EQ(logs.count(line("Creating Vantor controller on port({})")), 1U);
    auto second = the_arm();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(devices.vantor3_devices(false).size(), 1U);
    devices.remove_by_port(arm.port_name());
    EXPECT_TRUE(events.take().empty());  // never ready: nothing to announce
}

TEST_F(manager, a_port_gone_stops_the_arm_with_its_disconnected_event_and_the_next_update_removes_it) {
    update_arm(true);
    make_ready(the_arm());
    update_arm(true);
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"connected 1 1234"}));
    auto device = the_arm();
    // With the port reported unavailable, this update stops the arm and publishes disconnected but
    // keeps it in the list.
    update_arm(false);
    EXPECT_EQ(logs.count(line("stopping unavailable vantor3 on port({})")), 1U);
    EXPECT_FALSE(device->is_started());
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"disconnected 1 1234"}));
    // The following update removes the stopped arm and logs the clear. A third update finds
    // nothing to clear.
    update_arm(false);
    EXPECT_TRUE(devices.vantor3_devices(false).empty());
    EXPECT_EQ(logs.count(line("Devices on port({}) cleared.")), 1U);
    update_arm(false);
    EXPECT_EQ(logs.count(line("Devices on port({}) cleared.")), 1U);
    EXPECT_TRUE(events.take().empty());
}

TEST_F(manager, a_hung_up_line_removes_the_arm_with_its_event_and_reports_the_port_once) {
    std::vector<std::string> stopped_ports;
    // Records each port the manager reports as stopped.
    devices.set_port_stopped_handler([&](const std::string& port) { stopped_ports.push_back(port); });
    update_arm(true);
    auto device = the_arm();
    make_ready(device);
    update_arm(true);
    device->set_cursor_position(0.01F, 0.02F, 0.03F);
    // One completed round trip shows the arm talking before the line drops.
    ASSERT_TRUE(eventually([&] { return device->get_state(false).cursor_position == core::vec3(0.01F, 0.02F, 0.03F); }));
    // The simulator hangs up on its next request, which the following call sends.
    arm.push(behaviour::hang_up());
    device->set_cursor_position(0.0F, 0.0F, 0.0F);
    ASSERT_TRUE(eventually([&] { return !device->is_started(); }));
    // The arm reports its stop just after it stops: the update after that report removes it.
    ASSERT_TRUE(eventually([&] {
        update_arm(false);
        return devices.vantor3_devices(false).empty();
    }));
    auto seen = events.take(2);
    std::sort(seen.begin(), seen.end());  // two deliveries may run on two threads
    EXPECT_EQ(seen, (std::vector<std::string>{"connected 1 1234", "disconnected 1 1234"}));
    EXPECT_TRUE(devices.vantor3_devices(false).empty());
    // The stopped port was reported exactly once.
    EXPECT_EQ(stopped_ports, (std::vector<std::string>{arm.port_name()}));
}

TEST_F(manager, a_device_that_fails_to_start_is_removed_at_once_without_an_event) {
    // No device answers on this port, so the arm is created, fails to start, and is cleared within
    // the same update. It never became ready, so no event is published.
    devices.update({{"/dev/no-such-arm", {true, devices::vantor3_kind::vantor3x}}}, {}, {});
    EXPECT_TRUE(devices.vantor3_devices(false).empty());
    EXPECT_EQ(logs.count("Vantor3 device failed to start on port(/dev/no-such-arm)"), 1U);
    EXPECT_EQ(logs.count("Devices on port(/dev/no-such-arm) cleared."), 1U);
    EXPECT_TRUE(events.take().empty());
}

TEST_F(manager, networking_off_and_on_alternates_connected_and_disconnected) {
    update_arm(true);
    make_ready(the_arm());
    update_arm(true);
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"connected 1 1234"}));
    // Turning networking off stops the ready arm and publishes disconnected at once, without
    // waiting for an update.
    devices.set_enabled(false);
    EXPECT_FALSE(the_arm()->is_started());
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"disconnected 1 1234"}));
    devices.set_enabled(true);
    update_arm(true);  // removes the stopped arm and creates a fresh one
    EXPECT_TRUE(events.take().empty());
    make_ready(the_arm());
    update_arm(true);
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"connected 1 1234"}));
    // Off and straight back on with no take between them. The disconnected from the off is still
    // waiting in the log, and the update adds no connected because its fresh arm is not yet ready.
    devices.set_enabled(false);
    devices.set_enabled(true);
    update_arm(true);
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"disconnected 1 1234"}));
}

TEST_F(manager, networking_off_announces_an_arm_whose_line_dropped_before_its_removal) {
    update_arm(true);
    auto device = the_arm();
    make_ready(device);
    update_arm(true);
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"connected 1 1234"}));
    arm.push(behaviour::hang_up());
    device->set_cursor_position(0.0F, 0.0F, 0.0F);
    ASSERT_TRUE(eventually([&] { return !device->is_started(); }));
    // No update runs while networking is off: the switch itself announces the arm gone.
    devices.set_enabled(false);
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"disconnected 1 1234"}));
    devices.set_enabled(true);
    update_arm(true);
    // No second disconnected: the arm was announced gone only once.
    EXPECT_TRUE(events.take().empty());
}

TEST_F(manager, a_wired_handle_is_announced_with_its_decimal_id) {
    test::handle_simulator handle;
    ASSERT_TRUE(handle.is_ready());
    const port_availability ports = {{handle.port_name(), true}};
    devices.update({}, ports, {});
    ASSERT_EQ(devices.zelvo_grips(false).size(), 1U);
    ASSERT_TRUE(eventually([&] { return devices.zelvo_grips(false).front()->is_ready(); }));
    // The second update announces the ready handle with family 2 and its id in decimal.
    devices.update({}, ports, {});
    EXPECT_EQ(events.take(1), (std::vector<std::string>{"connected 2 513"}));
    // Passing true lists only ready grips.
    EXPECT_EQ(devices.zelvo_grip_ids(true), (std::vector<std::string>{"513"}));
    EXPECT_TRUE(devices.has_zelvo_grip("513"));
    EXPECT_EQ(devices.device_family_of("513"), 2);
    const auto snap = devices.snapshot(false);
    ASSERT_EQ(snap.zelvo_grip.count("513"), 1U);
    EXPECT_EQ(snap.zelvo_grip.at("513").port_name, handle.port_name());
}

TEST_F(manager, the_snapshot_holds_ready_arms_once_per_id_first_one_wins_and_spoofed_on_request) {
    test::arm_simulator twin;  // the same id as `arm`
    twin.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    // A second arm with a different id, which reads back as "00AB".
    test::arm_simulator other(test::arm_simulator::identity{0x00AB, 4, 7, 2, {}, {}, {}});
    other.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    test::arm_simulator silent;
    // Silent to every request: a stray request on its line (another test process reopening a
    // pseudo-terminal name it had before) takes no answer away from this one.
    for (int i = 0; i < 16; ++i) {
        silent.push(behaviour::silence());
    }
    vantor3_port_map ports = {{arm.port_name(), {true, devices::vantor3_kind::vantor3}},
                              {twin.port_name(), {true, devices::vantor3_kind::vantor3}},
                              {other.port_name(), {true, devices::vantor3_kind::vantor3}},
                              {silent.port_name(), {true, devices::vantor3_kind::vantor3}}};
    // Creates four arms: two share id 1234, and one never answers.
    devices.update(ports, {}, {});
    const auto all = devices.vantor3_devices(false);
    ASSERT_EQ(all.size(), 4U);
    // The silent arm never answers, so it is not waited for.
    for (const auto& device : all) {
        if (device->port() != silent.port_name()) {
            ASSERT_TRUE(eventually([&] { return device->get_state(false).device_info_received; }));
        }
    }
    // One clock advance and one on_repeat per arm end the ready wait of the three arms that
    // answered.
    clock.advance(5000ms);
    for (const auto& device : all) {
        std::promise<void> done;
        asio::post(io.io(), [&] {
            device->on_repeat();
            done.set_value();
        });
        done.get_future().wait();
    }
    // Three ready arms: arm, twin and other. The silent one never becomes ready.
    ASSERT_TRUE(eventually([&] { return devices.vantor3_devices(true).size() == 3; }));

    auto snap = devices.snapshot(false);
    // Two entries from three ready arms: the arms sharing id 1234 share one entry.
    ASSERT_EQ(snap.vantor3.size(), 2U);
    EXPECT_EQ(snap.vantor3.begin()->first, "00AB");  // ascending ids
    // Of the two ready arms with id 1234, the one whose port name sorts first is kept, both in the
    // snapshot and by find_vantor3.
    const std::string first_port = std::min(arm.port_name(), twin.port_name());
    EXPECT_EQ(snap.vantor3.at("1234").port_name, first_port);
    std::shared_ptr<devices::vantor3> found;
    ASSERT_TRUE(devices.find_vantor3("1234", found));
    EXPECT_EQ(found->port(), first_port);
    // A failed lookup also resets found to null.
    EXPECT_FALSE(devices.find_vantor3("FFFF", found));
    EXPECT_FALSE(found);
    auto ids = devices.vantor3_ids(false);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ""), 1);  // the silent arm: no id yet, not ready
    EXPECT_EQ(devices.vantor3_ids(true).size(), 3U);
    // Family 1 for an arm, and 0 for an id the manager does not know.
    EXPECT_EQ(devices.device_family_of("00AB"), 1);
    EXPECT_EQ(devices.device_family_of("nobody"), 0);

    // Spoofed: the frozen state only for who asks for it.
    ASSERT_TRUE(devices.find_vantor3("00AB", found));
    // snapshot(true) keeps reporting the state from when spoofing began, while snapshot(false) and
    // get_state follow the live position.
    found->set_spoofing(true);
    found->set_cursor_position(0.25F, 0.0F, 0.0F);
    ASSERT_TRUE(eventually([&] { return found->get_state(false).cursor_position.x == 0.25F; }));
    EXPECT_EQ(devices.snapshot(true).vantor3.at("00AB").cursor_position.x, 0.0F);
    EXPECT_EQ(devices.snapshot(false).vantor3.at("00AB").cursor_position.x, 0.25F);

    // Removes every arm with this id, the twin included: four arms become two, under one log line.
    devices.remove_by_id("1234");
    EXPECT_EQ(logs.count("Devices with id (1234) cleared."), 1U);
    EXPECT_EQ(devices.vantor3_devices(false).size(), 2U);
}

// The cursor forces the arm read from `from` on, once its line has been quiet for 100 ms.
std::vector<std::array<float, 3>> forces_read(const test::arm_simulator& arm, std::size_t from = 0) {
    // Waits up to 100 ms for each further request and stops once none comes, so the line has gone
    // quiet. from is a request count, so only cursor-force requests after it are read.
    for (std::size_t count = arm.request_count(); arm.wait_for_requests(count + 1, 100ms);) {
        count = arm.request_count();
    }
    std::vector<std::array<float, 3>> out;
    for (const auto& m : test::arm_motions(arm, test::ARM_CURSOR_FORCE, from)) {
        out.push_back(m.values);
    }
    return out;
}

// Built with the same wording as the manager's warning for an arm released before its zero-force
// hold was written.
std::string let_go_warning(const std::string& id, const std::string& port) {
    return "vantor3 (" + id + ") on port(" + port + ") let go before its hold was written";
}

TEST_F(manager, networking_off_writes_each_arms_zero_force_before_its_port_closes_and_takes_no_force_after_it) {
    update_arm(true);
    auto device = the_arm();
    make_ready(device);
    // A client keeps pushing a force while the switch goes off.
    std::atomic<bool> pushing{true};
    // Keeps sending nonzero forces every millisecond until after the switch has gone off.
    std::thread client([&] {
        while (pushing) {
            device->set_cursor_force(0.5F, 0.0F, 0.0F);
            std::this_thread::sleep_for(1ms);
        }
    });
    // At least one force has reached the arm, so the switch goes off in the middle of the stream.
    ASSERT_TRUE(eventually([&] { return !test::arm_motions(arm, test::ARM_CURSOR_FORCE).empty(); }));
    devices.set_enabled(false);
    EXPECT_FALSE(device->is_started());
    pushing = false;
    client.join();
    const auto forces = forces_read(arm);
    ASSERT_FALSE(forces.empty());
    // The last force written is zero, although the client was still sending 0.5 when the switch
    // went off.
    EXPECT_EQ(forces.back(), (std::array<float, 3>{0.0F, 0.0F, 0.0F})) << "the arm was left with a force";
    // No warning: the hold was written before the port closed.
    EXPECT_EQ(logs.count(let_go_warning("1234", arm.port_name())), 0U);
}

TEST_F(manager, networking_off_waits_for_the_holds_of_all_arms_together_at_most_its_bound) {
    // Arms in their ready wait that answer nothing: the wake-up's exchange never ends, so their
    // holds cannot be written.
    std::vector<std::unique_ptr<test::arm_simulator>> silent;
    vantor3_port_map ports;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<test::arm_simulator>());
        for (int request = 0; request < 8; ++request) {
            // Eight silences per arm outlast every request the release can send, so no hold
            // completes.
            silent.back()->push(behaviour::silence());
        }
        ports[silent.back()->port_name()] = {true, devices::vantor3_kind::vantor3};
    }
    devices.update(ports, {}, {});
    for (const auto& sim : silent) {
        // Each arm has received its wake-up and is waiting for a reply that never comes.
        ASSERT_TRUE(sim->wait_for_requests(1, 5s));  // the wake-up is out
    }
    const auto start = std::chrono::steady_clock::now();
    devices.set_enabled(false);
    const auto took = std::chrono::steady_clock::now() - start;
    // The switch waited at least the bound for holds that could not be written.
    EXPECT_GE(took, devices_manager::RELEASE_BOUND) << "the holds were waited for";
    // Six arms waited for one after another would take at least six bounds, so a shorter time
    // means they were waited for together.
    EXPECT_LT(took, 6 * devices_manager::RELEASE_BOUND) << "each arm was waited for in turn";
    for (const auto& sim : silent) {
        // No reply ever carried an id, so the warning names an empty id. No force ever reached
        // these arms.
        EXPECT_EQ(logs.count(let_go_warning("", sim->port_name())), 1U);
        EXPECT_TRUE(test::arm_motions(*sim, test::ARM_CURSOR_FORCE).empty());
    }
}

// One arm in its ready wait, on a manager whose io_context runs on a thread of its own until
// stop_io(): stopped as the program stops it on a stop signal, before the engine lets the arms go.
struct arm_on_a_stopped_io {
    explicit arm_on_a_stopped_io(std::chrono::milliseconds reply_delay = {}) {
        arm.set_reply_delay(reply_delay);
        devices.update({{arm.port_name(), {true, devices::vantor3_kind::vantor3}}}, {}, {});
        device = devices.vantor3_devices(false).front();
    }
    // stop_io runs before the members are destroyed, so runner is joined first; a std::thread
    // destroyed while joinable would call std::terminate. The joinable check makes a second call
    // after a test's own stop_io harmless.
    ~arm_on_a_stopped_io() { stop_io(); }
    bool woken() const {
        return eventually([&] { return device->get_state(false).device_info_received; });
    }
    void stop_io() {
        // Dropping the guard lets run return once work runs out, and stop makes it return at once.
        guard.reset();
        io.stop();
        if (runner.joinable()) {
            runner.join();
        }
    }

    test::log_capture logs;
    test::arm_simulator arm;
    asio::io_context io;
    // The guard keeps io.run from returning while the io_context has nothing queued.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    // Declared after io and guard, so both exist when the thread starts running the io_context.
    std::thread runner{[this] { io.run(); }};
    // Declared after runner, so the manager is destroyed before the thread is joined in stop_io.
    // It takes the io_context that the test later stops.
    devices_manager devices{config::devices_config{}, io};
    std::shared_ptr<devices::vantor3> device;
};

TEST(devices_manager, a_stopped_io_context_is_run_until_the_holds_are_written) {
    arm_on_a_stopped_io f;
    ASSERT_TRUE(f.woken());
    f.stop_io();
    const auto from = f.arm.request_count();
    // With the io_context stopped, the release must run it itself for the hold to reach the line.
    // Afterwards it puts it back in the stopped state.
    f.devices.release_arms(false);
    EXPECT_TRUE(f.io.stopped()) << "left as it was found";
    const auto forces = forces_read(f.arm, from);
    ASSERT_FALSE(forces.empty()) << "the hold was not written";
    for (const auto& force : forces) {
        EXPECT_EQ(force, (std::array<float, 3>{0.0F, 0.0F, 0.0F}));  // the hold, maybe re-sent once
    }
    EXPECT_EQ(f.logs.count(let_go_warning("1234", f.arm.port_name())), 0U);
}

TEST(devices_manager, a_line_dead_before_its_hold_is_neither_waited_on_nor_reported) {
    struct line_case {
        const char* name;
        bool noticed_before_the_release;  // else the line hangs up on the release's first write
    };
    // Covers both orders: the line found dead before the release, and the line dying on the
    // release's first write.
    for (const auto& c : {line_case{"noticed dead", true}, line_case{"dies under the release", false}}) {
        arm_on_a_stopped_io f;
        ASSERT_TRUE(f.woken()) << c.name;
        f.arm.push(behaviour::hang_up());
        if (c.noticed_before_the_release) {
            // This write meets the hang-up, so the arm stops before the release starts.
            f.device->set_cursor_force(0.5F, 0.0F, 0.0F);
            ASSERT_TRUE(eventually([&] { return !f.device->is_started(); })) << c.name;
        }
        f.stop_io();
        const auto start = std::chrono::steady_clock::now();
        f.devices.release_arms(true);
        const auto took = std::chrono::steady_clock::now() - start;
        // Less than one bound: a dead line is skipped rather than waited on.
        EXPECT_LT(took, devices_manager::RELEASE_BOUND) << c.name << ": the dead line was waited on";
        EXPECT_FALSE(f.device->is_started()) << c.name;
        EXPECT_EQ(f.logs.count(let_go_warning("1234", f.arm.port_name())), 0U) << c.name;
        // Prints the measured time for information; no check depends on it.
        std::printf("[ measured ] %s: the release took %.1f ms\n", c.name,
                    std::chrono::duration<double, std::milli>(took).count());
    }
}

TEST(devices_manager, a_stop_of_the_io_context_during_the_release_does_not_cut_the_holds_short) {
    // Replies come 60 ms late, so the release's exchange is still in flight while the stopper
    // thread keeps stopping the io_context.
    arm_on_a_stopped_io f(60ms);
    ASSERT_TRUE(f.woken());
    f.stop_io();
    // Someone stops the io_context again and again while the release runs it (repeated stop signals).
    std::atomic<bool> releasing{true};
    std::thread stopper([&] {
        while (releasing) {
            f.io.stop();
            std::this_thread::sleep_for(1ms);  // the pace of the stops, not a wait
        }
    });
    const auto from = f.arm.request_count();
    f.devices.release_arms(false);
    releasing = false;
    stopper.join();
    const auto forces = forces_read(f.arm, from);
    ASSERT_FALSE(forces.empty()) << "the hold was not written";
    // The zero hold still arrives last, despite the repeated stops.
    EXPECT_EQ(forces.back(), (std::array<float, 3>{0.0F, 0.0F, 0.0F}));
    EXPECT_EQ(f.logs.count(let_go_warning("1234", f.arm.port_name())), 0U);
}

// Runs under ThreadSanitizer too, where a reader that skips a kind lock is reported.
TEST_F(manager, snapshots_taken_while_update_adds_and_removes_devices_hold_the_ready_arm_alone) {
    vantor3_port_map arm_ports = arm_port(true);
    devices.update(arm_ports, {}, {});
    const auto ready_arm = the_arm();
    make_ready(ready_arm);

    // Ports with nothing behind them: every update creates their devices, fails to start them and
    // removes them again.
    port_availability wired_ports;
    port_availability wireless_ports;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        // These ports have nothing behind them: arm, grip and transceiver entries that fail to
        // start on every update.
        arm_ports["/dev/corvane-absent-arm-" + n] = {true, devices::vantor3_kind::vantor3};
        wired_ports["/dev/corvane-absent-grip-" + n] = true;
        wireless_ports["/dev/corvane-absent-transceiver-" + n] = true;
    }

    constexpr int UPDATES = 100;
    std::atomic<bool> done{false};
    std::atomic<int> snapshots{0};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done) {
            // Alternates spoofed and live snapshots, so both paths read while updates run.
            const auto s = devices.snapshot(snapshots % 2 == 0);
            // A snapshot is right only if it holds exactly the ready arm on its own port and no
            // grips of either kind.
            const bool right = s.vantor3.size() == 1 && s.vantor3.count("1234") == 1 &&
                               s.vantor3.at("1234").port_name == arm.port_name() && s.zelvo_grip.empty() &&
                               s.wireless_zelvo_grip.empty();
            wrong += right ? 0 : 1;
            ++snapshots;
        }
    });
    // Updates start only once the reader has taken its first snapshot, so the two overlap. If it
    // never does, no update runs and the ASSERT below fails.
    const bool reading = eventually([&] { return snapshots > 0; });
    for (int i = 0; reading && i < UPDATES; ++i) {
        devices.update(arm_ports, wired_ports, wireless_ports);
    }
    // Read before done is set, so the count covers only snapshots taken while updates could be
    // running.
    const int during_updates = snapshots;
    done = true;
    reader.join();

    ASSERT_TRUE(reading);
    EXPECT_EQ(wrong, 0) << "of " << snapshots << " snapshots";
    EXPECT_GT(during_updates, 1);
    for (const char* port :
         {"/dev/corvane-absent-arm-0", "/dev/corvane-absent-grip-1", "/dev/corvane-absent-transceiver-2"}) {
        // Each absent port is created, fails to start and is cleared once per update: 100 clears
        // per port.
        EXPECT_EQ(logs.count("Devices on port(" + std::string(port) + ") cleared."), static_cast<std::size_t>(UPDATES))
            << port;
    }
    // All this churn left the ready arm untouched.
    EXPECT_TRUE(ready_arm->is_ready());
}

TEST(devices_manager_workspaces, each_device_type_gets_its_configured_workspace) {
    test::io_thread io;
    config::devices_config config;
    config.vantor.left_workspace.cursor_offset = {1.0F, 0.0F, 0.0F};
    config.vantor.right_workspace.cursor_offset = {2.0F, 0.0F, 0.0F};
    config.vantor.pellox_workspace.cursor_offset = {3.0F, 0.0F, 0.0F};
    config.zelvo_grip.workspace.transform_enabled = true;
    devices_manager devices(config, io.io());
    using devices::device_type;
    using devices::vantor_handedness;
    struct row {
        device_type type;
        vantor_handedness handedness;
        float offset;
    };
    // Left and right vantor3 arms get the left and right workspaces. A vantor3x with unknown
    // handedness gets the right workspace's offset of 2, and pellox gets its own workspace
    // whatever the handedness. A grip type passed here gets offset 0, the value of a workspace the
    // config left unset.
    const row rows[] = {
        {device_type::vantor3, vantor_handedness::left, 1.0F},
        {device_type::vantor3, vantor_handedness::right, 2.0F},
        {device_type::vantor3x, vantor_handedness::unknown, 2.0F},
        {device_type::pellox, vantor_handedness::left, 3.0F},
        {device_type::zelvo_grip, vantor_handedness::left, 0.0F},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(devices.vantor3_workspace(r.type, r.handedness).cursor_offset.x, r.offset)
            << static_cast<int>(r.type);
    }
    // All three grip types share the one configured grip workspace. An arm type gets a grip
    // workspace with the transform off.
    for (auto type : {device_type::zelvo_grip, device_type::wireless_zelvo_grip, device_type::custom_zelvo_grip}) {
        EXPECT_TRUE(devices.zelvo_grip_workspace(type).transform_enabled);
    }
    EXPECT_FALSE(devices.zelvo_grip_workspace(device_type::vantor3).transform_enabled);
}

}  // namespace
}  // namespace corvane::service
