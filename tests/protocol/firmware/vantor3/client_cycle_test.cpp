/*
 * Drives a vantor3_client through client_fixture against an arm simulator, checking the
 * request/reply cycle from both ends. `arm` records every request it reads and replies by a queue
 * of pushed behaviours, one per request. `listener` records each report the client makes. A test
 * calls start() first, then pushes behaviours ahead of the requests they govern, then issues
 * requests. Several tests use a silent reply to hold one exchange open, queue or restage requests
 * behind it, and release it with a late wake-up answer sent unsolicited. This shows ordering,
 * coalescing, callback reentry and thread safety.
 */
#include <atomic>

#include "client_fixture.hpp"

namespace corvane::protocol::client_test {
namespace {

using behaviour = test::arm_simulator::behaviour;

class cycle : public client_fixture {
protected:
    cycle() : client_fixture(2000) {}  // long deadline: these tests hold replies back on purpose
};

bytes zeros(std::size_t n) { return bytes(n, 0); }

// One exchange: the call that issues it, the exact bytes the arm must read, and the names and
// payloads of the sent and received reports it must produce.
struct exchange_row {
    const char* operation;
    std::function<void(vantor3_client&)> call;
    bytes request;
    const char* sent;
    bytes sent_payload;
    const char* received;
    bytes received_payload;
};

// Runs in order: the configuration queries after a set read back what was set, and the motion
// state shows the joints and cursor commands before it.
std::vector<exchange_row> exchange_rows() {
    // The wake-up reply payload: five fixed bytes, then 16 bytes of 0xC1 that match the uuid the
    // test fills with 0xC1, so this row depends on that identity.
    const bytes info = join({{0x34, 0x12, 0x05, 0x07, 0x02}, bytes(16, 0xC1)});
    // Floats travel little-endian. In the set rows, 0.5F (0x3F000000) shows up as 00 00 00 3F and
    // 1.0F as 00 00 80 3F. A query row sends a 0x00 flag with zeroed room for the value, and a set
    // row sends 0x01 then the value.
    return {
        {"send_wakeup", [](auto& c) { c.send_wakeup(); }, {0x0A}, "wakeup_sent", {}, "device_info_received", info},
        {"query_body_orientation", [](auto& c) { c.query_body_orientation(); }, {0x0C}, "body_orientation_query_sent",
         {}, "body_orientation_received", floats({0.5F, 0.5F, -0.5F, 0.5F})},
        {"query_extended_id", [](auto& c) { c.query_extended_id(); }, {0x0D, 0xD1}, "extended_id_query_sent", {},
         "extended_id_received", join({{16}, bytes(16, 0xD1)})},
        {"query_extended_firmware_version", [](auto& c) { c.query_extended_firmware_version(); }, {0x0D, 0xD2},
         "extended_firmware_version_query_sent", {}, "extended_firmware_version_received",
         join({{16}, bytes(16, 0xD2)})},
        {"save_configuration", [](auto& c) { c.save_configuration(); }, {0x0E, 0xE0}, "save_configuration_sent", {},
         "save_configuration_received", {0x01}},
        {"query_gravity_compensation", [](auto& c) { c.query_gravity_compensation(); }, join({{0x0E, 0xE1, 0x00}, zeros(5)}),
         "gravity_compensation_query_sent", zeros(5), "gravity_compensation_received", zeros(5)},
        {"set_gravity_compensation", [](auto& c) { c.set_gravity_compensation(true, 0.5F); },
         {0x0E, 0xE1, 0x01, 0x01, 0x00, 0x00, 0x00, 0x3F}, "gravity_compensation_set_sent",
         {0x01, 0x00, 0x00, 0x00, 0x3F}, "gravity_compensation_received", {0x01, 0x00, 0x00, 0x00, 0x3F}},
        {"query_gravity_compensation again", [](auto& c) { c.query_gravity_compensation(); },
         join({{0x0E, 0xE1, 0x00}, zeros(5)}), "gravity_compensation_query_sent", zeros(5),
         "gravity_compensation_received", {0x01, 0x00, 0x00, 0x00, 0x3F}},
        {"query_torque_scaling", [](auto& c) { c.query_torque_scaling(); }, {0x0E, 0xE2, 0x00, 0x00},
         "torque_scaling_query_sent", {0x00}, "torque_scaling_received", {0x00}},
        {"set_torque_scaling", [](auto& c) { c.set_torque_scaling(true); }, {0x0E, 0xE2, 0x01, 0x01},
         "torque_scaling_set_sent", {0x01}, "torque_scaling_received", {0x01}},
        {"query_device_handedness", [](auto& c) { c.query_device_handedness(); }, {0x0E, 0xE3, 0x00, 0x00},
         "device_handedness_query_sent", {0x00}, "device_handedness_received", {0x00}},
        {"set_right_handed", [](auto& c) { c.set_right_handed(); }, {0x0E, 0xE3, 0x01, 0x01},
         "device_handedness_set_sent", {0x01}, "device_handedness_received", {0x01}},
        {"set_left_handed", [](auto& c) { c.set_left_handed(); }, {0x0E, 0xE3, 0x01, 0x00},
         "device_handedness_set_sent", {0x00}, "device_handedness_received", {0x00}},
        {"query_imu_orientation", [](auto& c) { c.query_imu_orientation(); }, join({{0x0E, 0xE4, 0x00}, zeros(29)}),
         "imu_orientation_query_sent", zeros(29), "imu_orientation_received", zeros(29)},
        {"set_imu_orientation",
         [](auto& c) { c.set_imu_orientation(true, core::quaternion(1.0F, 0.0F, 0.0F, 0.0F), {0.0F, 0.0F, 2.0F}); },
         join({{0x0E, 0xE4, 0x01, 0x01}, floats({1.0F, 0.0F, 0.0F, 0.0F}), floats({0.0F, 0.0F, 2.0F})}),
         "imu_orientation_set_sent", join({{0x01}, floats({1.0F, 0.0F, 0.0F, 0.0F}), floats({0.0F, 0.0F, 2.0F})}),
         "imu_orientation_received", join({{0x01}, floats({1.0F, 0.0F, 0.0F, 0.0F}), floats({0.0F, 0.0F, 2.0F})})},
        {"query_haptic_cue", [](auto& c) { c.query_haptic_cue(); }, {0x0E, 0xE5, 0x00, 0x00}, "haptic_cue_query_sent",
         {0x00}, "haptic_cue_received", {0x00}},
        {"set_haptic_cue", [](auto& c) { c.set_haptic_cue(true); }, {0x0E, 0xE5, 0x01, 0x01}, "haptic_cue_set_sent",
         {0x01}, "haptic_cue_received", {0x01}},
        {"query_max_velocity_dampening", [](auto& c) { c.query_max_velocity_dampening(); }, {0x0E, 0xE6, 0x00, 0x00},
         "max_velocity_dampening_query_sent", {0x00}, "max_velocity_dampening_received", {0x00}},
        {"set_max_velocity_dampening", [](auto& c) { c.set_max_velocity_dampening(true); }, {0x0E, 0xE6, 0x01, 0x01},
         "max_velocity_dampening_set_sent", {0x01}, "max_velocity_dampening_received", {0x01}},
        {"query_return_home", [](auto& c) { c.query_return_home(); }, {0x0E, 0xE7, 0x00, 0x00}, "return_home_query_sent",
         {0x00}, "return_home_received", {0x00}},
        {"set_return_home", [](auto& c) { c.set_return_home(true); }, {0x0E, 0xE7, 0x01, 0x01}, "return_home_set_sent",
         {0x01}, "return_home_received", {0x01}},
        {"send_joints_torque", [](auto& c) { c.send_joints_torque({1.0F, 0.0F, 0.0F}); },
         {0x1A, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0}, "joints_torque_sent", floats({1.0F, 0.0F, 0.0F}),
         "joints_state_received", floats({0.001F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F})},
        {"send_joints_angles", [](auto& c) { c.send_joints_angles({0.5F, 0.25F, 0.0F}); },
         join({{0x1C}, floats({0.5F, 0.25F, 0.0F})}), "joints_angles_sent", floats({0.5F, 0.25F, 0.0F}),
         "joints_state_received", floats({0.5F, 0.25F, 0.0F, 0.0F, 0.0F, 0.0F})},
        {"send_end_effector_force", [](auto& c) { c.send_end_effector_force({0.0F, 2.0F, 0.0F}); },
         join({{0x2A}, floats({0.0F, 2.0F, 0.0F})}), "end_effector_force_sent", floats({0.0F, 2.0F, 0.0F}),
         "end_effector_state_received", floats({0.0F, 0.002F, 0.0F, 0.0F, 2.0F, 0.0F})},
        {"send_end_effector_position", [](auto& c) { c.send_end_effector_position({1.0F, 2.0F, 3.0F}); },
         join({{0x2C}, floats({1.0F, 2.0F, 3.0F})}), "end_effector_position_sent", floats({1.0F, 2.0F, 3.0F}),
         "end_effector_state_received", floats({1.0F, 2.0F, 3.0F, 0.0F, 0.0F, 0.0F})},
        {"query_code_aa", [](auto& c) { c.query_code_aa(); }, {0xAA}, "code_aa_query_sent", {}, "code_aa_received",
         floats({1.5F})},
        {"query_code_ab", [](auto& c) { c.query_code_ab(); }, {0xAB}, "code_ab_query_sent", {}, "code_ab_received",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"query_code_ac", [](auto& c) { c.query_code_ac(); }, {0xAC}, "code_ac_query_sent", {}, "code_ac_received",
         {0x01}},
        {"query_code_ad_1", [](auto& c) { c.query_code_ad_1(); }, {0xAD, 0x01}, "code_ad_1_query_sent", {},
         "code_ad_1_received", {0x11, 0x22, 0x33}},
        {"query_code_ad_2", [](auto& c) { c.query_code_ad_2(); }, {0xAD, 0x02}, "code_ad_2_query_sent", {},
         "code_ad_2_received", {0x44, 0x55}},
        {"query_code_ad_3", [](auto& c) { c.query_code_ad_3(); }, {0xAD, 0x03}, "code_ad_3_query_sent", {},
         "code_ad_3_received", {0x01, 0x00}},
        {"request_motion_state", [](auto& c) { c.request_motion_state(); }, {0xAE, 0x01}, "motion_state_request_sent", {},
         "motion_state_received",
         join({{0x01}, floats({0.5F, 0.25F, 0.0F, 0.0F, 0.0F, 0.0F}), floats({1.0F, 2.0F, 3.0F, 0.0F, 0.0F, 0.0F})})},
    };
}

// Identity and body orientation are set on the simulator before start() so that the query rows'
// expected payloads match what the arm answers.
TEST_F(cycle, every_request_reaches_the_arm_and_every_reply_its_callback) {
    test::arm_simulator::identity who;
    who.uuid.fill(0xC1);
    who.extended_id.fill(0xD1);
    who.extended_firmware_version.fill(0xD2);
    arm.set_identity(who);
    arm.set_body_orientation({0.5F, 0.5F, -0.5F, 0.5F});
    start();
    std::size_t sent_so_far = 0;
    for (const auto& row : exchange_rows()) {
        SCOPED_TRACE(row.operation);
        // The reports are cleared per row but the arm's requests are not, so the size check below
        // proves that each call wrote exactly one request.
        listener->clear();
        row.call(*client);
        ASSERT_TRUE(listener->wait_for("message_received"));
        ++sent_so_far;
        const auto requests = arm.requests();
        ASSERT_EQ(requests.size(), sent_so_far);
        EXPECT_EQ(requests.back(), row.request);
        // Exactly four reports per exchange, in this order; any extra or duplicated report fails
        // here.
        EXPECT_EQ(listener->names(),
                  (std::vector<std::string>{"message_sent", row.sent, row.received, "message_received"}));
        EXPECT_EQ(listener->last(row.sent).payload, row.sent_payload);
        EXPECT_EQ(listener->last(row.received).payload, row.received_payload);
    }
    EXPECT_TRUE(client->is_started());
}

// The first request is held unanswered, and three more are made meanwhile. They must wait, then go
// out in the order they were made.
TEST_F(cycle, one_message_in_flight_and_the_oldest_request_goes_next) {
    start();
    // Silence makes the arm leave the wake-up unanswered, so it stays the one message in flight.
    arm.push(behaviour::silence());
    client->send_wakeup();
    ASSERT_TRUE(arm.wait_for_requests(1, 2s));
    client->send_end_effector_position({1.0F, 1.0F, 1.0F});
    client->query_code_ac();
    client->query_body_orientation();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(arm.request_count(), 1U);  // nothing else while the wake-up is unanswered

    // The late answer ends the exchange; the three waiting requests follow one by one.
    arm.send_unsolicited(join({{0x0B, 0x34, 0x12, 0x05, 0x07, 0x02}, zeros(16)}));
    // Four message_received reports: the wake-up plus the three queued requests.
    ASSERT_TRUE(listener->wait_for("message_received", 4));
    const auto requests = arm.requests();
    ASSERT_EQ(requests.size(), 4U);
    // Only the opcode is checked for the position request, since its payload is floats.
    EXPECT_EQ(requests[1][0], 0x2C);
    EXPECT_EQ(requests[2], (bytes{0xAC}));
    EXPECT_EQ(requests[3], (bytes{0x0C}));
}

// Three forces staged while the wake-up is in flight must collapse into a single request carrying
// the newest, zero.
TEST_F(cycle, forces_requested_during_one_exchange_go_out_once_with_the_newest) {
    start();
    arm.push(behaviour::silence());
    client->send_wakeup();
    ASSERT_TRUE(arm.wait_for_requests(1, 2s));
    client->send_end_effector_force({1.0F, 2.0F, 3.0F});
    client->send_end_effector_force({4.0F, 5.0F, 6.0F});
    client->send_end_effector_force({0.0F, 0.0F, 0.0F});  // the final zero force must not be lost
    arm.send_unsolicited(join({{0x0B, 0x34, 0x12, 0x05, 0x07, 0x02}, zeros(16)}));
    ASSERT_TRUE(listener->wait_for("end_effector_state_received"));
    // Waiting for the arm to go idle and then briefly longer gives any further force request time
    // to appear before counting. Two requests means the wake-up plus one force.
    ASSERT_TRUE(arm.wait_idle(2s));
    std::this_thread::sleep_for(20ms);
    const auto requests = arm.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1], join({{0x2A}, floats({0.0F, 0.0F, 0.0F})}));
}

