/*
 * Exercises basic_command_handler over a basic_audio_vibration whose channels (subsystems) each
 * hold one arm at a time, with a small map-backed manager that resolves device ids to shared arm
 * objects. A command arrives as a family and a name, which get_command_kind turns into a kind.
 * handle_command then parses the JSON payload, finds the arm by id, picks a channel and writes one
 * of that channel's two generators. Each test shares one vibration, manager and handler across all
 * its calls, so the order of sends decides which channel each arm ends up holding.
 */
#include "service/modules/Ovra/command_handler.hpp"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace {

// Arm type with nothing to observe: it never reports spoofing and discards every force, so these
// tests check only channel binding and generator settings.
struct fake_arm {
    bool is_spoofing() const { return false; }
    void set_cursor_force(float, float, float) {}
};

// Looks ids up in the arms map. Erasing an entry makes that id unknown, and assigning a new
// shared_ptr under the same id models the arm re-plugged as a new object.
struct fake_manager {
    std::map<std::string, std::shared_ptr<fake_arm>> arms;
    // On a miss, out is still overwritten with null, so a caller never keeps a stale arm from an
    // earlier lookup.
    bool find_vantor3(const std::string& id, std::shared_ptr<fake_arm>& out) {
        const auto found = arms.find(id);
        out = found == arms.end() ? nullptr : found->second;
        return found != arms.end();
    }
};

using handler_type = basic_command_handler<fake_manager, fake_arm>;

// Every test starts with three listed arms and a vibration whose channels are all free and silent.
struct handler_fixture : ::testing::Test {
    handler_fixture() {
        for (const char* id : {"00A1", "00B2", "00C3"}) {
            manager.arms[id] = std::make_shared<fake_arm>();
        }
    }
    // Goes by name, so every use also covers the name lookup; no session is passed.
    void send(const std::string& id, const std::string& name, const std::string& payload) {
        int kind = 0;
        // ASSERT_TRUE inside a helper returns only from send, so an unknown name skips the call
        // while the test goes on, marked failed.
        ASSERT_TRUE(handler.get_command_kind(ovra::ARM_FAMILY, name, kind)) << name;
        handler.handle_command(nullptr, ovra::ARM_FAMILY, id, kind, payload);
    }
    // Tests use indices 0 and 1 only; with both bound, a third arm finds no channel, as the 00C3
    // send shows.
    handler_type::subsystem& channel(std::size_t index) { return vibration.subsystems()[index]; }

    fake_manager manager;
    // Declared before handler, so it is built first and its address is valid when handed over. A
    // null context and the real core clock suffice because no test here ticks the vibration.
    basic_audio_vibration<fake_arm> vibration{nullptr, &corvane::core::now, false};
    handler_type handler{&vibration, &manager};
};

TEST_F(handler_fixture, command_names_are_known_only_for_the_arm_family) {
    struct row {
        int family;
        std::string name;
        bool known;
        int kind;
    };
    // Only family 1 knows the three names, and names are compared case-sensitively; every other
    // row must miss.
    const std::vector<row> rows = {
        {1, "vibrate_preset", true, 1}, {1, "set_oscillator", true, 2}, {1, "set_oscillators", true, 3},
        {1, "vibrate", false, 0},       {1, "Set_oscillator", false, 0}, {2, "set_oscillator", false, 0},
        {0, "vibrate_preset", false, 0},
    };
    for (const auto& r : rows) {
        // -7 is a sentinel: a miss must leave kind exactly as the caller passed it.
        int kind = -7;
        EXPECT_EQ(handler.get_command_kind(r.family, r.name, kind), r.known) << r.family << " " << r.name;
        EXPECT_EQ(kind, r.known ? r.kind : -7) << r.name;
    }
}

