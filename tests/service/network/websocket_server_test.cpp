/*
 * Drives the WebSocket server end to end over loopback, using a fixture server that records open,
 * message and close events with their connection id and thread. Tests use those records to check
 * event order, the thread the callbacks run on, and which text was delivered. They cover
 * fragmentation and pings, sends from several threads, the message size and send queue caps,
 * broken clients, stop and restart, port conflicts, and the version check on upgrade. They also
 * cover which address families each host setting serves, including a child process whose IPv6
 * sockets are refused by a seccomp filter.
 */
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <mutex>
#include <set>
#include <thread>

#include "server_fixture.hpp"
#include "service/network/http_log.hpp"
#include "support/log_capture.hpp"
#include "support/private_network.hpp"
#include "support/ws_client.hpp"

namespace corvane::service::network {
namespace {

using namespace std::chrono_literals;
using testing::recording_server;
using test::ws_client;
using test::ws_opcode;

// Echo server: every message comes back prefixed with the connection id.
class websocket_server_test : public ::testing::Test {
protected:
    // Echoing with the connection id in front lets tests tell which connection answered and match
    // it against the recorded ids.
    void SetUp() override {
        server.on_message = [](const websocket_connection_ptr& c, const std::string& text) {
            c->send(std::to_string(c->id()) + ":" + text);
        };
        // The server is started here, so tests that need other settings stop it first.
        ASSERT_TRUE(server.start());
    }

    recording_server server;
};

TEST_F(websocket_server_test, open_message_close_on_the_worker_thread) {
    ws_client client;
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(server.wait_for("open"));
    const auto id = server.events("open").at(0).id;
    EXPECT_NE(id, 0u);

    ASSERT_TRUE(client.send_text("hello"));
    EXPECT_EQ(client.receive_text(), std::to_string(id) + ":hello");
    ASSERT_TRUE(client.close());
    ASSERT_TRUE(server.wait_for("close"));

    const auto events = server.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, "open");
    EXPECT_EQ(events[1].kind, "message");
    EXPECT_EQ(events[1].text, "hello");
    EXPECT_EQ(events[2].kind, "close");
    for (const auto& e : events) {
        EXPECT_EQ(e.id, id);
        EXPECT_EQ(e.thread, events[0].thread) << "all callbacks run on the one worker thread";
        EXPECT_NE(e.thread, std::this_thread::get_id());
    }
    // The connection object stays reachable after the close, and send on it must return false.
    EXPECT_FALSE(server.connections().at(0)->send("late")) << "send after close reports failure";
    EXPECT_EQ(server.server.connection_count(), 0u);
}

// Six clients alternate between the two servers, three each. Six distinct ids mean neither server
// reuses an id the other has handed out.
TEST_F(websocket_server_test, connection_ids_are_unique_across_servers) {
    recording_server other;
    ASSERT_TRUE(other.start());
    std::vector<ws_client> clients(6);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // Odd indexes connect to the other server.
        ASSERT_TRUE(clients[i].connect(i % 2 ? other.port() : server.port()));
    }
    ASSERT_TRUE(server.wait_for("open", 3));
    ASSERT_TRUE(other.wait_for("open", 3));
    std::set<std::uint32_t> ids;
    for (auto* s : {&server, &other}) {
        for (const auto& e : s->events("open")) {
            EXPECT_NE(e.id, 0u);
            ids.insert(e.id);
        }
    }
    EXPECT_EQ(ids.size(), clients.size());
}

// The ping sits between fragments and is answered at once. So the pong comes before the echo,
// which waits for the last fragment to join "frag", "men" and "ted" into one message.
TEST_F(websocket_server_test, fragments_make_one_message_and_pings_get_pongs) {
    ws_client client;
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(client.send_frame(ws_opcode::text, "frag", false));
    ASSERT_TRUE(client.send_frame(ws_opcode::ping, "are you there"));
    ASSERT_TRUE(client.send_frame(ws_opcode::continuation, "men", false));
    ASSERT_TRUE(client.send_frame(ws_opcode::continuation, "ted", true));

    const auto pong = client.receive_frame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, ws_opcode::pong);
    EXPECT_EQ(pong->payload, "are you there");
    const auto reply = client.receive_text();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find(":fragmented"), std::string::npos) << *reply;
    EXPECT_EQ(server.events("message").size(), 1u);
}