// Left then right handedness staged during one exchange: only the right-handed set (fourth byte
// 0x01) may be written.
TEST_F(cycle, the_two_handedness_sets_coalesce_into_the_last_one) {
    start();
    arm.push(behaviour::silence());
    client->send_wakeup();
    ASSERT_TRUE(arm.wait_for_requests(1, 2s));
    client->set_left_handed();
    client->set_right_handed();
    arm.send_unsolicited(join({{0x0B, 0x34, 0x12, 0x05, 0x07, 0x02}, zeros(16)}));
    ASSERT_TRUE(listener->wait_for("device_handedness_received"));
    std::this_thread::sleep_for(20ms);
    const auto requests = arm.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1], (bytes{0x0E, 0xE3, 0x01, 0x01}));
}

// Each cursor-state report stages the next force from inside the callback. With CYCLES at 50,
// remaining goes 49, 48 … 1 and stages a force each time; at 0 it stops. That gives 49 plus the
// first force, 50 in all.
TEST_F(cycle, a_request_made_inside_a_reply_callback_goes_out_right_after_it) {
    start();
    constexpr int CYCLES = 50;
    std::atomic<int> remaining{CYCLES};
    std::atomic<bool> wrote_during_callback{false};
    listener->set_hook([&](const report& r) {
        if (r.name != "end_effector_state_received") {
            return;
        }
        const auto before = arm.request_count();
        if (--remaining > 0) {
            client->send_end_effector_force({static_cast<float>(remaining.load()), 0.0F, 0.0F});
        }
        // The 1 ms pause gives a write time to happen. A request count that changed before the
        // callback returned would mean the client wrote from inside the listener.
        std::this_thread::sleep_for(1ms);
        if (arm.request_count() != before) {
            wrote_during_callback = true;
        }
    });
    client->send_end_effector_force({0.0F, 0.0F, 0.0F});
    ASSERT_TRUE(listener->wait_for("message_received", CYCLES, 5s));
    // The hook is cleared before the checks so no late report stages another force.
    listener->set_hook({});
    EXPECT_FALSE(wrote_during_callback);
    EXPECT_EQ(arm.request_count(), static_cast<std::size_t>(CYCLES));
    EXPECT_EQ(listener->count("message_received"), static_cast<std::size_t>(CYCLES));
}