TEST_F(handler_fixture, set_oscillator_clamps_its_fields_before_setting_the_generator) {
    struct row {
        std::string payload;
        std::int32_t generator;
        double amplitude;
        double frequency;
    };
    // Clamping traced by the rows: oscillator -3 goes to 0 and 7 goes to 1; amplitude -2.5 rises
    // to 0; frequency 0 or 5 rises to 10 while 9000 passes unchanged; unknown keys, even nested
    // ones, are ignored.
    const std::vector<row> rows = {
        {R"({"oscillator":-3,"amplitude":0.5,"frequency":120})", 0, 0.5, 120.0},
        {R"({"oscillator":7,"amplitude":0.5,"frequency":120})", 1, 0.5, 120.0},
        {R"({"oscillator":1,"amplitude":-2.5,"frequency":120})", 1, 0.0, 120.0},
        {R"({"oscillator":0,"amplitude":1,"frequency":0})", 0, 1.0, 10.0},
        {R"({"oscillator":0,"amplitude":1,"frequency":5})", 0, 1.0, 10.0},
        {R"({"oscillator":0,"amplitude":1,"frequency":9000})", 0, 1.0, 9000.0},
        // Every key missing: generator 0, a silent 220 Hz sine.
        {R"({})", 0, 0.0, 220.0},
        {R"({"frequency":300,"unknown":[1,{"a":2}],"amplitude":0.25})", 0, 0.25, 300.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.payload);
        // A fresh vibration and handler for each row, sharing the fixture's manager, so each row
        // starts with channel 0 free and both generators at their construction values.
        basic_audio_vibration<fake_arm> fresh(nullptr, &corvane::core::now, false);
        handler_type h(&fresh, &manager);
        // Family 1 and the kind constant go straight to handle_command, skipping the name lookup.
        h.handle_command(nullptr, 1, "00A1", ovra::SET_OSCILLATOR, r.payload);
        auto& c = fresh.subsystems()[0];
        EXPECT_TRUE(c.is_bound_to(manager.arms["00A1"].get()));
        const auto& g = c.signal().at(r.generator);
        EXPECT_EQ(g.type(), oscillator_shape::sine_wave);
        EXPECT_FLOAT_EQ(g.amplitude(), r.amplitude);
        EXPECT_FLOAT_EQ(g.frequency(), r.frequency);
        // The other generator keeps its construction values.
        EXPECT_EQ(c.signal().at(1 - r.generator).amplitude(), 0.0);
        EXPECT_EQ(c.signal().at(1 - r.generator).frequency(), 440.0);
    }
}

TEST_F(handler_fixture, payloads_that_do_not_read_change_nothing) {
    struct row {
        std::string name;
        std::string payload;
    };
    // Each payload has one unreadable part: a numeric or unknown shape, a null amplitude, a string
    // frequency, the wrong JSON container for the command, or one bad entry in a list whose other
    // entry is valid. The whole command is then dropped and no channel is bound.
    const std::vector<row> rows = {
        {"set_oscillator", R"({"shape":1})"},
        {"set_oscillator", R"({"shape":"sawtooth"})"},
        {"set_oscillator", R"({"amplitude":null})"},
        {"set_oscillator", R"({"frequency":"high"})"},
        {"set_oscillator", R"([{"oscillator":0}])"},
        {"set_oscillators", R"({"oscillator":0,"amplitude":1})"},
        {"set_oscillators", R"([{"amplitude":1},{"oscillator":1,"shape":"bad"}])"},
        {"set_oscillators", R"([])"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name + " " + r.payload);
        corvane::test::log_capture logs;
        send("00A1", r.name, r.payload);
        EXPECT_FALSE(channel(0).is_bound());
        EXPECT_FALSE(channel(1).is_bound());
        EXPECT_EQ(channel(0).signal().at(0).amplitude(), 0.0);
        // An empty list reads fine yet sets nothing, so it is the one row that logs no error.
        const bool empty_list = r.payload == "[]";
        EXPECT_EQ(logs.records().size(), empty_list ? 0u : 1u);
        if (!empty_list) {
            EXPECT_EQ(logs.records()[0].level, corvane::core::log::severity::error);
            // The error record quotes the payload text verbatim.
            EXPECT_NE(logs.records()[0].message.find(r.payload), std::string::npos);
        }
    }
}

TEST_F(handler_fixture, shapes_by_name_and_a_list_lands_on_one_channel) {
    // Both entries of one set_oscillators list land on the same channel, and the names saw_wave
    // and triangle_wave select shapes.
    send("00B2", "set_oscillators",
         R"([{"oscillator":0,"shape":"saw_wave","amplitude":0.5,"frequency":120},)"
         R"({"oscillator":1,"shape":"triangle_wave","amplitude":0.25,"frequency":60}])");
    EXPECT_TRUE(channel(0).is_bound_to(manager.arms["00B2"].get()));
    EXPECT_FALSE(channel(1).is_bound());
    EXPECT_EQ(channel(0).signal().at(0).type(), oscillator_shape::saw_wave);
    EXPECT_EQ(channel(0).signal().at(1).type(), oscillator_shape::triangle_wave);
    EXPECT_EQ(channel(0).signal().at(1).frequency(), 60.0);
    // Without an oscillator key the setting goes to generator 0, so only its shape changes while
    // generator 1 keeps the triangle.
    send("00B2", "set_oscillator", R"({"shape":"square_wave","amplitude":1})");
    EXPECT_EQ(channel(0).signal().at(0).type(), oscillator_shape::square_wave);
}

