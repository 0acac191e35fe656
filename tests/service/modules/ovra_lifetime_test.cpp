// How long an Ovra vibration lasts: an oscillator falls silent once the session that set it is
// destroyed, whichever command set it; a channel lets go of an arm object that the devices manager no
// longer lists, takes up another arm silent and resumes for the same arm re-plugged; the context's
// force scale scales (0: mutes) every sample.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/manager/session.hpp"
#include "service/modules/Ovra/command_handler.hpp"
#include "service/modules/fake_devices.hpp"

namespace corvane::service {
namespace {

using namespace std::chrono_literals;
using test::fake_arm;

core::time_point g_now{std::chrono::seconds(700)};
core::time_point fake_now() { return g_now; }

using vibration_type = basic_audio_vibration<fake_arm>;
using handler_type = basic_command_handler<test::fake_devices_manager, fake_arm>;

const std::string SQUARE_HALF = R"({"oscillator":0,"shape":"square_wave","amplitude":0.5,"frequency":50})";
const std::string SQUARE_QUARTER = R"({"oscillator":1,"shape":"square_wave","amplitude":0.25,"frequency":50})";

struct ovra_lifetime : ::testing::Test {
    ovra_lifetime() { arm = devices.add_arm("00A1"); }

    std::shared_ptr<session> open_session(std::uint32_t id) { return std::make_shared<session>(id, nullptr); }
    // One oscillator setting, sent with the fixture's command ("set_oscillators" carries it in a list).
    void set(const std::shared_ptr<session>& from, const std::string& payload, const std::string& id = "00A1") {
        const std::string carried = command == ovra::SET_OSCILLATORS ? "[" + payload + "]" : payload;
        handler.handle_command(from, ovra::ARM_FAMILY, id, command, carried);
    }
    // One 10 ms clock period, then one main-loop tick over it, as the module runs them.
    void period() {
        g_now += 10ms;
        vibration_type::device_data_callback(vibration.playback_device(), 160);
        vibration.update(10e-3, [this](const std::shared_ptr<fake_arm>& a) { return ovra::is_listed(devices, a); });
    }
    vibration_type::subsystem& channel() { return vibration.subsystems()[0]; }

    // Session a shakes arm 00A1 with 0.5; the arm goes, alone or with every arm (serial networking
    // off and on), and its channel lets go. Session b sets 0.05 on arm 00B2, which then gets b's
    // 0.05 alone. 00A1 back as a new object: a's next command on it resumes a's 0.5.
    void another_arm_gets_only_its_own_then_the_same_arm_resumes(bool every_arm) {
        auto other = devices.add_arm("00B2");
        auto a = open_session(1);
        auto b = open_session(2);
        set(a, SQUARE_HALF);
        period();
        ASSERT_EQ(std::fabs(last_z(*arm)), 0.5F);
        devices.arms.erase("00A1");
        if (every_arm) {
            devices.arms.clear();
        }
        period();
        ASSERT_FALSE(channel().is_bound());
        if (every_arm) {
            other = devices.add_arm("00B2");
        }
        set(b, R"({"oscillator":1,"shape":"square_wave","amplitude":0.05,"frequency":50})", "00B2");
        for (int i = 0; i < 20; ++i) {
            period();
            EXPECT_EQ(std::fabs(last_z(*other)), 0.05F) << i;
        }
        auto back = devices.add_arm("00A1");
        set(a, R"({"oscillator":1,"amplitude":0})");
        for (int i = 0; i < 20; ++i) {
            period();
            EXPECT_EQ(std::fabs(last_z(*back)), 0.5F) << i;
            EXPECT_EQ(std::fabs(last_z(*other)), 0.05F) << i;
        }
        // The old object was never driven again.
        EXPECT_EQ(arm->forces.size(), 1u);
    }
    static float last_z(const fake_arm& a) { return a.forces.empty() ? NAN : a.forces.back().z; }

