// The wired and the wireless ZelvoGrip devices over pseudo-terminals with the handle and
// transceiver simulators: polling, state, identity, orientation filter and transceiver poll.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "support/device_fixture.hpp"
#include "devices/wireless_zelvo_grip/wireless_zelvo_grip.hpp"
#include "devices/zelvo_grip/zelvo_grip.hpp"
#include "support/log_capture.hpp"
#include "support/simulator/handle_simulator.hpp"
#include "support/simulator/transceiver_simulator.hpp"

namespace corvane::devices {
namespace {

using namespace test_support;
using behaviour = corvane::test::handle_simulator::behaviour;

class wired_handle : public ::testing::Test {
protected:
    // The simulator must be ready before the device opens its port. The listener is held only by
    // weak_ptr, so the fixture keeps owning reports.
    void SetUp() override {
        ASSERT_TRUE(sim.is_ready());
        device = std::make_shared<zelvo_grip>(sim.port_name(), io.io());
        device->add_listener(std::weak_ptr<device_update_listener>(reports));
    }
    // The device is dropped first, while the io thread and the simulator it uses still exist.
    void TearDown() override { device.reset(); }

    test::log_capture logs;
    corvane::test::handle_simulator sim;
    corvane::test::io_thread io;
    std::shared_ptr<report_recorder> reports = std::make_shared<report_recorder>();
    std::shared_ptr<zelvo_grip> device;
};

TEST_F(wired_handle, polls_continuously_and_its_state_follows_the_handle) {
    corvane::test::handle_simulator::handle_state state;
    state.hall = 17;
    state.error = 3;
    state.orientation_wxyz = {0.5F, 0.5F, -0.5F, 0.5F};
    state.count = 2;
    state.button = true;
    sim.set_state(state);
    ASSERT_TRUE(device->start());
    // Ready only once a state has come back, so the checks below read the simulator's values.
    ASSERT_TRUE(eventually([&] { return device->is_ready(); }));
    auto s = device->get_state();
    EXPECT_EQ(s.device_id, "513");  // id 0x0201
    EXPECT_EQ(s.hall_effect_sensor_level, 17);
    EXPECT_EQ(s.error, 3);
    EXPECT_EQ(s.orientation, core::quaternion(0.5F, 0.5F, -0.5F, 0.5F));
    EXPECT_TRUE(s.button_pressed);
    EXPECT_TRUE(s.started);

    // Polling goes on for seconds, and the id stays the one of the first state.
    corvane::test::handle_simulator::identity other;
    other.id = 0x0999;
    // After the first state, the simulator changes its identity and the state's count drops to 1.
    sim.set_identity(other);
    state.count = 1;  // the button byte no longer counts
    sim.set_state(state);
    const auto polled = sim.request_count();
    // A thousand more requests within 30 s show that polling keeps going, each one bringing an
    // updated report.
    ASSERT_TRUE(sim.wait_for_requests(polled + 1000, 30s));
    EXPECT_GE(reports->count("updated"), 1000U);
    s = device->get_state();
    // Still 513 although the simulator now reports id 0x0999: the id is kept from the first state.
    EXPECT_EQ(s.device_id, "513");
    // The button reads not pressed once the count is 1, although the button flag is still set.
    EXPECT_FALSE(s.button_pressed);
    EXPECT_TRUE(device->is_started());
    EXPECT_EQ(reports->count("stopped"), 0U);
}

TEST_F(wired_handle, keeps_polling_after_a_device_information_or_error_answer) {
    ASSERT_TRUE(device->start());
    ASSERT_TRUE(eventually([&] { return device->is_ready(); }));
    // 0xD0 is 208, the zelvo_grip device information code named in the wired detector's log; the
    // other answer is the error one. After each, the simulator must see 20 more requests within 5
    // s.
    for (const auto& answer : {corvane::test::bytes{0xD0, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05},
                               corvane::test::bytes{0xEA, 0x00, 0x00, 0x07}}) {
        sim.push(behaviour::send(answer));
        const auto before = sim.request_count();
        ASSERT_TRUE(sim.wait_for_requests(before + 20, 5s));
    }
    EXPECT_TRUE(device->is_ready());
    EXPECT_EQ(reports->count("stopped"), 0U);
}

TEST_F(wired_handle, stop_reports_once_clears_the_measures_and_keeps_id_and_port) {
    ASSERT_TRUE(device->start());
    ASSERT_TRUE(eventually([&] { return device->is_ready(); }));
    // A second start returns false and logs the condition line together with the skip message,
    // once.
    EXPECT_FALSE(device->start());
    EXPECT_EQ(logs.count("Condition \"_state.started\" is true. Returning: false\nzelvo grip on port(" +
                         sim.port_name() + ") is already started: skipping..."),
              1U);
    device->stop();
    // The second stop does nothing more: still one stopped report.
    device->stop();
    EXPECT_EQ(reports->count("stopped"), 1U);
    const auto s = device->get_state();
    EXPECT_FALSE(s.ready);
    EXPECT_FALSE(s.started);
    EXPECT_EQ(s.device_id, "513");
    EXPECT_EQ(s.port_name, sim.port_name());
    // stop zeroes the orientation but keeps the id and the port name.
    EXPECT_EQ(s.orientation, core::quaternion(0.0F, 0.0F, 0.0F, 0.0F));
}

TEST_F(wired_handle, a_hang_up_stops_it_and_it_is_no_longer_started_or_ready) {
    ASSERT_TRUE(device->start());
    ASSERT_TRUE(eventually([&] { return device->is_ready(); }));
    // A hang-up while polling must end in a stopped report and leave the device neither started
    // nor ready.
    sim.push(behaviour::hang_up());
    ASSERT_TRUE(eventually([&] { return reports->count("stopped") >= 1; }));
    EXPECT_FALSE(device->is_started());
    EXPECT_FALSE(device->is_ready());
}

TEST(wired_handle_start, a_port_that_cannot_open_fails_without_a_report) {
    test::log_capture logs;
    corvane::test::io_thread io;
    auto device = std::make_shared<zelvo_grip>("/dev/no-such-handle", io.io());
    auto reports = std::make_shared<report_recorder>();
    device->add_listener(std::weak_ptr<device_update_listener>(reports));
    // start fails on the open and returns false, without any stopped report.
    EXPECT_FALSE(device->start());
    EXPECT_FALSE(device->is_started());
    EXPECT_EQ(reports->count("stopped"), 0U);
    EXPECT_EQ(logs.count("zelvo grip failed to start on port(/dev/no-such-handle)"), 1U);
}

class wireless_handle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.is_ready()); }
    void TearDown() override { device.reset(); }

    void make(bool filter) {
        // The manual clock is handed to the device, so awake and the filter's timing follow
        // clock.advance, not wall time.
        device = std::make_shared<wireless_zelvo_grip>(sim.port_name(), filter, 0.5F, 1.8F, 1.0F, io.io(),
                                                       clock.function());
        device->add_listener(std::weak_ptr<device_update_listener>(reports));
    }

    test::log_capture logs;
    corvane::test::transceiver_simulator sim;
    corvane::test::io_thread io;
    manual_clock clock;
    std::shared_ptr<report_recorder> reports = std::make_shared<report_recorder>();
    std::shared_ptr<wireless_zelvo_grip> device;
};

