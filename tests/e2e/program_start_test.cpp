// The program on its default ports, in a network of its own.
#include <filesystem>
#include <fstream>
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

constexpr std::uint16_t PORTS[] = {10000, 10001, 10020};
const std::string UPGRADE =
    "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
const std::string VERSION_REQUEST = "GET /version HTTP/1.1\r\nHost: x\r\n\r\n";

// While the stop waits on a client that never answers its close frame, no port takes a new client
// or request: a new connection is refused, and a connection that was open already gets 503 with
// Connection: close and the CORS header for a request and for an upgrade alike.
TEST(program_start, no_port_takes_a_new_client_while_the_stop_waits_on_a_silent_one) {
    corvane::test::service_process service;
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client silent;
    ASSERT_TRUE(silent.connect(10000, "/", 5s));
    // Two kept-alive connections a port, served once before the stop.
    std::vector<std::unique_ptr<corvane::test::tcp_test_connection>> kept;
    for (const auto port : PORTS) {
        for (int i = 0; i < 2; ++i) {
            kept.push_back(std::make_unique<corvane::test::tcp_test_connection>());
            ASSERT_TRUE(kept.back()->connect(port, 5s)) << port;
            ASSERT_TRUE(kept.back()->write(VERSION_REQUEST));
            const auto reply = corvane::test::read_http_reply(*kept.back(), false, 5s);
            ASSERT_TRUE(reply && reply->status == 200) << port;
        }
    }

    auto exited = std::async(std::launch::async, [&service] { return service.stop(); });
    // Past its snapshot to the close frame, never answered.
    auto frame = silent.receive_frame(10s);
    while (frame && frame->opcode != corvane::test::ws_opcode::close) frame = silent.receive_frame(10s);
    ASSERT_TRUE(frame) << service.output();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto port = PORTS[i / 2];
        const std::string& request = i % 2 == 0 ? VERSION_REQUEST : UPGRADE;
        SCOPED_TRACE(std::to_string(port) + " " + request);
        ASSERT_TRUE(kept[i]->write(request));
        const auto reply = corvane::test::read_http_reply(*kept[i], false, 5s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 503);
        EXPECT_EQ(reply->header("connection"), "close");
        EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
        EXPECT_NE(kept[i]->wait_end(5s), corvane::test::tcp_end::open);
        if (i % 2 == 0) {
            corvane::test::tcp_test_connection fresh;
            EXPECT_FALSE(fresh.connect(port)) << "a new connection is refused";
            corvane::test::ws_client upgrade;
            EXPECT_FALSE(upgrade.connect(port));
        }
    }
    EXPECT_EQ(exited.get(), 0) << service.output();
}

// Clients that close, vanish or break a rule, and the service's own closes, are ordinary endings:
// the program's HTTP log has no error record after them.
TEST(program_start, ordinary_endings_of_connections_leave_no_error_in_the_http_log) {
    corvane::test::service_process service;
    ASSERT_TRUE(service.wait_started()) << service.output();
    using corvane::test::ws_client;
    using corvane::test::ws_opcode;
    {
        ws_client closing;
        ASSERT_TRUE(closing.connect(10020, "/", 5s));
        EXPECT_TRUE(closing.close(5s));
        ws_client dropping;
        ASSERT_TRUE(dropping.connect(10001, "/", 5s));
        dropping.tcp().close();
        ASSERT_TRUE(corvane::test::send_and_reset(10000, UPGRADE, "\r\n\r\n"));
        // A message over the session ports' 1 MiB cap, sent whole as a browser does, then the
        // answer to the service's 1009.
        ws_client too_big;
        ASSERT_TRUE(too_big.connect(10000, "/", 5s));
        ASSERT_TRUE(too_big.send_raw(corvane::test::encode_client_frame(ws_opcode::binary, std::string(3 << 20, 'b'))));
        const auto end = too_big.answer_close(5s);
        EXPECT_EQ(end.code, 1009);
        corvane::test::tcp_test_connection half;
        ASSERT_TRUE(half.connect(10001, 5s));
        ASSERT_TRUE(half.write("POST /force_scale HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{"));
        half.shutdown_send();
        EXPECT_TRUE(half.wait_closed(5s));
        ASSERT_TRUE(corvane::test::send_and_reset(10020, "POST /force_scale HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{"));
    }
    ws_client silent;
    ASSERT_TRUE(silent.connect(10020, "/", 5s));
    EXPECT_EQ(service.stop(), 0) << service.output();

    std::string http_log;
    for (const auto& entry : std::filesystem::directory_iterator(service.data_folder())) {
        if (entry.path().filename().string().ends_with("-http.log")) {
            std::ifstream in(entry.path());
            http_log += std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    ASSERT_NE(http_log.find("websocket closed (1009)"), std::string::npos) << http_log;
    EXPECT_EQ(http_log.find("] [error] "), std::string::npos) << http_log;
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