// Walks the channel rule step by step: 00A1 takes channel 0, 00B2 the lowest free one, 1, and 00C3
// then finds none and logs a single two-line error record.
TEST_F(handler_fixture, channel_choice_prefers_the_arms_own_then_the_lowest_free) {
    corvane::test::log_capture logs;
    send("00A1", "set_oscillators", R"([{"amplitude":1},{"oscillator":1,"amplitude":0.5,"frequency":30}])");
    send("00B2", "set_oscillator", R"({"amplitude":1})");
    EXPECT_TRUE(channel(0).is_bound_to(manager.arms["00A1"].get()));
    EXPECT_TRUE(channel(1).is_bound_to(manager.arms["00B2"].get()));
    send("00C3", "set_oscillator", R"({"amplitude":1})");
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"Condition \"!gen_ptr\" is true.\n"
                                        "Could not retrieve an available audio_vibration_subsystem. All active."}));
    // Channel 0 frees up: B keeps its own channel 1, C takes channel 0.
    channel(0).release();
    // 00B2 already holds channel 1, so it stays there even though channel 0 is now free and lower.
    send("00B2", "set_oscillator", R"({"amplitude":0.5})");
    EXPECT_TRUE(channel(1).is_bound_to(manager.arms["00B2"].get()));
    EXPECT_FALSE(channel(0).is_bound());
    send("00C3", "set_oscillator", R"({"amplitude":0.75})");
    EXPECT_TRUE(channel(0).is_bound_to(manager.arms["00C3"].get()));
    // C starts silent: its own setting on generator 0, nothing of what A left on generator 1.
    EXPECT_EQ(channel(0).signal().at(0).amplitude(), 0.75);
    EXPECT_EQ(channel(0).signal().at(1).amplitude(), 0.0);
    EXPECT_EQ(channel(0).signal().at(1).frequency(), 440.0);
    // An arm that went away leaves its channel free for the next.
    manager.arms.erase("00B2");
    // 00A1 lost channel 0 to 00C3, and the erased 00B2 no longer keeps channel 1, so 00A1 is given
    // channel 1.
    send("00A1", "set_oscillator", R"({"amplitude":1})");
    EXPECT_TRUE(channel(1).is_bound_to(manager.arms["00A1"].get()));
}

// Arms come back as new objects under their ids, as after an unplug or serial networking off and on.
TEST_F(handler_fixture, a_free_channel_resumes_for_the_arm_it_served_and_is_taken_last_by_another) {
    // After this send, channel 0 has served 00A1; replacing the object next keeps the id but makes
    // a new arm object.
    send("00A1", "set_oscillator", R"({"amplitude":0.5,"frequency":20})");
    EXPECT_TRUE(channel(0).is_bound_to(manager.arms["00A1"].get()));
    manager.arms["00A1"] = std::make_shared<fake_arm>();
    // Another arm takes the channel that served none, and starts silent there.
    send("00B2", "set_oscillator", R"({"oscillator":1,"amplitude":0.05})");
    EXPECT_TRUE(channel(1).is_bound_to(manager.arms["00B2"].get()));
    EXPECT_EQ(channel(1).signal().at(0).amplitude(), 0.0);
    EXPECT_EQ(channel(1).signal().at(1).amplitude(), 0.05F);
    // 00B2 back while 00A1 still away: its own channel again, though channel 0 comes first.
    manager.arms["00B2"] = std::make_shared<fake_arm>();
    send("00B2", "set_oscillator", R"({"oscillator":1,"amplitude":0.05})");
    EXPECT_TRUE(channel(1).is_bound_to(manager.arms["00B2"].get()));
    // 00A1 back: its channel, with the setting it left there.
    send("00A1", "set_oscillator", R"({"oscillator":1,"amplitude":0})");
    EXPECT_TRUE(channel(0).is_bound_to(manager.arms["00A1"].get()));
    EXPECT_EQ(channel(0).signal().at(0).amplitude(), 0.5F);
    EXPECT_EQ(channel(0).signal().at(0).frequency(), 20.0F);
    // Re-plugged again before any tick let go of the old object, which something still holds: the
    // channel moves to the new object.
    const auto old = manager.arms["00A1"];
    manager.arms["00A1"] = std::make_shared<fake_arm>();
    send("00A1", "set_oscillator", R"({"oscillator":1,"amplitude":0})");
    EXPECT_TRUE(channel(0).is_bound_to(manager.arms["00A1"].get()));
    EXPECT_EQ(channel(0).signal().at(0).amplitude(), 0.5F);
    // Every channel served an arm: a third arm takes the lowest free one, silent.
    channel(0).release();
    send("00C3", "set_oscillator", R"({"oscillator":1,"amplitude":0.25})");
    EXPECT_TRUE(channel(0).is_bound_to(manager.arms["00C3"].get()));
    EXPECT_EQ(channel(0).signal().at(0).amplitude(), 0.0);
    EXPECT_EQ(channel(0).signal().at(0).frequency(), 440.0);
}