// Four threads send 50 messages each, 200 in all, directly on the connection, so the replies carry
// no id prefix.
TEST_F(websocket_server_test, send_from_foreign_threads) {
    ws_client client;
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(server.wait_for("open"));
    auto connection = server.connections().at(0);

    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                EXPECT_TRUE(connection->send("t" + std::to_string(t) + "-" + std::to_string(i)));
            }
        });
    }
    for (auto& s : senders) s.join();

    // Every frame arrives whole, and each thread's frames in its own order.
    std::vector<int> next(THREADS, 0);
    for (int n = 0; n < THREADS * PER_THREAD; ++n) {
        const auto text = client.receive_text();
        ASSERT_TRUE(text) << "frame " << n;
        // A text such as "t3-17" gives thread 3 and index 17, which must equal next[3] before
        // next[3] is incremented.
        const int t = std::stoi(text->substr(1, text->find('-') - 1));
        EXPECT_EQ(std::stoi(text->substr(text->find('-') + 1)), next[t]++);
    }
}

TEST_F(websocket_server_test, oversized_message_closes_only_that_client) {
    // The fixture server is stopped so the 4096-byte cap is set before the next start.
    server.server.stop();
    server.server.set_max_message_size(4096);
    ASSERT_TRUE(server.start());

    ws_client good;
    ws_client big;
    ws_client fragmented;
    ASSERT_TRUE(good.connect(server.port()));
    ASSERT_TRUE(big.connect(server.port()));
    ASSERT_TRUE(fragmented.connect(server.port()));
    ASSERT_TRUE(server.wait_for("open", 3));

    // A message of exactly the cap is accepted and echoed.
    ASSERT_TRUE(good.send_text(std::string(4096, 'x')));
    EXPECT_TRUE(good.receive_text());

    // A header announcing 512 MiB: refused from the header alone.
    ASSERT_TRUE(big.send_raw(test::encode_frame_header(0x81, 512ull << 20, true) + "mask"));
    EXPECT_TRUE(big.wait_closed());

    // Each fragment is under the cap, but their sum of 6000 is over it.
    ASSERT_TRUE(fragmented.send_frame(ws_opcode::text, std::string(3000, 'a'), false));
    ASSERT_TRUE(fragmented.send_frame(ws_opcode::continuation, std::string(3000, 'a'), true));
    EXPECT_TRUE(fragmented.wait_closed());

    ASSERT_TRUE(server.wait_for("close", 2));
    // Only the 4096-byte message was delivered.
    EXPECT_EQ(server.events("message").size(), 1u) << "nothing of the oversized messages was delivered";
    ASSERT_TRUE(good.send_text("still here"));
    const auto reply = good.receive_text();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("still here"), std::string::npos);
}

TEST_F(websocket_server_test, client_that_never_reads_is_closed_and_others_still_receive) {
    server.server.stop();
    // Stopped so the 256 KiB send queue cap is set before the next start.
    server.server.set_max_send_queue_size(256 * 1024);
    ASSERT_TRUE(server.start());

    ws_client reader;
    ASSERT_TRUE(reader.connect(server.port()));
    ASSERT_TRUE(server.wait_for("open"));
    ws_client stalled;  // never reads
    ASSERT_TRUE(stalled.connect(server.port()));
    ASSERT_TRUE(server.wait_for("open", 2));
    // The test relies on connections being listed in the order they opened; reader was waited for
    // before stalled connected.
    const auto to_reader = server.connections().at(0);
    const auto to_stalled = server.connections().at(1);

    // Far more than the socket buffers hold: the backlog must hit the cap, and sending never waits.
    const std::string chunk(64 * 1024, 's');
    std::vector<std::string> expected;
    bool refused = false;
    // At 64 KiB a chunk, the 256 KiB queue plus the socket buffers fill after a few chunks. The
    // limit of 1000 chunks only stops a server with no cap from looping for ever; such a server
    // then fails the refusal check.
    for (int i = 0; i < 1000 && !refused; ++i) {
        refused = !to_stalled->send(chunk);
        // The reader gets one message after each chunk, so the full order it should receive is
        // known.
        expected.push_back("to reader " + std::to_string(i));
        EXPECT_TRUE(to_reader->send(expected.back()));
    }
    EXPECT_TRUE(refused) << "the backlog of a peer that does not read must not grow without bound";
    ASSERT_TRUE(server.wait_for("close"));
    EXPECT_EQ(server.events("close").at(0).id, to_stalled->id());
    EXPECT_FALSE(to_stalled->send("more"));
    // Reading at last, it finds the close frame behind the backlog.
    const auto end = stalled.answer_close(std::chrono::seconds(3));
    EXPECT_EQ(end.code, 1008) << "policy violation";
    EXPECT_EQ(end.end, test::tcp_end::fin);

    // Every message to the reader arrives, in order, despite the stalled client.
    for (const auto& text : expected) {
        EXPECT_EQ(reader.receive_text(), text);
    }
    ASSERT_TRUE(reader.send_text("still open"));
    EXPECT_EQ(reader.receive_text(), std::to_string(to_reader->id()) + ":still open");
}

