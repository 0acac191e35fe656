// The program on its default ports, in a network of its own.
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/service_process.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;

TEST(program_start, serves_the_events_port_and_stops_cleanly) {
    corvane::test::service_process service;
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client events;
    EXPECT_TRUE(events.connect(10020, "/", 5s));
    EXPECT_EQ(service.stop(), 0) << service.output();
    EXPECT_NE(service.output().find("service stopped gracefully"), std::string::npos) << service.output();
}

// As systemd runs the unit: in the foreground on the default ports until SIGTERM.
TEST(program_start, run_mode_serves_until_sigterm_and_exits_with_0) {
    corvane::test::service_options options;
    options.args = {"--run"};
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client events;
    EXPECT_TRUE(events.connect(10020, "/", 5s));
    EXPECT_EQ(service.stop(), 0) << service.output();
    EXPECT_NE(service.output().find("service corvane-vantor-service daemon: stopped"), std::string::npos)
        << service.output();
    EXPECT_TRUE(std::filesystem::exists(service.data_folder() / "corvane-vantor-service-run.log"));
}

}  // namespace
