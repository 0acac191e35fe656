/*
 * Checks the HTTP server end to end over real sockets: routing, static files under a document
 * root, CORS, size and header limits, HEAD, the HTTP log and the route table. The fixture builds a
 * temporary root holding a page, a subfolder and a link to a folder outside the root, registers
 * one GET and one POST route, and starts the server; TearDown stops it and deletes the files.
 * Tests send whole requests through test::http_request or raw bytes over a test TCP connection,
 * then compare status, headers and body. post_calls counts runs of the POST route, so refused
 * requests can be shown never to reach it. The last two tests build their own server or a bare
 * http_service.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include <fmt/format.h>

#include "server_fixture.hpp"
#include "service/network/http_log.hpp"
#include "support/log_capture.hpp"
#include "support/ws_client.hpp"

namespace corvane::service::network {
namespace {

namespace fs = std::filesystem;
using testing::recording_server;
using namespace std::chrono_literals;

// Server with two routes and a document root holding one page, a folder and a secret beside it.
class http_server : public ::testing::Test {
protected:
    void SetUp() override {
        // A random suffix keeps separate runs from sharing or deleting each other's directory.
        _base = fs::temp_directory_path() / ("corvane_http_" + std::to_string(std::random_device{}()));
        fs::create_directories(_base / "root" / "folder");
        fs::create_directories(_base / "outside");
        std::ofstream(_base / "root" / "page.html") << "<p>page</p>";
        std::ofstream(_base / "root" / "folder" / "note.txt") << "note";
        std::ofstream(_base / "outside" / "secret.txt") << "secret";
        // "out" links to the sibling folder, so /out/secret.txt names a file that resolves outside
        // the root and must be refused.
        fs::create_directory_symlink(_base / "outside", _base / "root" / "out");

        server.http.set_document_root((_base / "root").string());
        server.http.allow_cors();
        server.http.add_get("/3.1/version", [](const http_request&, http_response& out) { out.body = R"({"v":1})"; });
        // Echoes body and query as got:<body>|<query>; POST /force_scale?k=v with body 1.5 gives
        // got:1.5|k=v, so the query is split off before matching.
        server.http.add_post("/force_scale", [this](const http_request& in, http_response& out) {
            // Atomic because the handler runs on a server thread while the tests read the count.
            ++post_calls;
            out.body = "got:" + in.body + "|" + in.query;
        });
        // A failed start here skips the test body.
        ASSERT_TRUE(server.start());
    }
    void TearDown() override {
        // The server is stopped before its document root is removed.
        server.server.stop();
        fs::remove_all(_base);
    }

    recording_server server;
    std::atomic<int> post_calls{0};

private:
    fs::path _base;
};

TEST_F(http_server, answers_routes_static_files_and_errors) {
    struct row {
        const char* method;
        const char* target;
        int status;
        const char* content_type;
        const char* body;
    };
    // The rows show the matching rules: the query is ignored, a known path with the wrong method
    // gives 405, case and a trailing slash make a path unknown, percent escapes are decoded before
    // matching (%76 is v, %5F is _), a folder is not listed, and every way out of the root is 403,
    // whether written plainly, with encoded dots or with encoded slashes.
    const row rows[] = {
        {"GET", "/3.1/version", 200, "application/json", R"({"v":1})"},
        {"GET", "/3.1/version?x=1", 200, "application/json", R"({"v":1})"},
        {"POST", "/force_scale?k=v", 200, "application/json", "got:1.5|k=v"},
        {"GET", "/force_scale", 405, "text/plain", "Method Not Allowed"},
        {"POST", "/3.1/version", 405, "text/plain", "Method Not Allowed"},
        {"POST", "/nothing", 404, "text/plain", "Not Found"},
        {"GET", "/3x1/version", 404, "text/plain", "Not Found"},
        {"GET", "/3.1/VERSION", 404, "text/plain", "Not Found"},
        {"GET", "/3.1/version/", 404, "text/plain", "Not Found"},
        {"GET", "/3.1/%76ersion", 200, "application/json", R"({"v":1})"},
        {"POST", "/force%5Fscale", 200, "application/json", "got:1.5|"},
        {"GET", "/page.html", 200, "text/html", "<p>page</p>"},
        {"GET", "/folder/note.txt", 200, "text/plain", "note"},
        {"GET", "/folder/", 404, "text/plain", "Not Found"},
        {"GET", "/missing.html", 404, "text/plain", "Not Found"},
        {"GET", "/../outside/secret.txt", 403, "text/plain", "Forbidden"},
        {"GET", "/%2e%2e/outside/secret.txt", 403, "text/plain", "Forbidden"},
        {"GET", "/folder/..%2F..%2Foutside%2Fsecret.txt", 403, "text/plain", "Forbidden"},
        {"GET", "/out/secret.txt", 403, "text/plain", "Forbidden"},
    };
    for (const auto& r : rows) {
        // Only POST carries a body, the 1.5 that the POST route echoes.
        const auto reply = test::http_request(server.port(), r.method, r.target, r.method == std::string("POST") ? "1.5" : "");
        ASSERT_TRUE(reply) << r.method << " " << r.target;
        EXPECT_EQ(reply->status, r.status) << r.method << " " << r.target;
        EXPECT_EQ(reply->header("content-type"), r.content_type) << r.target;
        EXPECT_EQ(reply->body, r.body) << r.target;
        // No Origin is sent, so every reply, errors and static files included, must carry "*".
        EXPECT_EQ(reply->header("access-control-allow-origin"), "*") << r.target;
    }
}

TEST_F(http_server, cors_preflight_and_origin) {
    // A preflight must answer 204 with the Origin and requested headers echoed back and a max-age,
    // without calling the route.
    const auto preflight = test::http_request(server.port(), "OPTIONS", "/force_scale", "",
                                        "Origin: http://dash.local\r\nAccess-Control-Request-Method: POST\r\n"
                                        "Access-Control-Request-Headers: content-type, x-token\r\n");
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->header("access-control-allow-origin"), "http://dash.local");
    EXPECT_EQ(preflight->header("access-control-allow-methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(preflight->header("access-control-allow-headers"), "content-type, x-token");
    EXPECT_FALSE(preflight->header("access-control-max-age").empty());
    EXPECT_EQ(post_calls, 0) << "a preflight must not run the route";

    const auto get = test::http_request(server.port(), "GET", "/3.1/version", "", "Origin: http://dash.local\r\n");
    ASSERT_TRUE(get);
    // With an Origin on the request, the echoed origin replaces "*".
    EXPECT_EQ(get->header("access-control-allow-origin"), "http://dash.local");
}

TEST_F(http_server, oversized_body_is_refused_without_running_the_route) {
    // The limit is set while the server is stopped, then the server is started again with it.
    server.server.stop();
    server.server.set_max_message_size(1024);
    ASSERT_TRUE(server.start());

    // A body of exactly 1024 bytes is within the limit, so the route runs once.
    EXPECT_TRUE(test::http_request(server.port(), "POST", "/force_scale", std::string(1024, 'a')));
    EXPECT_EQ(post_calls, 1);

    test::tcp_test_connection tcp;
    ASSERT_TRUE(tcp.connect(server.port()));
    // Only the head announcing 1 GiB is sent: the server must refuse it without waiting for the body.
    ASSERT_TRUE(tcp.write("POST /force_scale HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\nabc"));
    // The refusal ends the connection and post_calls stays 1.
    EXPECT_TRUE(tcp.wait_closed(3s));
    EXPECT_EQ(post_calls, 1);
    // A refused connection must not stop the server from serving new ones.
    EXPECT_TRUE(test::http_request(server.port(), "GET", "/3.1/version")) << "server still answers";
}

TEST_F(http_server, requests_it_cannot_take_are_answered_then_the_connection_ends_in_order) {
    server.server.stop();
    server.server.set_max_message_size(1024);
    ASSERT_TRUE(server.start());
    std::string many_fields;
    // 101 extra fields, one over the 100 allowed.
    for (int i = 0; i < 101; ++i) many_fields += "X-F" + std::to_string(i) + ": v\r\n";
    std::string large_block;  // each field and their count within the limits, the whole over 64 KiB
    // Each line is 2056 or 2057 bytes (prefix, index, 2048 b's, CRLF), so 35 lines come to 71985
    // bytes, over 65536, while each value stays under 8 KiB and the 36 fields stay under 100.
    for (int i = 0; i < 35; ++i) large_block += "X-B" + std::to_string(i) + ": " + std::string(2048, 'b') + "\r\n";
    struct row {
        const char* name;
        std::string request;
        int status;
        const char* phrase;
    };
    // The not-HTTP request is built with an explicit length of 24 because it contains a NUL byte,
    // where a plain C string would end; the chunk size 800 is hexadecimal for 2048 bytes, twice
    // the 1024-byte cap.
    const row rows[] = {
        {"not HTTP", std::string("\x16\x03\x01\x02\x00 not http at all\r\n\r\n", 24), 400, "Bad Request"},
        {"unknown method", "BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Bad Request"},
        {"bad Content-Length", "POST /force_scale HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400,
         "Bad Request"},
        // Answered from the head alone: the body is never sent.
        {"huge Content-Length", "POST /force_scale HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 413,
         "Payload Too Large"},
        {"body over the cap, sent whole",
         "POST /force_scale HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'a'), 413,
         "Payload Too Large"},
        {"chunked body over the cap",
         "POST /force_scale HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
             std::string(2048, 'c') + "\r\n0\r\n\r\n",
         413, "Payload Too Large"},
        {"target over 8 KiB", "GET /" + std::string(9000, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, "URI Too Long"},
        {"header value over 8 KiB", "GET /3.1/version HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'v') + "\r\n\r\n",
         431, "Request Header Fields Too Large"},
        {"more than 100 fields", "GET /3.1/version HTTP/1.1\r\nHost: x\r\n" + many_fields + "\r\n", 431,
         "Request Header Fields Too Large"},
        {"header block over 64 KiB", "GET /3.1/version HTTP/1.1\r\nHost: x\r\n" + large_block + "\r\n", 431,
         "Request Header Fields Too Large"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test::tcp_test_connection tcp;
        ASSERT_TRUE(tcp.connect(server.port()));
        ASSERT_TRUE(tcp.write(r.request));
        const auto reply = test::read_http_reply(tcp, false, 3s);
        ASSERT_TRUE(reply) << "no answer";
        EXPECT_EQ(reply->status, r.status);
        // The body of each error reply is its reason phrase.
        EXPECT_EQ(reply->body, r.phrase);
        EXPECT_EQ(reply->header("content-type"), "text/plain");
        // Each refusal must announce connection: close and then end the connection.
        EXPECT_EQ(reply->header("connection"), "close");
        EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
        // As curl does once it has the answer: no more to send; the server then closes, with a FIN.
        tcp.shutdown_send();
        // A FIN is required, not a reset or a socket left open, once the client stops sending.
        EXPECT_EQ(tcp.wait_end(3s), test::tcp_end::fin);
    }
    // None of the rows reached the route, including those aimed at /force_scale.
    EXPECT_EQ(post_calls, 0);
    EXPECT_TRUE(test::http_request(server.port(), "GET", "/3.1/version")) << "server still answers";
}

TEST_F(http_server, head_answers_as_get_without_the_body) {
    // The targets cover a route, a static file, a 404 and a 405 (GET on the POST-only route), so
    // every GET reply has a non-empty body.
    for (const char* target : {"/3.1/version", "/page.html", "/missing.html", "/force_scale"}) {
        SCOPED_TRACE(target);
        // HEAD then GET on one connection: a body after the HEAD reply would spoil the GET reply.
        test::tcp_test_connection tcp;
        ASSERT_TRUE(tcp.connect(server.port()));
        ASSERT_TRUE(tcp.write(fmt::format("HEAD {0} HTTP/1.1\r\nHost: x\r\n\r\nGET {0} HTTP/1.1\r\nHost: x\r\n\r\n", target)));
        // The HEAD reply is read first; any body bytes after it would be taken as the start of the
        // GET reply and spoil it.
        const auto head = test::read_http_reply(tcp, true);
        const auto get = test::read_http_reply(tcp);
        ASSERT_TRUE(head);
        ASSERT_TRUE(get);
        EXPECT_EQ(head->status, get->status);
        EXPECT_EQ(head->header("content-type"), get->header("content-type"));
        EXPECT_EQ(head->header("access-control-allow-origin"), "*");
        // HEAD keeps the content-length the GET would send, though no body follows.
        EXPECT_EQ(head->header("content-length"), std::to_string(get->body.size()));
        EXPECT_FALSE(get->body.empty());
    }
    // HEAD on /force_scale must not run the POST route.
    EXPECT_EQ(post_calls, 0);
}

TEST_F(http_server, garbage_request_closes_only_that_connection) {
    test::tcp_test_connection garbage;
    ASSERT_TRUE(garbage.connect(server.port()));
    ASSERT_TRUE(garbage.write(std::string("\x16\x03\x01\x02\x00 not http at all\r\n\r\n", 24)));
    // The malformed request ends only its own connection.
    EXPECT_TRUE(garbage.wait_closed(3s));

    test::tcp_test_connection half;
    ASSERT_TRUE(half.connect(server.port()));
    // This connection stays open and unfinished during the next request, so one stalled client
    // must not block others.
    ASSERT_TRUE(half.write("GET /3.1/ver"));  // never finished

    const auto reply = test::http_request(server.port(), "GET", "/3.1/version");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

TEST_F(http_server, requests_and_upgrades_are_written_to_the_http_log) {
    // Written from the server threads, read here once the server has stopped.
    std::mutex lines_mutex;
    std::string lines;
    // Installed without a level argument; records from server threads are appended under the
    // mutex.
    set_http_log_writer([&](core::log::severity, std::string_view text) {
        std::lock_guard lock(lines_mutex);
        lines.append(text).append("\n");
    });
    ASSERT_TRUE(test::http_request(server.port(), "GET", "/3.1/version"));
    ASSERT_TRUE(test::http_request(server.port(), "GET", "/missing"));
    test::ws_client client;
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(server.wait_for("open"));
    // The id from the server's open event is the client number that prefixes the websocket log
    // lines.
    const auto id = server.events("open").at(0).id;
    ASSERT_TRUE(client.send_text("x"));
    ASSERT_TRUE(server.wait_for("message"));
    // Stopping closes the websocket, which logs the closed line, and ends server logging before
    // the writer is removed and the lines are read.
    server.server.stop();
    // Removed before lines and lines_mutex, both locals, go out of scope.
    set_http_log_writer({});

    const std::string log = lines;
    EXPECT_NE(log.find("\"GET /3.1/version\" 200"), std::string::npos) << log;
    EXPECT_NE(log.find("\"GET /missing\" 404"), std::string::npos) << log;
    EXPECT_NE(log.find("[client #" + std::to_string(id) + "] websocket opened from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("[client #" + std::to_string(id) + "] websocket closed"), std::string::npos) << log;
    EXPECT_EQ(log.find("start handling"), std::string::npos) << "library trace records stay below the level";
}

TEST(http_routes, a_pattern_route_keeps_its_place_before_later_exact_paths) {
    // Routes are tried in registration order, so /items/:id, added before /items/new, also serves
    // /items/new.
    recording_server server(false);
    // n belongs to this handler and counts its calls, so the bodies 1, 2, 3 show that each of the
    // three requests reached it.
    server.http.add_get("/count", [n = 0](const http_request&, http_response& out) mutable {
        out.body = std::to_string(++n);
    });
    server.http.add_get("/items/:id", [](const http_request& in, http_response& out) { out.body = "item " + in.path; });
    server.http.add_get("/items/new", [](const http_request&, http_response& out) { out.body = "new"; });
    ASSERT_TRUE(server.start());
    const std::pair<const char*, const char*> rows[] = {
        {"/items/new", "item /items/new"},
        {"/items/7", "item /items/7"},
        {"/count", "1"},
        {"/c%6Funt", "2"},  // decoded by the router, served by the same handler
        {"/count", "3"},
    };
    for (const auto& [target, body] : rows) {
        const auto reply = test::http_request(server.port(), "GET", target);
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->status, 200) << target;
        EXPECT_EQ(reply->body, body) << target;
    }
}

TEST(http_service_table, later_route_for_the_same_path_replaces_the_first) {
    test::log_capture log;
    http_service service;
    // Built directly, without a server, to inspect the route table.
    service.add_get("/a", [](const http_request&, http_response& out) { out.body = "first"; });
    service.add_get("/a", [](const http_request&, http_response& out) { out.body = "second"; });
    service.add_post("/a", [](const http_request&, http_response& out) { out.body = "post"; });
    // A path without a leading slash is not registered, so with GET /a replaced and POST /a kept
    // the table holds two routes.
    service.add_get("no-slash", [](const http_request&, http_response&) {});
    const auto routes = service.routes();
    ASSERT_EQ(routes.size(), 2u);
    http_response out;
    // routes[0] stays GET /a, now with the second handler, called here with an empty request.
    routes[0].handler({}, out);
    EXPECT_EQ(out.body, "second");
    // The replacement is logged exactly once.
    EXPECT_EQ(log.count("http route GET /a registered twice: the later handler wins"), 1u);
}

}  // namespace
}  // namespace corvane::service::network
