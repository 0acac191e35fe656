// Closes the server starts, seen by a client that behaves as a browser: it reads the server's
// close frame, answers with its own, and expects the code and an orderly end (FIN, no reset).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

#include "server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/ws_client.hpp"

namespace corvane::service::network {
namespace {

using namespace std::chrono_literals;
using testing::recording_server;
using test::tcp_end;
using test::ws_client;
using test::ws_opcode;

// Close status codes from RFC 6455 that these tests expect: going away when the server stops,
// policy violation for a message left unfinished past the timeout, and too big when the size cap
// is exceeded.
constexpr std::uint16_t GOING_AWAY = 1001;
constexpr std::uint16_t POLICY_VIOLATION = 1008;
constexpr std::uint16_t MESSAGE_TOO_BIG = 1009;
// This is both the server's WebSocket message cap and the base for the sizes the tests send, so
// those messages stay just over or well over the cap if it changes.
constexpr std::size_t CAP = 4096;

// True only when a GET of /version gets status 200. A refused, dropped or 503 request counts as
// not served, so this can be polled until a connection slot frees up.
bool serves(std::uint16_t port) {
    const auto reply = test::http_request(port, "GET", "/version");
    return reply && reply->status == 200;
}

// Server with a small WebSocket cap and a short message timeout.
void configure(recording_server& server) {
    // The /version route gives serves() something to hit. The 300 ms timeout is what closes the
    // unfinished-message row well within its 3 s wait.
    server.http.add_get("/version", [](const http_request&, http_response& out) { out.body = "{}"; });
    server.server.set_max_websocket_message_size(CAP);
    server.server.set_message_timeout(300ms);
}

// Each TEST_F gets a server that is configured but not yet started, so a test can change settings
// such as the connection cap before calling start.
class websocket_closing : public ::testing::Test {
protected:
    void SetUp() override { configure(server); }

