// The program on its default ports, in a network of its own.
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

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

// Every WebSocket client of the three ports is told 1001 (going away) and, answering as a browser
// does, sees the connection end in order.
TEST(program_start, sigterm_tells_clients_of_every_port_the_service_is_going_away) {
    corvane::test::service_process service;
    ASSERT_TRUE(service.wait_started()) << service.output();
    const std::uint16_t ports[] = {10000, 10001, 10020};
    std::vector<std::unique_ptr<corvane::test::ws_client>> clients;
    for (const auto port : ports) {
        clients.push_back(std::make_unique<corvane::test::ws_client>());
        ASSERT_TRUE(clients.back()->connect(port, "/", 5s)) << port;
    }
    auto exited = std::async(std::launch::async, [&service] { return service.stop(); });
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto end = clients[i]->answer_close(10s);
        EXPECT_EQ(end.code, 1001) << ports[i];
        EXPECT_EQ(end.end, corvane::test::tcp_end::fin) << ports[i];
    }
    EXPECT_EQ(exited.get(), 0) << service.output();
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
