/*
 * Tests drive the process-wide module registry through add_by_type, create_all, update_all and
 * destroy_all. Each lifecycle call is recorded in g_events to check order, deduplication by type,
 * the capacity limit and the log output. destroy_all drops the instances but keeps the registered
 * types, so create_all can build them again. The fixture clears the registry before and after each
 * test, because its state outlives any one test.
 */
#include "core/module.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"

namespace corvane::core {
namespace {

// Lifecycle calls in the order they happened, such as "<name> created", shared by all modules and
// cleared in SetUp.
std::vector<std::string> g_events;

// Each N is a distinct type, so the registry treats these instantiations as separate modules; NAME
// is the label used in events.
template <int N>
struct recording_module : module {
    static constexpr std::string_view NAME = N == 0 ? "Vantor_UX" : N == 1 ? "Ovra" : "Other";
    recording_module() { g_events.emplace_back(NAME).append(" created"); }
    ~recording_module() override { g_events.emplace_back(NAME).append(" destroyed"); }
    void update() override { g_events.emplace_back(NAME).append(" updated"); }
};

using vantor_ux = recording_module<0>;
using ovra = recording_module<1>;

class module_registry : public testing::Test {
protected:
    void SetUp() override {
        modules::clear();
        g_events.clear();
    }
    void TearDown() override { modules::clear(); }
    test::log_capture _log;
};

// Before create_all there are no instances, so update_all has nothing to call.
TEST_F(module_registry, update_before_create_does_nothing) {
    modules::add_by_type<vantor_ux>();
    modules::update_all();
    EXPECT_TRUE(g_events.empty());
    EXPECT_FALSE(modules::modules_created());
}

// Creation, update and destruction all run in registration order, destruction included, and
// update_all after destroy_all does nothing. Only creation writes to the log: one info record per
// module, attributed to creator_func.
TEST_F(module_registry, create_update_destroy_follow_registration_order) {
    modules::add_by_type<vantor_ux>();
    modules::add_by_type<ovra>();
    modules::create_all();
    EXPECT_TRUE(modules::modules_created());
    modules::update_all();
    modules::destroy_all();
    modules::update_all();
    EXPECT_EQ(g_events, (std::vector<std::string>{"Vantor_UX created", "Ovra created", "Vantor_UX updated",
                                                  "Ovra updated", "Vantor_UX destroyed", "Ovra destroyed"}));
    const auto entries = _log.records();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Creating module : Vantor_UX");
    EXPECT_EQ(entries[1].message, "Creating module : Ovra");
    EXPECT_EQ(entries[0].level, log::severity::info);
    EXPECT_EQ(entries[0].function, "corvane::core::modules::creator_func");
}

// destroy_all keeps both registrations, so a second create_all rebuilds both instances.
TEST_F(module_registry, destroyed_modules_are_created_again_on_restart) {
    modules::add_by_type<vantor_ux>();
    modules::add_by_type<ovra>();
    modules::create_all();
    modules::destroy_all();
    EXPECT_EQ(modules::module_count(), 2);
    g_events.clear();
    modules::create_all();
    modules::update_all();
    EXPECT_EQ(g_events, (std::vector<std::string>{"Vantor_UX created", "Ovra created", "Vantor_UX updated",
                                                  "Ovra updated"}));
}

// Registration is keyed by type, so repeats are ignored: the count stays at 2 and each module is
// built once.
TEST_F(module_registry, registering_a_type_twice_creates_it_once) {
    // An engine constructed a second time registers its modules again.
    for (int engine = 0; engine < 2; ++engine) {
        modules::add_by_type<vantor_ux>();
        modules::add_by_type<ovra>();
    }
    EXPECT_EQ(modules::module_count(), 2);
    modules::create_all();
    EXPECT_EQ(g_events, (std::vector<std::string>{"Vantor_UX created", "Ovra created"}));
}

// A second create_all builds the new instance before the old one is destroyed, as the event order
// shows.
TEST_F(module_registry, create_twice_replaces_the_modules) {
    modules::add_by_type<ovra>();
    modules::create_all();
    modules::create_all();
    EXPECT_EQ(g_events, (std::vector<std::string>{"Ovra created", "Ovra created", "Ovra destroyed"}));
}

// Instantiated once per N to produce many distinct types that share the label "numbered".
template <int N>
struct numbered_module : module {
    static constexpr std::string_view NAME = "numbered";
    void update() override {}
};

// The fold expression registers numbered_module<N> for each N in the sequence, in order.
template <int... N>
void register_numbered(std::integer_sequence<int, N...>) {
    (modules::add_by_type<numbered_module<N>>(), ...);
}

// Filling all MAX_MODULES_COUNT slots logs nothing. One more type is refused with a single error
// record naming the failed condition, and the count stays at the limit.
TEST_F(module_registry, registry_holds_at_most_128_types) {
    register_numbered(std::make_integer_sequence<int, modules::MAX_MODULES_COUNT>());
    EXPECT_EQ(modules::module_count(), modules::MAX_MODULES_COUNT);
    EXPECT_TRUE(_log.records().empty());
    modules::add_by_type<ovra>();
    EXPECT_EQ(modules::module_count(), modules::MAX_MODULES_COUNT);
    const auto entries = _log.records();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, log::severity::error);
    EXPECT_EQ(entries[0].message, "Condition \"_module_count >= MAX_MODULES_COUNT\" is true.");
    EXPECT_EQ(entries[0].function, "corvane::core::modules::add_by_type");
}

// Number of slow_module updates running right now; a nonzero value in the destructor means an
// instance was destroyed mid-update.
std::atomic<int> g_live_updates{0};
std::atomic<bool> g_destroyed_while_updating{false};

// update yields while it is counted as running, which widens the window in which a concurrent
// destroy_all could delete the instance.
struct slow_module : module {
    static constexpr std::string_view NAME = "slow";
    ~slow_module() override {
        if (g_live_updates.load() != 0) {
            g_destroyed_while_updating = true;
        }
    }
    void update() override {
        ++g_live_updates;
        std::this_thread::yield();
        --g_live_updates;
    }
};

// A ticker thread calls update_all nonstop while the main thread runs 200 create/destroy rounds.
// destroy_all has to wait for any update in progress, or the destructor would see a live update.
TEST_F(module_registry, destroy_waits_for_a_running_update) {
    modules::add_by_type<slow_module>();
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) {
            modules::update_all();
        }
    });
    for (int round = 0; round < 200; ++round) {
        modules::create_all();
        modules::destroy_all();
    }
    stop = true;
    ticker.join();
    EXPECT_FALSE(g_destroyed_while_updating);
}

}  // namespace
}  // namespace corvane::core
