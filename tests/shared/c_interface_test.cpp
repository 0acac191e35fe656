// The C entry points in-process, where the library's log facade is in reach: what the bridge
// hands over, when it stops, and failures injected through the host's callback.
#include "corvane_service_shared.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/log.hpp"
#include "shared/log_records.hpp"

namespace {

using corvane::core::log::severity;

// Fixture: each test begins with an empty record store and the host's recording callback
// registered with the C interface. On teardown it unregisters the host callback and passes an
// empty callback to the core log facade, so no callback outlives the test.
class c_interface : public testing::Test {
protected:
    // Records are cleared before the callback is registered, so counts in a test see only what
    // that test caused.
    c_interface() {
        corvane::test::reset_log_records();
        corvane_register_log_callback(&corvane::test::record_host_log);
    }
    ~c_interface() override {
        corvane_register_log_callback(nullptr);
        corvane::core::log::set_log_callback({}, nullptr);
    }
};

// Every severity logged through the core facade must reach the host as one record, with the
// severity as its int value and the message text alone.
TEST_F(c_interface, bridge_hands_every_severity_with_the_bare_text_to_the_host) {
    corvane_service_handle service = corvane_service_create();
    ASSERT_NE(service, nullptr);
    for (const auto level : {severity::trace, severity::debug, severity::info, severity::warning, severity::error,
                             severity::fatal}) {
        // Records are cleared for each level, so the size check counts only this level's record.
        corvane::test::reset_log_records();
        const std::string text = fmt::format("record at {}", static_cast<int>(level));
        // The file, function and line are supplied, but the check below expects only the text, so
        // the bridge must not prepend them.
        corvane::core::log::log_message(level, "/src/some/file.cpp", "corvane::some::function", 42, text);
        const auto records = corvane::test::log_records();
        ASSERT_EQ(records.size(), 1u) << text;
        EXPECT_EQ(records[0].severity, static_cast<int>(level));
        EXPECT_EQ(records[0].message, text);
    }
    corvane_service_destroy(service);
}

// The host callback stays registered after destroy, yet the later record must not reach it.
TEST_F(c_interface, records_after_destroy_no_longer_reach_the_registered_callback) {
    corvane_service_handle service = corvane_service_create();
    ASSERT_NE(service, nullptr);
    LOG_INFO("while the service lives");
    corvane_service_destroy(service);
    LOG_INFO("after destroy");
    EXPECT_EQ(corvane::test::count_log_records("while the service lives"), 1u);
    EXPECT_EQ(corvane::test::count_log_records("after destroy"), 0u);
}

// A destroyed or foreign handle is never read: every entry point reports it at error severity to
// the host, with or without a live service, and leaves the live service alone.
TEST_F(c_interface, a_handle_that_is_not_the_live_service_is_reported_and_ignored) {
    corvane_service_handle destroyed = corvane_service_create();
    ASSERT_NE(destroyed, nullptr);
    corvane_service_destroy(destroyed);
    int not_a_service = 0;
    // This points at an int, so reading it as a service would be wrong; the rows expect it only to
    // be reported.
    const auto foreign = reinterpret_cast<corvane_service_handle>(&not_a_service);

    struct row {
        const char* function;
        std::function<void(corvane_service_handle)> call;
    };
    // Each row pairs an entry point with its name, which begins the expected error message. For
    // start, it also requires a false result.
    const row rows[] = {
        {"corvane_service_start", [](corvane_service_handle h) { EXPECT_FALSE(corvane_service_start(h)); }},
        {"corvane_service_stop", [](corvane_service_handle h) { corvane_service_stop(h); }},
        {"corvane_service_set_serial_networking",
         [](corvane_service_handle h) { corvane_service_set_serial_networking(h, false); }},
        {"corvane_service_destroy", [](corvane_service_handle h) { corvane_service_destroy(h); }},
    };
    // Runs every row against both the destroyed and the foreign handle. Each call must produce
    // exactly one error record on this thread.
    const auto check_all = [&](const char* when) {
        for (const auto handle : {destroyed, foreign}) {
            for (const auto& r : rows) {
                corvane::test::reset_log_records();
                r.call(handle);
                // The live service logs from its own threads meanwhile; the call logs on this one.
                const auto records = corvane::test::log_records_of_this_thread();
                ASSERT_EQ(records.size(), 1u) << r.function << " " << when;
                EXPECT_EQ(records[0].severity, static_cast<int>(severity::error));
                EXPECT_EQ(records[0].message, fmt::format("{}: handle({}) is not the live service: ignored",
                                                          r.function, fmt::ptr(handle)));
            }
        }
    };
    check_all("with no service");

    corvane_service_handle live = corvane_service_create();
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(corvane_service_start(live));
    // The second pass runs while a started service exists, so a bad handle must not be taken for
    // the live one.
    check_all("beside a live service");
    corvane::test::reset_log_records();
    corvane_service_stop(live);
    // One stop record shows that none of the bad calls, destroy included, had already stopped the
    // live service.
    EXPECT_EQ(corvane::test::count_log_records("Corvane Service has stopped"), 1u) << "the live service still ran";
    corvane_service_destroy(live);
}

// Each row makes one step inside an entry point throw; the entry point reports it and returns.
TEST_F(c_interface, no_exception_leaves_an_entry_point) {
    // throw_on names the step at which the failure is injected. reported is the record the entry
    // point must emit exactly once instead of letting the exception out.
    struct row {
        const char* name;
        const char* throw_on;
        std::function<void(corvane_service_handle&)> call;
        const char* reported;
    };
    const row rows[] = {
        {"create", "creating websocket manager on port 10000",
         [](corvane_service_handle& service) {
             service = corvane_service_create();
             EXPECT_EQ(service, nullptr);
         },
         "Exception in corvane_service_create: injected failure"},
        {"start", "Corvane Service started gracefully",
         [](corvane_service_handle& service) { EXPECT_FALSE(corvane_service_start(service)); },
         "Exception in corvane_service_start: injected failure"},
        {"serial networking", "---> serial networking status changing to enable(false).",
         [](corvane_service_handle& service) { corvane_service_set_serial_networking(service, false); },
         "Exception in corvane_service_set_serial_networking: injected failure"},
        {"stop", "service stopped",
         [](corvane_service_handle& service) {
             // The service must be running so that stopping reaches the step that emits "service
             // stopped".
             ASSERT_TRUE(corvane_service_start(service));
             corvane_service_stop(service);
         },
         "Exception during stop: injected failure"},
        {"destroy", "service stopped",
         [](corvane_service_handle& service) {
             ASSERT_TRUE(corvane_service_start(service));
             corvane_service_destroy(service);
             // Nulled because the handle is already destroyed; passing it again at the loop's
             // destroy would produce an extra error record.
             service = nullptr;
         },
         "Exception during stop: injected failure"},
    };
    for (const auto& r : rows) {
        corvane::test::reset_log_records();
        // The create row makes its own service, so none is created for it here.
        corvane_service_handle service = r.name == std::string("create") ? nullptr : corvane_service_create();
        // The failure is armed only after setup, so the setup's own create does not trip it.
        corvane::test::reset_log_records(r.throw_on);
        EXPECT_NO_THROW(r.call(service)) << r.name;
        EXPECT_EQ(corvane::test::count_log_records(r.reported), 1u) << r.name;
        // For the create and destroy rows the handle is null at this point.
        corvane_service_destroy(service);

        // The failure left nothing behind: a new service starts and stops.
        corvane::test::reset_log_records();
        // A fresh create, start and stop succeeding, with one stop record, shows the failure left
        // no service, lock or callback state behind.
        service = corvane_service_create();
        ASSERT_NE(service, nullptr) << r.name;
        EXPECT_TRUE(corvane_service_start(service)) << r.name;
        corvane_service_destroy(service);
        EXPECT_EQ(corvane::test::count_log_records("Corvane Service has stopped"), 1u) << r.name;
    }
}

}  // namespace