TEST_F(cycle, the_sent_report_carries_the_bytes_written_even_when_restaged_meanwhile) {
    // A listener added first restages another force from inside the sent report.
    auto restager = std::make_shared<recorder>();
    restager->set_hook([this](const report& r) {
        if (r.name == "end_effector_force_sent" && r.payload == floats({1.0F, 1.0F, 1.0F})) {
            client->send_end_effector_force({9.0F, 9.0F, 9.0F});
        }
    });
    // Removing and re-adding `listener` puts it after the restager, so it is told of the sent
    // report only after the restager has staged 9, 9, 9.
    client->vantor3_protocol_observable::add_listener(restager);
    client->vantor3_protocol_observable::remove_listener(listener);
    client->vantor3_protocol_observable::add_listener(listener);
    start();
    client->send_end_effector_force({1.0F, 1.0F, 1.0F});
    ASSERT_TRUE(listener->wait_for("end_effector_force_sent", 2));
    ASSERT_TRUE(listener->wait_for("message_received", 2));
    const auto reports = listener->reports();
    std::vector<bytes> sent;
    for (const auto& r : reports) {
        if (r.name == "end_effector_force_sent") {
            sent.push_back(r.payload);
        }
    }
    const auto requests = arm.requests();
    // Two sent reports and two requests: the first report must still carry 1, 1, 1 as written, not
    // the force staged while it was being reported.
    ASSERT_EQ(sent.size(), 2U);
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(sent[0], payload_of(requests[0], 1));
    EXPECT_EQ(sent[0], floats({1.0F, 1.0F, 1.0F}));
    EXPECT_EQ(sent[1], floats({9.0F, 9.0F, 9.0F}));
    restager->set_hook({});
}

