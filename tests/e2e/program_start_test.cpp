// The program on its default ports, in a network of its own.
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

}  // namespace