TEST_F(websocket_server_test, broken_clients_do_not_disturb_others) {
    ws_client good;
    ASSERT_TRUE(good.connect(server.port()));

    ws_client garbage;
    ASSERT_TRUE(garbage.connect(server.port()));
    // Raw bytes that do not form a valid frame.
    ASSERT_TRUE(garbage.send_raw(std::string("\xff\xff\xff\xff\x00\x13garbage", 13)));

    ws_client half;
    ASSERT_TRUE(half.connect(server.port()));
    // Only 100 bytes of a frame announcing 500, then silence, so this connection stays open.
    ASSERT_TRUE(half.send_raw(test::encode_client_frame(ws_opcode::text, std::string(500, 'h')).substr(0, 100)));

    ws_client vanishing;
    ASSERT_TRUE(vanishing.connect(server.port()));
    ASSERT_TRUE(vanishing.send_raw(test::encode_client_frame(ws_opcode::text, std::string(500, 'v')).substr(0, 50)));
    // Part of a frame is sent, then the TCP connection is closed.
    vanishing.tcp().close();

    ws_client bad_utf8;
    ASSERT_TRUE(bad_utf8.connect(server.port()));
    ASSERT_TRUE(bad_utf8.send_text("\xc3\x28"));

    EXPECT_TRUE(garbage.wait_closed());
    // At least two closes are waited for; half stays open, so the total is not fixed.
    ASSERT_TRUE(server.wait_for("close", 2));  // garbage and vanishing at least
    ASSERT_TRUE(good.send_text("ping"));
    const auto reply = good.receive_text();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("ping"), std::string::npos);
    // Every delivered message is the good client's, so nothing from the partial, vanished or bad
    // text frames reached the handler.
    for (const auto& e : server.events("message")) {
        EXPECT_EQ(e.text, "ping") << "only the good client's message is delivered";
    }
}

TEST_F(websocket_server_test, stop_closes_every_connection_and_start_again_works) {
    ws_client first;
    ws_client second;
    ASSERT_TRUE(first.connect(server.port()));
    ASSERT_TRUE(second.connect(server.port()));
    ASSERT_TRUE(server.wait_for("open", 2));
    // Idle HTTP keep-alive connection too.
    test::tcp_test_connection idle_http;
    // A plain TCP connection that sends nothing.
    ASSERT_TRUE(idle_http.connect(server.port()));

    // The close count is checked as soon as stop returns, without waiting, so stop must have
    // reported each connection before returning.
    server.server.stop();
    EXPECT_FALSE(server.server.is_running());
    // Only two closes are expected, because the idle HTTP connection is not a WebSocket connection
    // and reports no close event.
    EXPECT_EQ(server.events("close").size(), 2u) << "stop reports every open connection closed";
    EXPECT_TRUE(first.wait_closed());
    EXPECT_TRUE(second.wait_closed());
    EXPECT_TRUE(idle_http.wait_closed(std::chrono::seconds(3)));
    for (const auto& c : server.connections()) {
        EXPECT_FALSE(c->send("after stop"));
    }

    ASSERT_TRUE(server.start());
    ws_client again;
    ASSERT_TRUE(again.connect(server.port()));
    ASSERT_TRUE(again.send_text("back"));
    const auto reply = again.receive_text();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("back"), std::string::npos);
    server.server.stop();
    server.server.stop();  // second stop is harmless
}