TEST_F(cycle, a_reply_of_another_kind_or_a_refusal_still_ends_the_exchange) {
    start();
    // A joints state answering a force, then a refusal of a torque-scaling query.
    arm.push(behaviour::send(join({{0x1B}, floats({1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 6.0F})})));
    arm.push(behaviour::send({0xEA, 0x02, 0x0E, 0xE2}));
    client->send_end_effector_force({1.0F, 0.0F, 0.0F});
    ASSERT_TRUE(listener->wait_for("joints_state_received"));
    client->query_torque_scaling();
    ASSERT_TRUE(listener->wait_for("command_not_recognized_code_received"));
    // The refusal report carries the bytes after the 0xEA code.
    EXPECT_EQ(listener->last("command_not_recognized_code_received").payload, (bytes{0x02, 0x0E, 0xE2}));
    EXPECT_EQ(listener->last("joints_state_received").payload, floats({1.0F, 2.0F, 3.0F, 4.0F, 5.0F, 6.0F}));
    // The cycle goes on.
    client->query_code_ac();
    ASSERT_TRUE(listener->wait_for("code_ac_received"));
    // No report of the kind that was asked for is made up when another kind of reply ends the
    // exchange.
    EXPECT_EQ(listener->count("end_effector_state_received"), 0U);
    EXPECT_EQ(listener->count("torque_scaling_received"), 0U);
}

