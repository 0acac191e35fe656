// The built program's ports as clients reach them: over either loopback, and with requests sent
// ahead of their replies.
#include <gtest/gtest.h>

#include <string>

#include "e2e/service_process.hpp"
#include "support/private_network.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::test::IPV4_LOOPBACK;
using corvane::test::IPV6_LOOPBACK;

constexpr std::uint16_t PORTS[] = {10000, 10001, 10020};
const std::string OK_REPLY = R"({"ok":true,"error":""})";

// A client whose "localhost" is ::1 reaches every port as well as one whose is 127.0.0.1.
TEST(network_e2e, every_port_serves_websocket_and_http_over_both_loopbacks) {
    if (const auto missing = corvane::test::ipv6_loopback_missing(); !missing.empty()) {
        GTEST_SKIP() << "no IPv6 loopback in this network namespace: " << missing;
    }
    corvane::test::service_process service;
    ASSERT_TRUE(service.wait_started()) << service.output();
    for (const auto port : PORTS) {
        for (const char* host : {IPV6_LOOPBACK, IPV4_LOOPBACK}) {
            SCOPED_TRACE(std::string(host) + " port " + std::to_string(port));
            const auto version = corvane::test::http_request(port, "GET", "/version", {}, {}, 5s, host);
            ASSERT_TRUE(version);
            EXPECT_EQ(version->status, 200);
            EXPECT_NE(version->body.find("\"project_version\""), std::string::npos) << version->body;
            corvane::test::ws_client client;
            EXPECT_TRUE(client.connect(port, "/", 5s, host));
        }
    }
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// Requests written at once, far more than are handled ahead of their replies: every one is
// answered in order, and the force scale read back is the last one set.
TEST(network_e2e, pipelined_requests_are_all_answered_and_the_last_setting_stays) {
    corvane::test::service_process service;
    ASSERT_TRUE(service.wait_started()) << service.output();
    const std::string host = corvane::test::ipv6_loopback_missing().empty() ? IPV6_LOOPBACK : IPV4_LOOPBACK;

    corvane::test::tcp_test_connection versions;
    ASSERT_TRUE(versions.connect(10000, 5s, host));
    std::string gets;
    for (int i = 0; i < 200; ++i) gets += "GET /version HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_TRUE(versions.write(gets));
    for (int i = 1; i <= 200; ++i) {
        const auto reply = corvane::test::read_http_reply(versions, false, 5s);
        ASSERT_TRUE(reply) << "version reply " << i << " missing";
        EXPECT_EQ(reply->status, 200);
    }

    // Multiples of 1/64, each exact as a float and in the status report.
    constexpr int SETTINGS = 100;
    auto scale = [](int i) { return std::to_string(i / 64.0); };
    corvane::test::tcp_test_connection settings;
    ASSERT_TRUE(settings.connect(10001, 5s, host));
    std::string posts;
    for (int i = 1; i <= SETTINGS; ++i) {
        const std::string body = R"({"force_scale":)" + scale(i) + "}";
        posts += "POST /force_scale HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    ASSERT_TRUE(settings.write(posts));
    for (int i = 1; i <= SETTINGS; ++i) {
        const auto reply = corvane::test::read_http_reply(settings, false, 5s);
        ASSERT_TRUE(reply) << "setting reply " << i << " missing";
        EXPECT_EQ(reply->body, OK_REPLY);
    }
    const auto status = corvane::test::http_request(10001, "GET", "/expert/status", {}, {}, 5s, host);
    ASSERT_TRUE(status);
    EXPECT_NE(status->body.find(R"("force_scale":1.5625,)"), std::string::npos) << status->body;
    EXPECT_EQ(service.stop(), 0) << service.output();
}

}  // namespace