    int command = ovra::SET_OSCILLATOR;
    config::engine_config cfg;
    context ctx{cfg.other, cfg.extensions};
    test::fake_devices_manager devices;
    std::shared_ptr<fake_arm> arm;
    vibration_type vibration{&ctx, &fake_now, false};
    handler_type handler{&vibration, &devices};
};

// The oscillator-setting tests, run with each of the two commands that set oscillators.
struct ovra_ownership : ovra_lifetime, ::testing::WithParamInterface<int> {
    ovra_ownership() { command = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(commands, ovra_ownership, ::testing::Values(ovra::SET_OSCILLATOR, ovra::SET_OSCILLATORS),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == ovra::SET_OSCILLATOR ? "set_oscillator" : "set_oscillators";
                         });

TEST_P(ovra_ownership, oscillator_falls_silent_in_the_tick_its_session_is_gone_then_the_channel_lets_go) {
    auto client = open_session(1);
    set(client, SQUARE_HALF);
    period();
    ASSERT_EQ(last_z(*arm), 0.5F);
    // The session is destroyed (its hold is over): the next tick sends a zero force at once.
    client.reset();
    const std::size_t vibrating = arm->forces.size();
    period();
    EXPECT_EQ(arm->forces.size(), vibrating + 1);
    EXPECT_EQ(last_z(*arm), 0.0F);
    EXPECT_EQ(channel().signal().first().amplitude(), 0.0);
    // Quiet from then on, and released more than 100 ms after the last active sample.
    for (int i = 0; i < 9; ++i) {
        period();
        EXPECT_TRUE(channel().is_bound()) << i;
    }
    period();
    EXPECT_FALSE(channel().is_bound());
    for (std::size_t i = vibrating; i < arm->forces.size(); ++i) {
        EXPECT_EQ(arm->forces[i], core::vec3(0.0F)) << i;
    }
    const std::size_t released = arm->forces.size();
    period();
    EXPECT_EQ(arm->forces.size(), released);
}

TEST_P(ovra_ownership, each_oscillator_ends_with_the_session_that_set_it) {
    auto first = open_session(1);
    auto second = open_session(2);
    set(first, SQUARE_HALF);
    set(second, SQUARE_QUARTER);
    period();
    ASSERT_EQ(std::fabs(last_z(*arm)), 0.75F);
    // The first session goes: only the second one's oscillator is left on the channel.
    first.reset();
    period();
    EXPECT_EQ(last_z(*arm), 0.0F);
    for (int i = 0; i < 20; ++i) {
        period();
        EXPECT_EQ(std::fabs(last_z(*arm)), 0.25F) << i;
    }
    EXPECT_TRUE(channel().is_bound());
    EXPECT_EQ(channel().signal().second().amplitude(), 0.25);
    // The second goes too: zero forces until the channel lets go.
    second.reset();
    for (int i = 0; i < 11; ++i) {
        period();
        if (channel().is_bound()) {
            EXPECT_EQ(last_z(*arm), 0.0F) << i;
        }
    }
    EXPECT_FALSE(channel().is_bound());
    EXPECT_EQ(last_z(*arm), 0.0F);
}

TEST_P(ovra_ownership, after_an_unplug_another_arm_gets_only_its_own_vibration_and_the_arm_back_resumes) {
    another_arm_gets_only_its_own_then_the_same_arm_resumes(false);
}

TEST_P(ovra_ownership, after_serial_off_and_on_another_arm_gets_only_its_own_vibration_and_the_arm_back_resumes) {
    another_arm_gets_only_its_own_then_the_same_arm_resumes(true);
}

TEST_F(ovra_lifetime, force_scale_of_the_context_scales_every_sample_and_zero_mutes) {
    struct row {
        float scale;
        float force;
    };
    const std::vector<row> rows = {{1.0F, 0.5F}, {0.5F, 0.25F}, {2.0F, 1.0F}, {0.0F, 0.0F}, {1.0F, 0.5F}};
    auto client = open_session(1);
    set(client, SQUARE_HALF);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.scale);
        ctx.set_force_scale(r.scale);
        for (int i = 0; i < 20; ++i) {
            period();
            EXPECT_EQ(std::fabs(last_z(*arm)), r.force) << i;
        }
        // Muted is not quiet: the channel keeps the arm while its signal is active.
        EXPECT_TRUE(channel().is_bound());
    }
}

TEST_F(ovra_lifetime, channel_lets_go_of_an_arm_object_no_longer_listed) {
    struct row {
        std::string name;
        void (*event)(test::fake_devices_manager&, fake_arm&);
        bool released;
    };
    const std::vector<row> rows = {
        {"still listed", [](test::fake_devices_manager&, fake_arm&) {}, false},
        {"removed", [](test::fake_devices_manager& d, fake_arm&) { d.arms.erase("00A1"); }, true},
        {"replaced by a re-plugged arm", [](test::fake_devices_manager& d, fake_arm&) { d.add_arm("00A1"); }, true},
        {"stopped, its id cleared", [](test::fake_devices_manager&, fake_arm& a) { a.state.id.clear(); }, true},
    };
    auto client = open_session(1);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        channel().release();
        // The old object stays alive here, as any other holder may keep it.
        auto old = devices.add_arm("00A1");
        set(client, SQUARE_HALF);
        period();
        ASSERT_TRUE(channel().is_bound_to(old.get()));
        r.event(devices, *old);
        const std::size_t before = old->forces.size();
        period();
        period();
        EXPECT_EQ(channel().is_bound(), !r.released);
        EXPECT_EQ(old->forces.size(), r.released ? before : before + 2);
        // The channel does not follow the id to a new object.
        std::shared_ptr<fake_arm> current;
        if (devices.find_vantor3("00A1", current) && current != old) {
            EXPECT_TRUE(current->forces.empty());
        }
    }
}

}  // namespace
}  // namespace corvane::service