TEST(websocket_server_ports, taken_port_fails_start_and_start_twice_is_refused) {
    // The capture starts before the servers, so the failed listen is logged into it.
    test::log_capture log;
    recording_server first;
    ASSERT_TRUE(first.start());
    EXPECT_FALSE(first.start()) << "already running";

    recording_server second;
    second.server.set_port(first.port());
    EXPECT_FALSE(second.start());
    EXPECT_FALSE(second.server.is_running());
    bool logged = false;
    for (const auto& m : log.messages()) {
        // rfind with position 0 matches only at the start, so each message is tested for this
        // prefix.
        logged = logged || m.rfind("http server failed to listen on 0.0.0.0:" + std::to_string(first.port()), 0) == 0;
    }
    EXPECT_TRUE(logged);

    first.server.stop();
    EXPECT_TRUE(second.start()) << "the port is free again";
}

TEST(websocket_server_ports, an_upgrade_without_version_13_is_answered_426_with_the_cors_headers) {
    recording_server server;
    server.http.allow_cors();
    ASSERT_TRUE(server.start());
    // The head stops before the version line and before the blank line that ends the headers. Each
    // row adds its version line, if it has one, then the blank line.
    const std::string head =
        "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // A missing version, version 8 and version 14 are refused with 426; only version 13 upgrades
    // with 101.
    const std::pair<const char*, int> rows[] = {
        {"", 426},
        {"Sec-WebSocket-Version: 8\r\n", 426},
        {"Sec-WebSocket-Version: 14\r\n", 426},
        {"Sec-WebSocket-Version: 13\r\n", 101},
    };
    for (const auto& [version, status] : rows) {
        SCOPED_TRACE(version);
        test::tcp_test_connection tcp;
        ASSERT_TRUE(tcp.connect(server.port()));
        ASSERT_TRUE(tcp.write(head + version + "\r\n"));
        const auto reply = test::read_http_reply(tcp, status == 101);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        if (status == 426) {
            EXPECT_EQ(reply->header("sec-websocket-version"), "13");
            EXPECT_EQ(reply->header("upgrade"), "websocket");
            EXPECT_EQ(reply->header("access-control-allow-origin"), "*") << "a page may read why it was refused";
        }
    }
    // Only one open event, from the version 13 row.
    ASSERT_TRUE(server.wait_for("open"));
    EXPECT_EQ(server.events("open").size(), 1u) << "only the version 13 upgrade opens";
}

// A server of every interface takes clients of both loopbacks, WebSocket and HTTP alike, and sees
// an IPv4 client by its IPv4 address; a server of one address takes only clients of that family.
TEST(websocket_server_ports, each_host_serves_the_address_families_it_names) {
    // The test needs ::1; without it the reason is printed and the test is skipped.
    if (const auto missing = test::ipv6_loopback_missing(); !missing.empty()) {
        GTEST_SKIP() << "no IPv6 loopback in this network namespace: " << missing;
    }
    struct row {
        const char* host;
        bool ipv4;
        bool ipv6;
    };
    // ANY_HOST and "::" take both families, while a single address takes only its own family.
    const row rows[] = {
        {websocket_server::ANY_HOST, true, true},
        {"::", true, true},
        {"127.0.0.1", true, false},
        {"::1", false, true},
    };
    for (const auto& [host, ipv4, ipv6] : rows) {
        SCOPED_TRACE(host);
        std::mutex lines_mutex;
        std::string lines;
        // The log writer runs on server threads, so lines are appended under a mutex.
        set_http_log_writer([&](core::log::severity, std::string_view text) {
            std::lock_guard lock(lines_mutex);
            lines.append(text).append("\n");
        });
        recording_server server;
        server.server.set_host(host);
        server.http.add_get("/version", [](const http_request&, http_response& out) { out.body = "{}"; });
        ASSERT_TRUE(server.start());
        // opened counts successful clients across both families, because this server's events
        // accumulate across both client hosts.
        std::size_t opened = 0;
        for (const auto& [client_host, served] : {std::pair{test::IPV4_LOOPBACK, ipv4}, std::pair{test::IPV6_LOOPBACK, ipv6}}) {
            SCOPED_TRACE(client_host);
            const auto reply = test::http_request(server.port(), "GET", "/version", "", "", 2s, client_host);
            EXPECT_EQ(reply && reply->status == 200 && reply->body == "{}", served);
            ws_client client;
            EXPECT_EQ(client.connect(server.port(), "/", 2s, client_host), served);
            if (served) {
                ++opened;
                ASSERT_TRUE(server.wait_for("open", opened));
                ASSERT_TRUE(client.send_text("hi"));
                ASSERT_TRUE(server.wait_for("message", opened));
            }
        }
        server.server.stop();
        // The server is stopped first so its closing lines are captured. The writer is then reset
        // before lines and its mutex go out of scope at the end of the iteration, since the lambda
        // holds references to them.
        set_http_log_writer({});
        const std::string log = lines;
        if (ipv4) {
            EXPECT_NE(log.find("opened from 127.0.0.1:"), std::string::npos) << log;
        }
        if (ipv6) {
            EXPECT_NE(log.find("opened from [::1]:"), std::string::npos) << log;
        }
        // An IPv4 client must be logged by its plain IPv4 address, never in an IPv4-mapped IPv6
        // form.
        EXPECT_EQ(log.find("::ffff:"), std::string::npos) << log;
    }
}