    recording_server server;
};

// A plain TEST rather than the fixture, because each row builds and starts its own server; the
// open, close and message events checked at the end then belong to that row only.
TEST(websocket_closing_codes, each_close_the_server_starts_carries_its_code_and_ends_without_a_reset) {
    struct row {
        const char* name;
        std::function<void(ws_client&)> provoke;
        std::uint16_t code;
    };
    // In the second row each fragment is CAP / 2 + 1 = 2049 bytes, under the cap on its own, but
    // together they make 4098 > 4096, so only the message's running sum can trip the cap.
    const std::vector<row> rows = {
        // Whole, as a browser sends it: the server closes at the header and still reads the rest.
        {"message over the cap",
         [](ws_client& c) { c.send_raw(test::encode_client_frame(ws_opcode::text, std::string(CAP + 1000, 'b'))); },
         MESSAGE_TOO_BIG},
        {"fragments summing over the cap",
         [](ws_client& c) {
             c.send_frame(ws_opcode::text, std::string(CAP / 2 + 1, 'f'), false);
             c.send_frame(ws_opcode::continuation, std::string(CAP / 2 + 1, 'f'), true);
         },
         MESSAGE_TOO_BIG},
        {"message left unfinished past the timeout",
         [](ws_client& c) { c.send_frame(ws_opcode::text, "first fragment", false); }, POLICY_VIOLATION},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        recording_server server;
        configure(server);
        ASSERT_TRUE(server.start());
        ws_client client;
        ASSERT_TRUE(client.connect(server.port()));
        ASSERT_TRUE(server.wait_for("open"));
        r.provoke(client);
        // Reads the server's close frame, sends one back, then waits up to 3 s for the TCP end.
        // The returned code and the kind of end are checked against the row.
        const auto end = client.answer_close(3s);
        EXPECT_EQ(end.code, r.code);
        EXPECT_EQ(end.end, tcp_end::fin) << "a reset loses the close for a browser";
        EXPECT_TRUE(server.wait_for("close"));
        // This holds even for the first row, whose payload the server keeps reading after it has
        // started the close.
        EXPECT_TRUE(server.events("message").empty()) << "nothing of a refused message is delivered";
    }
}

TEST_F(websocket_closing, a_client_still_sending_its_message_when_the_close_comes_sees_an_orderly_end) {
    ASSERT_TRUE(server.start());
    ws_client client;
    ASSERT_TRUE(client.connect(server.port()));
    // The frame announces CAP * 4 = 16384 bytes. Its header fits in the first 100 bytes sent, so
    // the server closes while most of the payload has yet to arrive.
    const std::string too_big = test::encode_client_frame(ws_opcode::text, std::string(CAP * 4, 'b'));
    // Only part of the frame goes out before the close is read, so the server's close reaches a
    // client that is mid-message.
    ASSERT_TRUE(client.send_raw(too_big.substr(0, 100)));
    const auto close = client.receive_frame(3s);
    ASSERT_TRUE(close);
    ASSERT_EQ(close->opcode, ws_opcode::close);
    // Under RFC 6455 a close payload opens with the status code as two bytes, high byte first; the
    // failure message names the expected code.
    EXPECT_EQ(close->payload, std::string("\x03\xF1", 2)) << "1009";
    // As a browser: the rest of the message goes out first, then the answer to the close.
    ASSERT_TRUE(client.send_raw(too_big.substr(100)));
    // To find this close answer the server must read and discard the rest of the payload. Closing
    // with those bytes unread would make the kernel end the connection with a reset instead of a
    // FIN.
    ASSERT_TRUE(client.send_frame(ws_opcode::close, close->payload));
    EXPECT_EQ(client.tcp().wait_end(3s), tcp_end::fin);
    EXPECT_TRUE(server.events("message").empty());
}

TEST_F(websocket_closing, the_socket_closes_after_the_linger_when_the_client_never_answers) {
    ASSERT_TRUE(server.start());
    ws_client silent;
    ASSERT_TRUE(silent.connect(server.port()));
    // A header announcing 512 MiB and nothing more: the server must not wait for the payload.
    ASSERT_TRUE(silent.send_raw(test::encode_frame_header(0x81, 512ull << 20, true) + "mask"));
    // The close comes from the header alone; none of the announced payload is ever sent.
    const auto close = silent.receive_frame(3s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, ws_opcode::close);
    EXPECT_EQ(close->payload, std::string("\x03\xF1", 2)) << "1009";
    // The client never answers, so this FIN comes from the server giving up after its linger,
    // which must happen within 5 s.
    EXPECT_EQ(silent.tcp().wait_end(5s), tcp_end::fin);
    // eventually polls until the server has dropped the connection from its count, or until 5 s
    // pass.
    EXPECT_TRUE(test::eventually([&] { return server.server.connection_count() == 0; }, 5s));
}

TEST_F(websocket_closing, a_closing_connection_keeps_its_place_under_the_cap_until_its_socket_closes) {
    // With one connection allowed, the WebSocket client fills the only slot. The cap is set before
    // start.
    server.server.set_max_connections(1);
    ASSERT_TRUE(server.start());
    ws_client closing;
    ASSERT_TRUE(closing.connect(server.port()));
    // One byte over the cap makes the server start the close.
    ASSERT_TRUE(closing.send_text(std::string(CAP + 1, 'c')));
    const auto close = closing.receive_frame(3s);
    ASSERT_TRUE(close);
    ASSERT_EQ(close->opcode, ws_opcode::close);
    // The server reports the close here while the socket is still open, waiting for the client's
    // answer.
    ASSERT_TRUE(server.wait_for("close"));

    const auto refused = test::http_request(server.port(), "GET", "/version");
    // Either no reply at all or a 503 counts as refused, because the closing connection still
    // takes the slot.
    EXPECT_TRUE(!refused || refused->status == 503) << "the closing connection still holds the only place";

    ASSERT_TRUE(closing.send_frame(ws_opcode::close, close->payload));
    EXPECT_EQ(closing.tcp().wait_end(3s), tcp_end::fin);
    // Polled for up to 5 s rather than checked once, since the client may see the FIN before the
    // server has freed the slot.
    EXPECT_TRUE(test::eventually([&] { return serves(server.port()); }, 5s)) << "the place is free again";
}

TEST_F(websocket_closing, stop_tells_every_client_1001_and_runs_no_route_while_it_waits) {
    // served counts how often the route runs. The pre-increment makes the first reply's body "1".
    std::atomic<int> served{0};
    server.http.add_get("/count", [&served](const http_request&, http_response& out) {
        out.body = std::to_string(++served);
    });
    ASSERT_TRUE(server.start());
    ws_client answering;
    ws_client silent;
    ASSERT_TRUE(answering.connect(server.port()));
    ASSERT_TRUE(silent.connect(server.port()));
    // Waits for two open events, one for each client.
    ASSERT_TRUE(server.wait_for("open", 2));
    // A raw connection kept alive after one request, so the request sent during the stop arrives
    // on a connection that was already accepted.
    test::tcp_test_connection http;
    ASSERT_TRUE(http.connect(server.port()));
    const std::string request = "GET /count HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(http.write(request));
    const auto before = test::read_http_reply(http);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->body, "1");