TEST_F(wireless_handle, comes_up_on_the_transceiver_and_follows_the_handle) {
    corvane::test::transceiver_simulator::handle h;
    // 4660 is 0x1234, reported as the decimal string "4660".
    h.id = 4660;
    h.status = 0x65;  // hall 5, buttons a and b
    h.battery = 180;
    // handle_type 'c' makes the device a custom handle, and its reports custom_zelvo_grip.
    h.handle_type = 'c';
    sim.set_handle(h);
    make(false);
    ASSERT_TRUE(device->start());
    // Statuses are streamed only once the device is in Radio streaming mode.
    ASSERT_TRUE(eventually([&] { return device->get_state().streaming_mode == streaming_mode::Radio; }));
    sim.stream_status(5ms, true);
    // Waits for major_version 1 before reading the whole state.
    ASSERT_TRUE(eventually([&] { return device->get_state().major_version == 1; }));
    auto s = device->get_state();
    EXPECT_EQ(s.device_id, "4660");
    EXPECT_TRUE(s.ready);
    EXPECT_EQ(s.hall, 5);
    EXPECT_TRUE(s.button_a && s.button_b && !s.button_c);
    EXPECT_NEAR(s.battery_voltage, 3.9F, 0.05F);
    EXPECT_NEAR(s.battery_percentage, 0.5F, 0.05F);
    // Raw 32767 divided by 32768 gives 0.99997 for w.
    EXPECT_NEAR(s.orientation.w, 0.99997F, 1e-4F);
    EXPECT_EQ(s.dongle_major_version, 3);
    EXPECT_EQ(s.dongle_minor_version, 1);
    EXPECT_EQ(s.hardware_version, 2);
    EXPECT_EQ(s.minor_version, 4);
    EXPECT_TRUE(device->is_custom_handle());
    EXPECT_TRUE(s.awake);

    // 0x9F & 0x1F is 31, just as 0x65 & 0x1F was 5: the halls the test expects.
    h.status = 0x9F;  // hall 31, button c
    h.orientation_wxyz = {0, 32767, 0, 0};
    h.extension_data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    sim.set_handle(h);
    ASSERT_TRUE(eventually([&] { return device->get_state().hall == 31; }));
    // The twelve extension bytes land in data_payload; index 11 holding 12 shows that the last one
    // arrived.
    ASSERT_TRUE(eventually([&] { return device->get_state().data_payload[11] == 12; }));
    s = device->get_state();
    EXPECT_TRUE(!s.button_a && !s.button_b && s.button_c);
    // Raw x of 32767 becomes about -0.99997.
    EXPECT_NEAR(s.orientation.x, -0.99997F, 1e-4F);  // x and y are mirrored
    EXPECT_GT(reports->count("updated"), 0U);
    EXPECT_EQ(reports->reports().back().type, device_type::custom_zelvo_grip);

    // Advancing the manual clock 100 ms, with no real wait, turns awake false, so awake is judged
    // against the injected clock.
    clock.advance(100ms);
    EXPECT_FALSE(device->get_state().awake);
}

