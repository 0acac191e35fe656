#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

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
        _base = fs::temp_directory_path() / ("corvane_http_" + std::to_string(std::random_device{}()));
        fs::create_directories(_base / "root" / "folder");
        fs::create_directories(_base / "outside");
        std::ofstream(_base / "root" / "page.html") << "<p>page</p>";
        std::ofstream(_base / "root" / "folder" / "note.txt") << "note";
        std::ofstream(_base / "outside" / "secret.txt") << "secret";
        fs::create_directory_symlink(_base / "outside", _base / "root" / "out");

        server.http.set_document_root((_base / "root").string());
        server.http.allow_cors();
        server.http.add_get("/3.1/version", [](const http_request&, http_response& out) { out.body = R"({"v":1})"; });
        server.http.add_post("/force_scale", [this](const http_request& in, http_response& out) {
            ++post_calls;
            out.body = "got:" + in.body + "|" + in.query;
        });
        ASSERT_TRUE(server.start());
    }
    void TearDown() override {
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
        const auto reply = test::http_request(server.port(), r.method, r.target, r.method == std::string("POST") ? "1.5" : "");
        ASSERT_TRUE(reply) << r.method << " " << r.target;
        EXPECT_EQ(reply->status, r.status) << r.method << " " << r.target;
        EXPECT_EQ(reply->header("content-type"), r.content_type) << r.target;
        EXPECT_EQ(reply->body, r.body) << r.target;
        EXPECT_EQ(reply->header("access-control-allow-origin"), "*") << r.target;
    }
}

TEST_F(http_server, cors_preflight_and_origin) {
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
    EXPECT_EQ(get->header("access-control-allow-origin"), "http://dash.local");
}

TEST_F(http_server, oversized_body_is_refused_without_running_the_route) {
    server.server.stop();
    server.server.set_max_message_size(1024);
    ASSERT_TRUE(server.start());

    EXPECT_TRUE(test::http_request(server.port(), "POST", "/force_scale", std::string(1024, 'a')));
    EXPECT_EQ(post_calls, 1);

    test::tcp_test_connection tcp;
    ASSERT_TRUE(tcp.connect(server.port()));
    // Only the head announcing 1 GiB is sent: the server must refuse it without waiting for the body.
    ASSERT_TRUE(tcp.write("POST /force_scale HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\nabc"));
    EXPECT_TRUE(tcp.wait_closed(3s));
    EXPECT_EQ(post_calls, 1);
    EXPECT_TRUE(test::http_request(server.port(), "GET", "/3.1/version")) << "server still answers";
}

TEST_F(http_server, garbage_request_closes_only_that_connection) {
    test::tcp_test_connection garbage;
    ASSERT_TRUE(garbage.connect(server.port()));
    ASSERT_TRUE(garbage.write(std::string("\x16\x03\x01\x02\x00 not http at all\r\n\r\n", 24)));
    EXPECT_TRUE(garbage.wait_closed(3s));

    test::tcp_test_connection half;
    ASSERT_TRUE(half.connect(server.port()));
    ASSERT_TRUE(half.write("GET /3.1/ver"));  // never finished

    const auto reply = test::http_request(server.port(), "GET", "/3.1/version");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

TEST_F(http_server, requests_and_upgrades_are_written_to_the_http_log) {
    // Written from the server threads, read here once the server has stopped.
    std::mutex lines_mutex;
    std::string lines;
    set_http_log_writer([&](core::log::severity, std::string_view text) {
        std::lock_guard lock(lines_mutex);
        lines.append(text).append("\n");
    });
    ASSERT_TRUE(test::http_request(server.port(), "GET", "/3.1/version"));
    ASSERT_TRUE(test::http_request(server.port(), "GET", "/missing"));
    test::ws_client client;
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(server.wait_for("open"));
    const auto id = server.events("open").at(0).id;
    ASSERT_TRUE(client.send_text("x"));
    ASSERT_TRUE(server.wait_for("message"));
    server.server.stop();
    set_http_log_writer({});

    const std::string log = lines;
    EXPECT_NE(log.find("\"GET /3.1/version\" 200"), std::string::npos) << log;
    EXPECT_NE(log.find("\"GET /missing\" 404"), std::string::npos) << log;
    EXPECT_NE(log.find("[client #" + std::to_string(id) + "] websocket opened from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("[client #" + std::to_string(id) + "] websocket closed"), std::string::npos) << log;
    EXPECT_EQ(log.find("start handling"), std::string::npos) << "library trace records stay below the level";
}

TEST(http_routes, a_pattern_route_keeps_its_place_before_later_exact_paths) {
    recording_server server(false);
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
    service.add_get("/a", [](const http_request&, http_response& out) { out.body = "first"; });
    service.add_get("/a", [](const http_request&, http_response& out) { out.body = "second"; });
    service.add_post("/a", [](const http_request&, http_response& out) { out.body = "post"; });
    service.add_get("no-slash", [](const http_request&, http_response&) {});
    const auto routes = service.routes();
    ASSERT_EQ(routes.size(), 2u);
    http_response out;
    routes[0].handler({}, out);
    EXPECT_EQ(out.body, "second");
    EXPECT_EQ(log.count("http route GET /a registered twice: the later handler wins"), 1u);
}

}  // namespace
}  // namespace corvane::service::network