    // stop blocks while it waits on the silent client, so it runs on another thread. The future
    // from std::async also waits for stop in its destructor, so the test never ends with stop
    // still running.
    auto stopped = std::async(std::launch::async, [this] { server.server.stop(); });
    const auto end = answering.answer_close(3s);
    EXPECT_EQ(end.code, GOING_AWAY);
    EXPECT_EQ(end.end, tcp_end::fin);
    // The silent client holds the stop for up to its linger; the kept-alive connection is not served.
    ASSERT_TRUE(server.wait_for("close", 2));
    ASSERT_TRUE(http.write(request));
    const auto during = test::read_http_reply(http, false, 3s);
    EXPECT_TRUE(!during || during->status == 503);
    // The count stays at 1 even when the request got no reply, which shows the route itself did
    // not run.
    EXPECT_EQ(served, 1) << "no route runs once the server is stopping";

    // stop must return within 5 s, so its wait on the silent client is bounded.
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    // When it finally reads, the silent client still finds the 1001 close. The server may be gone
    // by then, so the end may be a FIN or a reset, but the connection may not still be open.
    const auto late = silent.answer_close(3s);
    EXPECT_EQ(late.code, GOING_AWAY);
    EXPECT_NE(late.end, tcp_end::open);
    EXPECT_FALSE(server.server.is_running());
}

// Kept-alive connections opened before the server stops taking clients: a plain request and an
// upgrade, each answered 503 with Connection: close and the CORS header, then the connection ends.
void expect_open_connections_refused(std::uint16_t port, test::tcp_test_connection (&kept)[2]) {
    // Both connections must already have had one request answered. ASSERT failures here return
    // only from this function.
    const std::string requests[] = {
        "GET /version HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(requests[i]);
        ASSERT_TRUE(kept[i].write(requests[i]));
        const auto reply = test::read_http_reply(kept[i], false, 3s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 503);
        EXPECT_EQ(reply->header("connection"), "close");
        EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
        // The server ends each connection itself after sending the 503.
        EXPECT_EQ(kept[i].wait_end(3s), tcp_end::fin);
    }
    test::tcp_test_connection fresh;
    EXPECT_FALSE(fresh.connect(port)) << "the listener is closed";
    ws_client upgrade;
    EXPECT_FALSE(upgrade.connect(port));
}

// A CORS-allowing server with one WebSocket client and two connections that have been served
// once and stay open.
void start_with_clients(recording_server& server, ws_client& client, test::tcp_test_connection (&kept)[2]) {
    // CORS is enabled so the refusal helper can check access-control-allow-origin. ASSERT failures
    // return only from this helper, so callers check HasFatalFailure right after calling it.
    server.http.allow_cors();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(server.wait_for("open"));
    // Each connection gets one 200 first, so the later request is a second request on a kept-alive
    // connection rather than a new accept.
    for (auto& tcp : kept) {
        ASSERT_TRUE(tcp.connect(server.port()));
        ASSERT_TRUE(tcp.write("GET /version HTTP/1.1\r\nHost: x\r\n\r\n"));
        const auto reply = test::read_http_reply(tcp);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
    }
}

TEST_F(websocket_closing, while_the_stop_waits_on_a_silent_client_no_new_client_or_request_is_taken) {
    ws_client silent;
    test::tcp_test_connection kept[2];
    start_with_clients(server, silent, kept);
    ASSERT_FALSE(HasFatalFailure());

    // Run on another thread because stop keeps waiting on the silent client, which never answers
    // in this test.
    auto stopped = std::async(std::launch::async, [this] { server.server.stop(); });
    // Not answered: the stop waits up to its linger on this client.
    const auto close = silent.receive_frame(3s);
    ASSERT_TRUE(close);
    ASSERT_EQ(close->opcode, ws_opcode::close);
    // The refusals are checked while stop is still waiting, since the silent client has not
    // answered.
    expect_open_connections_refused(server.port(), kept);
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
}

TEST_F(websocket_closing, after_stop_accepting_open_clients_are_served_and_new_ones_refused) {
    ws_client open;
    test::tcp_test_connection kept[2];
    start_with_clients(server, open, kept);
    ASSERT_FALSE(HasFatalFailure());

    // Only the listener and requests on plain connections are refused; the open WebSocket client
    // keeps working in both directions.
    server.server.stop_accepting();
    expect_open_connections_refused(server.port(), kept);
    ASSERT_TRUE(open.send_text("still here"));
    EXPECT_TRUE(server.wait_for("message"));
    // The first recorded connection belongs to the WebSocket client, and the server sends to it
    // directly.
    EXPECT_TRUE(server.connections().at(0)->send("served"));
    EXPECT_EQ(open.receive_text(3s), "served");

    auto stopped = std::async(std::launch::async, [this] { server.server.stop(); });
    const auto end = open.answer_close(3s);
    EXPECT_EQ(end.code, GOING_AWAY);
    EXPECT_EQ(end.end, tcp_end::fin);
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    // After a full stop, the same server object can start again and take clients.
    ASSERT_TRUE(server.start()) << "a stopped server starts again, taking clients";
    EXPECT_TRUE(serves(server.port()));
}

}  // namespace
}  // namespace corvane::service::network