// Makes IPv6 sockets fail in this process as on a machine without IPv6 (EAFNOSUPPORT).
bool forbid_ipv6_sockets() {
    // On any architecture other than x86-64 the filter allows every call. On x86-64 it loads the
    // call number and lets everything but socket through; for socket it returns EAFNOSUPPORT only
    // when the first argument, the address family, is AF_INET6.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The no-new-privileges flag lets a process install a seccomp filter without privilege. The
    // filter binds the calling thread and any threads it creates later, such as the server's, and
    // cannot be removed, so it is only used in a child process.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Exit code 0 when a server of every interface starts without IPv6, says so, and serves IPv4.
int serve_without_ipv6() {
    // Each failure stage exits with its own code, from 2 to 5, and prints a reason to stderr.
    if (!forbid_ipv6_sockets()) {
        std::fprintf(stderr, "seccomp filter refused: %s\n", std::strerror(errno));
        return 2;
    }
    test::log_capture log;
    recording_server server;
    server.http.add_get("/version", [](const http_request&, http_response& out) { out.body = "{}"; });
    if (!server.start()) {
        for (const auto& message : log.messages()) std::fprintf(stderr, "%s\n", message.c_str());
        std::fprintf(stderr, "server did not start\n");
        return 3;
    }
    const auto reply = test::http_request(server.port(), "GET", "/version");
    if (!reply || reply->status != 200) {
        std::fprintf(stderr, "IPv4 client not served\n");
        return 4;
    }
    // The exact warning, including the system's message for EAFNOSUPPORT, must be logged exactly
    // once.
    const std::string warning = "port " + std::to_string(server.port()) +
                                " listens on IPv4 only: no IPv6 on this machine (Address family not supported by protocol)";
    if (log.count(warning) != 1) {
        std::fprintf(stderr, "no warning about IPv6\n");
        return 5;
    }
    return 0;
}

TEST(websocket_server_ports, without_ipv6_a_server_of_every_interface_listens_on_ipv4_with_a_warning) {
    // The threadsafe style starts the child as a fresh run of this test binary limited to this
    // test, rather than forking a parent that has threads; the filter exists only in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 means every stage passed; stderr is not matched.
    EXPECT_EXIT(std::exit(serve_without_ipv6()), ::testing::ExitedWithCode(0), "");
}

TEST(websocket_server_ports, without_websocket_service_an_upgrade_is_plain_http) {
    // With the constructor argument false, as the test name says, an upgrade request is not taken:
    // connect fails and no event is recorded.
    recording_server server(false);
    ASSERT_TRUE(server.start());
    ws_client client;
    EXPECT_FALSE(client.connect(server.port()));
    EXPECT_TRUE(server.events().empty());
}

}  // namespace
}  // namespace corvane::service::network
