// Hostile and careless peers against one server: descriptor exhaustion, too many connections,
// requests and messages left unfinished, pipelined requests, memory after a burst.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/ws_client.hpp"

namespace corvane::service::network {
namespace {

using namespace std::chrono_literals;
using testing::recording_server;
using test::ws_client;
using test::ws_opcode;

// Polls the captured messages every 10 ms until one contains piece or the timeout passes; the
// do-while checks at least once even with a zero timeout.
bool log_has(const test::log_capture& log, const std::string& piece, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (const auto& message : log.messages()) {
            if (message.find(piece) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// True only for a 200 whose body is the "{}" set up in the fixture's SetUp; a refused, dropped or
// timed-out request gives false.
bool serves_version(std::uint16_t port, std::chrono::milliseconds timeout = 2s) {
    const auto reply = test::http_request(port, "GET", "/version", "", "", timeout);
    return reply && reply->status == 200 && reply->body == "{}";
}


// /proc/self/statm gives sizes in pages, total size first and resident set second; the second is
// scaled by the page size to bytes. If the file cannot be read both stay 0 and the result is 0.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Each test gets a fresh recording_server with GET /version answering "{}"; tests set their limits
// on server.server before calling start().
class server_limits : public ::testing::Test {
protected:
    void SetUp() override {
        server.http.add_get("/version", [](const http_request&, http_response& out) { out.body = "{}"; });
    }
    bool start() { return server.start(); }

    recording_server server;
};

TEST_F(server_limits, port_accepts_again_once_descriptors_are_free) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(serves_version(server.port()));

    // The saved limit is put back before the expectations below, so a failed check does not leave
    // the process with the lowered limit.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for a few dozen descriptors beyond those open now: clients and the server's accepted
    // sockets run the process out together.
    const int in_use = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // open returns the lowest free descriptor number, so in_use tells how many low descriptors are
    // already taken; closing it frees that number again.
    ASSERT_GE(in_use, 0);
    ::close(in_use);
    rlimit lowered = saved;
    // With in_use 10, for example, the soft limit becomes 58, shared by the client sockets and the
    // server's accepted sockets in this one process.
    lowered.rlim_cur = static_cast<rlim_t>(in_use + 48);
    // Capturing starts before the limit drops so the first accept failure is not missed.
    test::log_capture log;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> clients;
    // Stops at the first failed connect or at 200 open clients, whichever comes first.
    while (clients.size() < 200) {
        const int fd = test::connect_loopback_fd(server.port());
        if (fd < 0) break;
        clients.push_back(fd);
    }
    // Checked while the clients are still open, since the accept failure is logged only while
    // descriptors are exhausted.
    const bool failed_accept = log_has(log, "failed to accept a connection");
    for (const int fd : clients) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_TRUE(failed_accept) << "the server never ran out of descriptors";
    // Many accepts fail, yet the exact line must appear once, naming the 100 ms retry.
    EXPECT_EQ(log.count("port " + std::to_string(server.port()) + " failed to accept a connection: Too many open files: retrying every 100 ms"), 1U)
        << "logged once, not per attempt";
    // After the clients close and the limit is restored, the listener must accept again within 5
    // s.
    EXPECT_TRUE(serves_version(server.port(), 5s)) << "the listener gave up";
    EXPECT_TRUE(log_has(log, "accepting again after"));
}

TEST_F(server_limits, connections_over_the_cap_are_refused_until_one_closes) {
    // With a cap of 3, the three WebSocket clients below fill the server before any HTTP request.
    server.server.set_max_connections(3);
    // CORS is on so the refusal can be checked for the allow-origin header too.
    server.http.allow_cors();
    ASSERT_TRUE(start());
    ws_client clients[3];
    for (auto& client : clients) ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(server.wait_for("open", 3));

    test::log_capture log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto reply = test::http_request(server.port(), "GET", "/version");
        // A refusal may be a 503 or a connection dropped with no reply; both pass.
        EXPECT_TRUE(!reply || reply->status == 503) << "attempt " << attempt << " got " << reply->status;
        if (reply) {
            EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
        }
    }
    // Three refused attempts give one log line, written with the count at the first refusal.
    EXPECT_EQ(log.count("port " + std::to_string(server.port()) +
                        " has 3 connections, its limit: refusing new ones (1 refused so far)"),
              1U);
    // Connections already admitted keep being served while new ones are refused.
    EXPECT_TRUE(clients[0].send_text("still served"));
    EXPECT_TRUE(server.wait_for("message"));

    ASSERT_TRUE(clients[0].close());
    ASSERT_TRUE(server.wait_for("close"));
    // Retried up to a deadline, since the place may be freed a little after the close is recorded.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    bool served = false;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        served = serves_version(server.port());
    }
    EXPECT_TRUE(served) << "a freed place is taken again";
}

TEST_F(server_limits, message_left_unfinished_closes_its_connection_after_the_timeout) {
    server.server.set_message_timeout(300ms);
    ASSERT_TRUE(start());
    ws_client cut_frame;
    ws_client open_fragments;
    ws_client steady;
    for (auto* client : {&cut_frame, &open_fragments, &steady}) ASSERT_TRUE(client->connect(server.port()));

    // A frame announcing 1000 bytes that brings 10, and a message whose final fragment never comes.
    const std::string whole = test::encode_client_frame(ws_opcode::text, std::string(1000, 'x'));
    // The 1000-byte payload follows an 8-byte client header (2 bytes, 2 length bytes, 4 mask
    // bytes); dropping the last 990 leaves the header and 10 payload bytes.
    ASSERT_TRUE(cut_frame.send_raw(whole.substr(0, whole.size() - 990)));
    // fin false on both frames leaves the message open after two fragments.
    ASSERT_TRUE(open_fragments.send_frame(ws_opcode::text, "first", false));
    ASSERT_TRUE(open_fragments.send_frame(ws_opcode::continuation, "second", false));

    const auto started = std::chrono::steady_clock::now();
    bool steady_served = true;
    // Runs over twice the 300 ms timeout, so both unfinished clients must be closed by then while
    // steady keeps sending every 20 ms.
    while (std::chrono::steady_clock::now() - started < 700ms) {
        // Whole messages, one after another, never count as unfinished.
        steady_served = steady_served && steady.send_text("tick");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(cut_frame.wait_closed(3s));
    EXPECT_TRUE(open_fragments.wait_closed(3s));
    EXPECT_TRUE(steady_served);
    EXPECT_TRUE(steady.send_text("after"));
    EXPECT_TRUE(steady.close()) << "a client sending whole messages stays";
    EXPECT_TRUE(server.wait_for("close", 3));  // the server may record the last close after the client saw it
    // Three closes: the two timed-out clients and steady's own.
    EXPECT_EQ(server.events("close").size(), 3u);
}

TEST_F(server_limits, http_request_left_unfinished_is_closed_after_the_timeout) {
    server.server.set_http_request_timeout(300ms);
    ASSERT_TRUE(start());
    test::tcp_test_connection body_cut;
    test::tcp_test_connection head_cut;
    ASSERT_TRUE(body_cut.connect(server.port()));
    ASSERT_TRUE(head_cut.connect(server.port()));
    // Announces 100000 body bytes and sends 3; the other request has no blank line ending its
    // head.
    ASSERT_TRUE(body_cut.write("POST /version HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nabc"));
    ASSERT_TRUE(head_cut.write("GET /version HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_TRUE(body_cut.wait_closed(3s));
    EXPECT_TRUE(head_cut.wait_closed(3s));
    // New requests are still served after both timeouts.
    EXPECT_TRUE(serves_version(server.port()));
}

TEST_F(server_limits, places_of_requests_closed_mid_body_are_given_back) {
    constexpr std::size_t CAP = 8;
    constexpr std::size_t BODY_CAP = 64 * 1024;
    server.server.set_max_connections(CAP);
    server.server.set_max_message_size(BODY_CAP);
    server.server.set_http_request_timeout(300ms);
    ASSERT_TRUE(start());

    // Twice the cap, each announcing a whole body and sending it but its last byte: the first CAP
    // are admitted (half of them the peer drops, half time out), the rest are refused.
    const std::string head =
        "POST /version HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(BODY_CAP) + "\r\n\r\n";
    // One byte short of BODY_CAP, so every admitted request stays unfinished and holds its place
    // until the peer closes it or the 300 ms timeout ends it.
    const std::string body(BODY_CAP - 1, 'b');
    // Three rounds, so places not given back pile up: a leak of one place per round leaves 5 of
    // the 8 for the final check.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<test::tcp_test_connection>> parked;
        for (std::size_t i = 0; i < 2 * CAP; ++i) {
            parked.push_back(std::make_unique<test::tcp_test_connection>());
            ASSERT_TRUE(parked.back()->connect(server.port())) << i;
            parked.back()->write(head + body);  // a refused one may be gone already
        }
        for (std::size_t i = 0; i < parked.size(); ++i) {
            // Even indices are closed by the client; odd ones must be closed by the server,
            // through the timeout or the refusal.
            if (i % 2 == 0) {
                parked[i]->close();
            } else {
                EXPECT_TRUE(parked[i]->wait_closed(3s)) << "round " << round << " connection " << i;
            }
        }
    }

    // Every place is free again: CAP clients at once are all served.
    std::vector<std::unique_ptr<test::tcp_test_connection>> clients;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Failed connects and replies other than 200 are retried until the deadline, since places may
    // come free a little after the closes.
    while (clients.size() < CAP && std::chrono::steady_clock::now() < deadline) {
        auto client = std::make_unique<test::tcp_test_connection>();
        if (!client->connect(server.port()) || !client->write("GET /version HTTP/1.1\r\nHost: x\r\n\r\n")) continue;
        const auto reply = client->read_until("\r\n\r\n", 2s);
        // The two-byte body "{}" is read as well, so each kept connection has consumed its whole
        // reply.
        if (reply && reply->rfind("HTTP/1.1 200", 0) == 0 && client->read_exactly(2, 2s) == "{}") {
            clients.push_back(std::move(client));  // kept open: it holds its place
        }
    }
    EXPECT_EQ(clients.size(), CAP) << "places still taken by closed connections";
}

TEST_F(server_limits, pipelined_requests_are_all_answered_in_order) {
    int count = 0;
    // Each call answers with one more, so in-order replies carry bodies 1, 2, 3 and so on.
    server.http.add_get("/count", [&count](const http_request&, http_response& out) {
        out.body = std::to_string(++count);
    });
    ASSERT_TRUE(start());
    test::tcp_test_connection tcp;
    ASSERT_TRUE(tcp.connect(server.port()));
    // Exactly the pipeline limit, so every request fits without any held back.
    constexpr int DEPTH = static_cast<int>(websocket_server::MAX_PIPELINED_REQUESTS);
    std::string requests;
    for (int i = 0; i < DEPTH; ++i) requests += "GET /count HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(tcp.write(requests));
    for (int i = 1; i <= DEPTH; ++i) {
        const auto head = tcp.read_until("\r\n\r\n", 3s);
        ASSERT_TRUE(head) << "reply " << i << " missing";
        EXPECT_EQ(head->rfind("HTTP/1.1 200", 0), 0u) << *head;
        const std::string body = std::to_string(i);
        // The expected length is the number of digits: replies 1 to 9 carry Content-Length 1,
        // replies 10 to 99 carry 2.
        EXPECT_NE(head->find("Content-Length: " + std::to_string(body.size())), std::string::npos) << *head;
        EXPECT_EQ(tcp.read_exactly(body.size(), 3s), body);
    }
}

// A stored value: POST /value sets it and answers with it, GET /value reads it; each handled
// request is counted.
class pipelined : public server_limits {
protected:
    void SetUp() override {
        server_limits::SetUp();
        // Registered here before start(), since server_limits::SetUp only adds /version and starts
        // nothing.
        server.http.add_post("/value", [this](const http_request& in, http_response& out) {
            ++handled;
            value = in.body;
            out.body = in.body;
        });
        server.http.add_get("/value", [this](const http_request&, http_response& out) {
            ++handled;
            out.body = value;
        });
        ASSERT_TRUE(start());
    }

    // Uses a separate connection; "(no reply)" marks a missing or non-200 answer so it never
    // equals a value stored by these tests.
    std::string read_value() {
        const auto reply = test::http_request(server.port(), "GET", "/value");
        return reply && reply->status == 200 ? reply->body : "(no reply)";
    }

    // Written and read on the server's worker; read here only once the replies came.
    std::atomic<int> handled{0};
    std::string value;
};

// Builds one POST /value with a matching Content-Length; extra headers go before it and must end
// in CRLF. For body "12" the length is 2.
std::string post_value(const std::string& body, const std::string& version = "HTTP/1.1", const std::string& extra = "") {
    return "POST /value " + version + "\r\nHost: x\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Far more requests than the pipeline depth, in one write: each is answered, in order, and the
// value read back is the last one set.
TEST_F(pipelined, requests_past_the_depth_are_all_answered_in_order) {
    constexpr int COUNT = 200;
    // GET rows only read; POST rows set value to i, so reply i must echo i.
    const std::pair<const char*, bool> rows[] = {{"GET", false}, {"POST", true}};
    for (const auto& [method, sets] : rows) {
        SCOPED_TRACE(method);
        // handled is cumulative over both rows and the fixture, so each row checks its own
        // difference.
        const int before = handled;
        std::string requests;
        for (int i = 1; i <= COUNT; ++i) {
            requests += sets ? post_value(std::to_string(i)) : std::string("GET /value HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        test::tcp_test_connection tcp;
        ASSERT_TRUE(tcp.connect(server.port()));
        ASSERT_TRUE(tcp.write(requests));
        std::string last;
        for (int i = 1; i <= COUNT; ++i) {
            const auto reply = test::read_http_reply(tcp, false, 3s);
            ASSERT_TRUE(reply) << "reply " << i << " of " << COUNT << " missing";
            ASSERT_EQ(reply->status, 200);
            if (sets) {
                ASSERT_EQ(reply->body, std::to_string(i));
            }
            last = reply->body;
        }
        EXPECT_EQ(handled - before, COUNT);
        // The GET row runs first, while value is still empty, so its replies and the read back are
        // all empty; the POST row must read back "200".
        EXPECT_EQ(read_value(), last);
    }
}

// Requests behind one whose answer closes the connection would never be answered: none of them
// is handled, and the connection ends after that answer.
TEST_F(pipelined, requests_behind_a_closing_one_are_not_handled) {
    // Two ways for the second answer to close the connection: an explicit header, and HTTP/1.0,
    // whose default is not to keep the connection.
    const std::pair<const char*, std::string> rows[] = {
        {"Connection: close", post_value("2", "HTTP/1.1", "Connection: close\r\n")},
        {"HTTP/1.0", post_value("2", "HTTP/1.0")},
    };
    for (const auto& [name, closing] : rows) {
        SCOPED_TRACE(name);
        // Resets value to "0" over its own connection; that handled request is counted before
        // before is taken.
        ASSERT_TRUE(test::http_request(server.port(), "POST", "/value", "0"));
        const int before = handled;
        test::tcp_test_connection tcp;
        ASSERT_TRUE(tcp.connect(server.port()));
        // Four posts in one write: "1", the closing "2", then "3" and "4", which must never be
        // handled.
        ASSERT_TRUE(tcp.write(post_value("1") + closing + post_value("3") + post_value("4")));
        for (const char* expected : {"1", "2"}) {
            const auto reply = test::read_http_reply(tcp, false, 3s);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->body, expected);
        }
        EXPECT_TRUE(tcp.wait_closed(3s)) << "the connection ends after the closing answer";
        // Still "2", so neither "3" nor "4" ran.
        EXPECT_EQ(read_value(), "2");
        EXPECT_EQ(handled - before, 3) << "two posts and the read back";
    }
}

// A client that sends requests and reads none of the big replies is read no further once the
// replies fill the socket: the requests it sent on are handled only as their replies go out.
TEST_F(pipelined, a_client_that_reads_no_replies_is_read_no_further) {
    constexpr int COUNT = 400;
    // 400 replies of 256 KiB come to 100 MiB, far more than the socket buffers of both sides hold.
    constexpr std::size_t REPLY_SIZE = 256 * 1024;
    std::atomic<int> big{0};
    // The fixture already started the server; it is stopped and started again so /big is
    // registered while the server is not running.
    server.server.stop();
    server.http.add_get("/big", [&big](const http_request&, http_response& out) {
        ++big;
        out.body.assign(REPLY_SIZE, 'b');
    });
    ASSERT_TRUE(start());
    test::tcp_test_connection tcp;
    ASSERT_TRUE(tcp.connect(server.port()));
    std::string requests;
    for (int i = 0; i < COUNT; ++i) requests += "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(tcp.write(requests));

    // Settled: no request handled for a while (the socket buffers are full).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int seen = -1;
    // Loops until big stays the same across a 300 ms sleep, or 10 s pass.
    while (big != seen && std::chrono::steady_clock::now() < deadline) {
        seen = big;
        std::this_thread::sleep_for(300ms);
    }
    // While no reply is read, some requests must still wait unhandled.
    EXPECT_LT(big, COUNT) << "every request was handled while no reply was read";

    // Reading drains the socket, after which the server must handle and send all 400.
    for (int i = 1; i <= COUNT; ++i) {
        const auto reply = test::read_http_reply(tcp, false, 5s);
        ASSERT_TRUE(reply) << "reply " << i << " missing";
        ASSERT_EQ(reply->body.size(), REPLY_SIZE);
    }
    EXPECT_EQ(big, COUNT);
}

TEST_F(server_limits, memory_held_by_unfinished_frames_goes_back_after_they_are_closed) {
    // The 300 cut frames must be closed within this 1 s.
    server.server.set_message_timeout(1s);
    ASSERT_TRUE(start());
    constexpr std::size_t CLIENTS = 300;

    // Every client sends a whole 1 MB frame but its last byte, then waits.
    const std::string frame =
        test::encode_client_frame(ws_opcode::binary, std::string(websocket_server::DEFAULT_MAX_MESSAGE_SIZE, 'm'));
    // Every byte but the last, so the server buffers almost a whole maximum-size message per
    // client.
    const std::string_view cut(frame.data(), frame.size() - 1);
    // Measured after the frame is built, so idle already includes this test's copy of it.
    const std::size_t idle = resident_bytes();
    std::vector<std::unique_ptr<ws_client>> clients;
    for (std::size_t i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<ws_client>());
        ASSERT_TRUE(clients.back()->connect(server.port())) << i;
        ASSERT_TRUE(clients.back()->send_raw(cut)) << i;
    }
    // Used only in the failure message.
    const std::size_t peak = resident_bytes();
    for (auto& client : clients) EXPECT_TRUE(client->wait_closed(5s));
    // The client objects are destroyed before the memory is measured again.
    clients.clear();
    ASSERT_TRUE(server.wait_for("close", CLIENTS, 5s));

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::size_t settled = resident_bytes();
    // Freed memory may return to the system with some delay, so resident size is polled for up to
    // 5 s until it drops under twice idle.
    while (settled >= 2 * idle && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        settled = resident_bytes();
    }
    EXPECT_LT(settled, 2 * idle) << "idle " << idle << " peak " << peak << " settled " << settled;
}

}  // namespace
}  // namespace corvane::service::network