// Four threads send 300 forces each, with every value distinct (t*1000+i). A code AC query every
// 50 forces mixes in other requests.
TEST_F(cycle, forces_from_many_threads_are_never_torn_and_the_last_one_is_sent) {
    start();
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 300;
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t) {
        senders.emplace_back([this, t] {
            for (int i = 1; i <= PER_THREAD; ++i) {
                const float v = static_cast<float>(t * 1000 + i);
                client->send_end_effector_force({v, v, v});
                if (i % 50 == 0) {
                    client->query_code_ac();
                }
            }
        });
    }
    for (auto& s : senders) {
        s.join();
    }
    // A zero force is sent after all threads join. It may still be staged behind an exchange, so
    // the loop polls for up to 3 s until it is the last force the arm read.
    client->send_end_effector_force({0.0F, 0.0F, 0.0F});
    const auto zero_force = join({{0x2A}, floats({0.0F, 0.0F, 0.0F})});
    // Scans from the newest request for the last force (opcode 0x2A); it returns empty bytes if
    // none was written.
    const auto last_force = [](const std::vector<bytes>& requests) {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if ((*it)[0] == 0x2A) {
                return *it;
            }
        }
        return bytes{};
    };
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    std::vector<bytes> requests;
    do {
        ASSERT_TRUE(arm.wait_idle(2s));
        requests = arm.requests();
        if (last_force(requests) == zero_force) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(last_force(requests), zero_force);
    for (const auto& r : requests) {
        if (r[0] != 0x2A) {
            continue;
        }
        // The three floats after the opcode are copied out. Unequal components would mean one
        // written force mixed values from two calls.
        float xyz[3];
        std::memcpy(xyz, r.data() + 1, sizeof(xyz));
        EXPECT_TRUE(xyz[0] == xyz[1] && xyz[1] == xyz[2]) << xyz[0] << " " << xyz[1] << " " << xyz[2];
    }
    EXPECT_TRUE(client->is_started());
}

}  // namespace
}  // namespace corvane::protocol::client_test