// An id the manager does not list yields one error record, and the command stops before any
// channel is picked.
TEST_F(handler_fixture, unknown_device_id_is_logged_and_binds_nothing) {
    corvane::test::log_capture logs;
    send("FFFF", "set_oscillator", R"({"amplitude":1})");
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"Condition \"!success\" is true.\nCould not find vantor from device id."}));
    EXPECT_EQ(logs.records()[0].level, corvane::core::log::severity::error);
    EXPECT_FALSE(channel(0).is_bound());
}

// vibrate_preset touches no channel. It logs the random_data_test list as a debug record of five
// values, padding a shorter list with zeros as [7, -8] shows. Six values add an error record
// before the same debug line.
TEST_F(handler_fixture, vibrate_preset_only_logs_what_it_read) {
    struct row {
        std::string payload;
        std::vector<std::string> messages;
    };
    const std::vector<row> rows = {
        {R"({"random_data_test":[1,2,3,4,5]})", {"WOULD VIBRATE (Vantor) | DevId: 00A1, data: [1, 2, 3, 4, 5]"}},
        {R"({"random_data_test":[7,-8]})", {"WOULD VIBRATE (Vantor) | DevId: 00A1, data: [7, -8, 0, 0, 0]"}},
    };
    for (const auto& r : rows) {
        corvane::test::log_capture logs;
        send("00A1", "vibrate_preset", r.payload);
        EXPECT_EQ(logs.messages(), r.messages);
        EXPECT_EQ(logs.records()[0].level, corvane::core::log::severity::debug);
    }
    corvane::test::log_capture logs;
    send("00A1", "vibrate_preset", R"({"random_data_test":[1,2,3,4,5,6]})");
    ASSERT_EQ(logs.records().size(), 2u);
    EXPECT_EQ(logs.records()[0].level, corvane::core::log::severity::error);
    EXPECT_EQ(logs.records()[1].message.rfind("WOULD VIBRATE (Vantor) | DevId: 00A1, data: [", 0), 0u);
    EXPECT_FALSE(channel(0).is_bound());
}

// A second handler over the same vibration and manager; after detach neither set command reaches
// the channels, although the handler object is still alive.
TEST_F(handler_fixture, detached_handler_held_by_a_late_batch_changes_nothing) {
    auto late = std::make_shared<handler_type>(&vibration, &manager);
    late->detach();
    late->handle_command(nullptr, 1, "00A1", ovra::SET_OSCILLATOR, R"({"amplitude":1})");
    late->handle_command(nullptr, 1, "00A1", ovra::SET_OSCILLATORS, R"([{"amplitude":1}])");
    EXPECT_FALSE(channel(0).is_bound());
    EXPECT_EQ(channel(0).signal().at(0).amplitude(), 0.0);
}

// Each of 200 rounds frees both channels and races two arms for them. Whichever arm wins channel
// 0, the other must be on channel 1, so no channel is ever given to two arms. ASSERT stops at the
// first bad round and reports its number.
TEST_F(handler_fixture, two_ports_at_once_never_give_one_channel_to_two_arms) {
    for (int round = 0; round < 200; ++round) {
        channel(0).release();
        channel(1).release();
        std::thread a([&] { handler.handle_command(nullptr, 1, "00A1", ovra::SET_OSCILLATOR, "{}"); });
        std::thread b([&] { handler.handle_command(nullptr, 1, "00B2", ovra::SET_OSCILLATOR, "{}"); });
        a.join();
        b.join();
        const bool a_first = channel(0).is_bound_to(manager.arms["00A1"].get());
        const auto* other = a_first ? manager.arms["00B2"].get() : manager.arms["00A1"].get();
        ASSERT_TRUE(channel(1).is_bound_to(other)) << round;
    }
}

}  // namespace