TEST_F(wireless_handle, every_orientation_component_arrives_as_w_minus_x_minus_y_z) {
    struct row {
        const char* name;
        std::array<float, 4> sent_wxyz;  // in the handle's own axes
        std::array<float, 4> stored_wxyz;
    };
    const std::vector<row> rows = {
        {"w alone", {1.0F, 0.0F, 0.0F, 0.0F}, {1.0F, 0.0F, 0.0F, 0.0F}},
        {"x alone", {0.0F, 1.0F, 0.0F, 0.0F}, {0.0F, -1.0F, 0.0F, 0.0F}},
        {"y alone", {0.0F, 0.0F, -1.0F, 0.0F}, {0.0F, 0.0F, 1.0F, 0.0F}},
        {"z alone", {0.0F, 0.0F, 0.0F, -1.0F}, {0.0F, 0.0F, 0.0F, -1.0F}},
        {"all four, each its own size", {0.8F, -0.5F, 0.3F, 0.1F}, {0.8F, 0.5F, -0.3F, 0.1F}},
    };
    make(false);
    ASSERT_TRUE(device->start());
    sim.stream_status(5ms, false);
    std::uint8_t hall = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        corvane::test::transceiver_simulator::handle h;
        h.status = ++hall;  // tells this row's statuses from the last row's
        for (std::size_t i = 0; i < 4; ++i) {
            // raw_component turns each float into the raw value the transceiver sends.
            h.orientation_wxyz[i] = corvane::test::transceiver_simulator::raw_component(r.sent_wxyz[i]);
        }
        sim.set_handle(h);
        // Waiting on this row's hall makes sure the orientation read belongs to this row's status.
        ASSERT_TRUE(eventually([&] { return device->get_state().hall == hall; }));
        const auto q = device->get_state().orientation;
        // w and z are stored as sent, and x and y negated: (0.8, -0.5, 0.3, 0.1) becomes (0.8,
        // 0.5, -0.3, 0.1).
        EXPECT_NEAR(q.w, r.stored_wxyz[0], 1e-4F);
        EXPECT_NEAR(q.x, r.stored_wxyz[1], 1e-4F);
        EXPECT_NEAR(q.y, r.stored_wxyz[2], 1e-4F);
        EXPECT_NEAR(q.z, r.stored_wxyz[3], 1e-4F);
    }
}

