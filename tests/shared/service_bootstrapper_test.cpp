#include "service/service_bootstrapper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/module.hpp"
#include "service/engine.hpp"
#include "shared/log_records.hpp"
#include "support/port_holder.hpp"
#include "support/ws_client.hpp"

namespace corvane::service {
namespace {

constexpr std::uint16_t EVENTS_PORT = 10020;
constexpr std::uint16_t SESSION_PORT_3_0 = 10000;

std::atomic<int> g_probes_alive{0};

struct probe_module : core::module {
    static constexpr std::string_view NAME = "probe";
    probe_module() { ++g_probes_alive; }
    ~probe_module() override { --g_probes_alive; }
    void update() override {}
};

bool events_port_accepts() {
    test::tcp_test_connection connection;
    return connection.connect(EVENTS_PORT);
}

class bootstrapper : public testing::Test {
protected:
    bootstrapper() {
        test::reset_log_records();
        test::record_facade_log();
    }
    ~bootstrapper() override {
        core::log::set_log_callback({}, nullptr);
    }
};

TEST_F(bootstrapper, runs_the_same_engine_on_a_new_worker_at_every_start) {
    service_bootstrapper service;
    engine* const built = engine::get_instance();
    ASSERT_NE(built, nullptr);

    for (int run = 1; run <= 2; ++run) {
        ASSERT_TRUE(service.start());
        EXPECT_EQ(engine::get_instance(), built);
        EXPECT_TRUE(engine::get_instance()->is_started());
        EXPECT_TRUE(test::wait_for_log_records("service worker running", static_cast<std::size_t>(run)));

        EXPECT_FALSE(service.start());
        EXPECT_EQ(test::count_log_records("Corvane Service is already running..."), static_cast<std::size_t>(run));

        service.stop();
        EXPECT_FALSE(engine::get_instance()->is_started());
        EXPECT_EQ(test::count_log_records("service worker finished"), static_cast<std::size_t>(run));
        EXPECT_EQ(test::count_log_records("Corvane Service has stopped"), static_cast<std::size_t>(run));

        const auto records_after_stop = test::log_records().size();
        service.stop();
        EXPECT_EQ(test::log_records().size(), records_after_stop) << "a second stop logs nothing";
    }
    // The events port belongs to the engine, not to a run.
    EXPECT_TRUE(events_port_accepts());
}

// Counts creations per start against the registry itself, so it covers whatever modules the
// engine registers.
TEST_F(bootstrapper, restarted_service_creates_every_registered_module_again) {
    core::modules::clear();
    {
        service_bootstrapper service;
        core::modules::add_by_type<probe_module>();
        const auto registered = static_cast<std::size_t>(core::modules::module_count());

        for (std::size_t run = 1; run <= 2; ++run) {
            ASSERT_TRUE(service.start());
            EXPECT_TRUE(core::modules::modules_created());
            EXPECT_EQ(g_probes_alive.load(), 1);
            EXPECT_EQ(test::count_log_records_starting("Creating module : "), run * registered);
            service.stop();
            EXPECT_EQ(g_probes_alive.load(), 0);
            EXPECT_EQ(static_cast<std::size_t>(core::modules::module_count()), registered);
        }
    }
    core::modules::clear();
}

TEST_F(bootstrapper, stop_halts_the_worker_even_when_the_engine_stop_throws) {
    service_bootstrapper service;
    ASSERT_TRUE(service.start());
    test::reset_log_records("service stopped");

    service.stop();
    EXPECT_EQ(test::count_log_records("Exception during stop: injected failure"), 1u);
    EXPECT_EQ(test::count_log_records("service worker finished"), 1u);
    EXPECT_EQ(test::count_log_records("Corvane Service has stopped"), 0u);

    // A worker left running would make this start (or the destructor) end the process.
    EXPECT_TRUE(service.start());
    service.stop();
    EXPECT_EQ(test::count_log_records("Corvane Service has stopped"), 1u);
}

TEST_F(bootstrapper, failed_start_logs_why_and_starts_no_worker) {
    service_bootstrapper service;
    std::optional<test::port_holder> holder(SESSION_PORT_3_0);
    test::reset_log_records();

    EXPECT_FALSE(service.start());
    const auto records = test::log_records();
    ASSERT_GE(records.size(), 3u);
    const std::vector<test::log_record> last_three(records.end() - 3, records.end());
    const std::vector<std::pair<int, std::string>> expected = {
        {4, "Corvane Service is unable to start"},
        {3, "Check that no other instances of the service is running"},
        {2, "Corvane Service stopped gracefully"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(last_three[i].severity, expected[i].first) << i;
        EXPECT_EQ(last_three[i].message, expected[i].second) << i;
    }
    EXPECT_EQ(test::count_log_records("service worker running"), 0u);

    service.stop();
    EXPECT_EQ(test::log_records().size(), records.size()) << "stop of a service that never ran logs nothing";

    holder.reset();
    EXPECT_TRUE(service.start());
}

TEST_F(bootstrapper, serial_networking_switched_before_start_holds_once_started) {
    service_bootstrapper service;
    service.set_serial_networking(false);
    EXPECT_FALSE(engine::get_instance()->get_context().is_serial_enabled());
    ASSERT_TRUE(service.start());
    EXPECT_FALSE(engine::get_instance()->get_context().is_serial_enabled());
    service.set_serial_networking(true);
    EXPECT_TRUE(engine::get_instance()->get_context().is_serial_enabled());
}

TEST_F(bootstrapper, destruction_stops_a_running_service_and_frees_its_ports) {
    struct row {
        const char* name;
        bool started;
        std::size_t stop_lines;
    };
    for (const auto& r : {row{"running", true, 1}, row{"never started", false, 0}}) {
        test::reset_log_records();
        {
            service_bootstrapper service;
            ASSERT_TRUE(events_port_accepts()) << r.name;
            if (r.started) {
                ASSERT_TRUE(service.start()) << r.name;
            }
        }
        EXPECT_EQ(test::count_log_records("Corvane Service has stopped"), r.stop_lines) << r.name;
        EXPECT_EQ(test::count_log_records("service stopped"), r.stop_lines) << r.name;
        EXPECT_EQ(engine::get_instance(), nullptr) << r.name;
        EXPECT_FALSE(events_port_accepts()) << r.name;
    }
}

}  // namespace
}  // namespace corvane::service