TEST_F(wireless_handle, the_transceiver_is_polled_again_whatever_versions_it_answered) {
    corvane::test::transceiver_simulator::transceiver t;
    t.major_version = 1;
    t.minor_version = 0;  // a zero version no longer stops the poll
    sim.set_transceiver(t);
    make(false);
    ASSERT_TRUE(device->start());
    ASSERT_TRUE(eventually([&] { return device->get_state().streaming_mode == streaming_mode::Radio; }));
    sim.stream_status(20ms, false);
    const auto polls = [&] {
        std::size_t n = 0;
        for (const auto& r : sim.requests()) {
            // Counts the requests whose first byte is 0xC2.
            n += !r.empty() && r[0] == 0xC2 ? 1 : 0;
        }
        return n;
    };
    // At least three such polls within 5 s, even though the transceiver answered version 1.0.
    ASSERT_TRUE(eventually([&] { return polls() >= 3; }, 5s));
    EXPECT_EQ(device->get_state().dongle_major_version, 1);
}

TEST_F(wireless_handle, the_orientation_filter_smooths_a_steady_stream_and_starts_afresh_after_a_gap) {
    make(true);
    // feed calls on_status_received directly, bypassing the line, so each status is taken at the
    // manual clock's current time.
    const auto feed = [&](std::uint16_t raw_w, std::uint16_t raw_x) {
        protocol::wireless_zelvo_grip_status_payload p;
        p.handle_id = 7;
        p.w = raw_w;
        p.x = raw_x;
        device->on_status_received(p);
        return device->get_state().orientation;
    };
    const float w0 = feed(32767, 0).w;  // the first status passes through
    EXPECT_NEAR(w0, 0.99997F, 1e-4F);
    // A jump 10 ms later is smoothed: the stored value lies between the two.
    clock.advance(10ms);
    // A jump from w 1 to x 1.
    const auto q = feed(0, 32767);
    EXPECT_GT(q.w, 0.05F);
    EXPECT_LT(q.w, 0.95F);
    // Statuses keep coming 10 ms apart: the value moves towards the new one.
    float last = q.w;
    for (int i = 0; i < 20; ++i) {
        clock.advance(10ms);
        const float w = feed(0, 32767).w;
        // Each step is no higher than the one before, within 1e-6.
        EXPECT_LE(w, last + 1e-6F);
        last = w;
    }
    EXPECT_LT(last, q.w);
    // After a long gap the filters start afresh: the status passes through.
    clock.advance(1s);
    // Raw w 32767 again reads 0.99997, the unfiltered value.
    EXPECT_NEAR(feed(32767, 0).w, 0.99997F, 1e-4F);
}

TEST_F(wireless_handle, a_silent_transceiver_stops_it_and_stop_keeps_id_and_versions) {
    make(false);
    ASSERT_TRUE(device->start());
    sim.stream_status(5ms, false);
    ASSERT_TRUE(eventually([&] { return device->get_state().major_version == 1; }));
    device->stop();
    EXPECT_EQ(reports->count("stopped"), 1U);
    auto s = device->get_state();
    EXPECT_FALSE(s.ready || s.started || s.awake);
    // hall is cleared to 0, while the id and the major version remain.
    EXPECT_EQ(s.hall, 0);
    EXPECT_EQ(s.device_id, "4660");
    EXPECT_EQ(s.major_version, 1);

    reports->clear();
    ASSERT_TRUE(device->start());
    sim.stream_status(0ms, false);
    // Once the transceiver stops answering, the device stops by itself and sends a stopped report
    // within 5 s.
    sim.set_answering(false);
    ASSERT_TRUE(eventually([&] { return reports->count("stopped") == 2; }, 5s));
    EXPECT_FALSE(device->is_started());
    EXPECT_FALSE(device->is_ready());
}

}  // namespace
}  // namespace corvane::devices
