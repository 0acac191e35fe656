// The GET reports, CORS and the routes the table does not have, on a real engine over loopback.
#include "core/build_info.hpp"
#include "core/json/value.hpp"
#include "core/json_serializer.hpp"
#include "http_api_fixture.hpp"

namespace corvane::service::testing {
namespace {

using json_value = serialization::json::value;

// Parses the text and records a test failure that shows the text if parsing fails; the value is
// returned either way.
json_value parse(const std::string& text) {
    json_value v;
    EXPECT_TRUE(serialization::serializer<0>::deserialize(text, v)) << text;
    return v;
}

// Writes a parsed value back to text, so parts of a report can be compared with the raw body.
std::string write(const json_value& v) {
    std::string out;
    serialization::serializer<0>::serialize(v, out);
    return out;
}

// Each GET report under its plain, 3.1 and 3.0 prefixes, except /3.0/sessions, which answers 404
// in the last test.
const char* const GET_ROUTES[] = {
    "/version",       "/3.1/version",       "/3.0/version",  "/devices",          "/3.1/devices",
    "/3.0/devices",   "/3.1/sessions",      "/sessions",     "/expert/status",    "/3.1/expert/status",
    "/3.0/expert/status",
};

// Serial networking off: no detection pass changes the status between two requests.
config::engine_config quiet() {
    config::engine_config c;
    c.other.serial_enable = false;
    return c;
}

class reports : public http_api {
protected:
    // Every report test builds its engine with serial networking off.
    reports() : http_api(quiet()) {}
};

TEST_F(reports, version_answers_on_the_events_port_before_the_engine_starts_with_the_build_texts) {
    namespace info = core::build_info;
    const std::string expected = fmt::format(
        R"({{"project_name":"{}","project_version":"{}","git_branch":"{}","git_tag":"{}","git_hash":"{}","git_describe":"{}","build_time":"{}"}})",
        info::project_name, info::project_version, info::git_branch, info::git_tag, info::git_hash,
        info::git_describe, info::build_time);
    // Before start only the events port listens, and json_body uses that port by default.
    ASSERT_FALSE(service->is_started());
    // /version is asked a second time to check that the reply stays the same.
    for (const char* path : {"/version", "/3.1/version", "/3.0/version", "/version"}) {
        EXPECT_EQ(json_body("GET", path), expected) << path;
    }
    // Besides matching the build texts, the project name itself is pinned.
    EXPECT_NE(expected.find(R"("project_name":"corvane-vantor-service")"), std::string::npos);
}

TEST_F(reports, every_report_is_the_same_bytes_on_the_three_ports_and_names_its_port_sessions) {
    // Id 0x00A1 becomes device id 00A1 through the fixture's four-digit upper-case hex format.
    add_arm(0x00A1);
    ASSERT_TRUE(service->start());
    test::ws_client on_v3_0;
    test::ws_client on_v3_1;
    ASSERT_TRUE(on_v3_0.connect(port_v3_0()));
    ASSERT_TRUE(on_v3_1.connect(port_v3_1()));
    // The first text on each connection shows its session exists, so each manager lists exactly
    // one.
    ASSERT_TRUE(on_v3_0.receive_text(5s));
    ASSERT_TRUE(on_v3_1.receive_text(5s));
    const auto v3_0_sessions = service->get_sessions_manager_v3_0().get_sessions();
    const auto v3_1_sessions = service->get_sessions_manager_v3_1().get_sessions();
    ASSERT_EQ(v3_0_sessions.size(), 1u);
    ASSERT_EQ(v3_1_sessions.size(), 1u);
    // Session ids are compared as decimal text, the way the JSON writes them.
    const auto v3_0_id = std::to_string(v3_0_sessions.begin()->first);
    const auto v3_1_id = std::to_string(v3_1_sessions.begin()->first);
    // Each session lists the arm once an engine tick has added it; the arm's first idle tick has
    // brought its calibration and power, which then stay as they are between two requests.
    ASSERT_TRUE(eventually([&] {
        const auto status = json_body("GET", "/3.0/expert/status");
        return json_body("GET", "/sessions").find(R"("device_id":"00A1")") != std::string::npos &&
               status.find(R"("vantor_configs":[{"device_id":"00A1")") != std::string::npos &&
               status.find(R"("calibrated":true)") != std::string::npos &&
               status.find(R"("power_supply":true)") != std::string::npos;
    }));

    // The events port reply is the reference; both session ports must answer with the same bytes.
    for (const char* path : GET_ROUTES) {
        SCOPED_TRACE(path);
        const std::string on_events = json_body("GET", path);
        EXPECT_EQ(json_body("GET", path, {}, port_v3_0()), on_events);
        EXPECT_EQ(json_body("GET", path, {}, port_v3_1()), on_events);
    }

    // The plain /sessions report matches the 3.1 report and lists the 3.1 session, while the 3.0
    // session shows only inside the 3.0 status.
    EXPECT_EQ(json_body("GET", "/sessions"), json_body("GET", "/3.1/sessions"));
    const auto listed = parse(json_body("GET", "/sessions"));
    ASSERT_EQ(listed.get_object().at("session_count").get_number(), 1.0);
    EXPECT_EQ(write(listed.get_object().at("sessions").get_array()[0].get_object().at("session_id")), v3_1_id);
    const std::string status_v3_0 = json_body("GET", "/3.0/expert/status");
    EXPECT_NE(status_v3_0.find(R"("sessions":{"session_count":1,"sessions":[{"session_id":)" + v3_0_id + ","),
              std::string::npos);

    EXPECT_EQ(json_body("GET", "/devices"), json_body("GET", "/3.1/devices"));
    // The 3.0 devices report differs from the plain one yet still names the arm.
    EXPECT_NE(json_body("GET", "/3.0/devices"), json_body("GET", "/devices"));
    EXPECT_NE(json_body("GET", "/3.0/devices").find("00A1"), std::string::npos);
    service->stop();
}

TEST_F(reports, sessions_report_writes_each_arm_record_with_its_workspace_keys_in_order) {
    add_arm(0x00A1);
    ASSERT_TRUE(service->start());
    test::ws_client client;
    ASSERT_TRUE(client.connect(port_v3_1()));
    ASSERT_TRUE(client.receive_text(5s));
    std::string body;
    ASSERT_TRUE(eventually([&] {
        body = json_body("GET", "/sessions");
        return body.find("00A1") != std::string::npos;
    }));
    // Each fragment is searched for from where the previous one was found, so the key order is
    // checked without fixing the values between the keys.
    const char* const keys_in_order[] = {
        R"({"session_count":1,"sessions":[{"session_id":)", R"(,"vantor_configs":[{"device_id":"00A1","handedness":")",
        R"(","workspace":{"basis_converter_enabled":)",     R"(,"basis":{"permutation":")",
        R"(,"coordinate_origin":")",                         R"(,"cursor_offset":{"x":)",
        R"(,"transform_enabled":)",                          R"(,"transform":{"position":{"x":)",
        R"(}}}],"grip_configs":[]}]})",
    };
    std::size_t at = 0;
    for (const char* key : keys_in_order) {
        const auto found = body.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << body;
        // at is the start of the match, so each fragment must begin at or after the start of the
        // previous one.
        at = found;
    }
    EXPECT_TRUE(body.ends_with(R"("grip_configs":[]}]})")) << body;

    client.close();
    // A departed client is no longer listed, even while its session awaits expiry.
    EXPECT_TRUE(eventually([&] { return json_body("GET", "/sessions") == R"({"session_count":0,"sessions":[]})"; }));
    service->stop();
}

TEST_F(reports, status_report_embeds_sorted_detection_and_the_global_settings_as_doubles) {
    // 0.7 is set first, so the global block shows the float value widened to a double.
    ASSERT_EQ(json_body("POST", "/force_scale", R"({"force_scale":0.7})"), OK_REPLY);
    std::string body = json_body("GET", "/expert/status");
    const auto status = parse(body);
    const auto& members = status.get_object();
    ASSERT_TRUE(members.at("detection").is_object());
    // Keys of the detection object in ascending byte order: it reads back to the same text.
    const std::string detection = write(members.at("detection"));
    // The body must open with the detection object exactly as it is written back, followed at once
    // by devices.
    EXPECT_TRUE(body.starts_with(R"({"detection":)" + detection + R"(,"devices":)")) << body;
    EXPECT_EQ(members.at("detection").get_object().count("max_number_retry"), 1u);
    // 0.7 stored as a float is written as 0.699999988079071 once widened. serial_enable is false
    // because quiet() turned it off.
    EXPECT_TRUE(body.ends_with(
        R"(,"sessions":{"session_count":0,"sessions":[]},"global":{"force_scale":0.699999988079071,"serial_enable":false}})"))
        << body;

    ASSERT_EQ(json_body("POST", "/force_scale", R"({"force_scale":1.0})"), OK_REPLY);
    ASSERT_EQ(json_body("POST", "/serial_enable", R"({"enable":true})"), OK_REPLY);
    body = json_body("GET", "/3.0/expert/status");
    // 1.0 is written as 1, and the enable request shows in the very next report, here taken
    // through the 3.0 path.
    EXPECT_TRUE(body.ends_with(R"("global":{"force_scale":1,"serial_enable":true}})")) << body;
}

TEST_F(reports, replies_carry_cors_headers_and_preflight_requests_are_answered) {
    // The origin sent is echoed in access-control-allow-origin on every row, including the 404 and
    // the POST with an empty body.
    const std::string origin = "Origin: http://dashboard.example\r\n";
    struct row {
        const char* method;
        const char* target;
        const char* body;
        int status;
    };
    const row rows[] = {
        {"GET", "/version", "", 200},
        {"POST", "/force_scale", R"({"force_scale":1})", 200},
        {"POST", "/force_scale", "", 200},
        {"GET", "/nothing/here", "", 404},
    };
    for (const auto& r : rows) {
        const auto reply = request(r.method, r.target, r.body, 0, origin);
        ASSERT_TRUE(reply) << r.target;
        EXPECT_EQ(reply->status, r.status) << r.target;
        EXPECT_EQ(reply->header("access-control-allow-origin"), "http://dashboard.example") << r.target;
    }
    const auto plain = request("GET", "/3.0/version");
    ASSERT_TRUE(plain);
    // Without an Origin header the reply allows any origin.
    EXPECT_EQ(plain->header("access-control-allow-origin"), "*");

    // The preflight names an origin, a method and a header; the reply must echo the origin and the
    // header and list POST among the allowed methods.
    const auto preflight = request("OPTIONS", "/3.1/device_handedness", "", 0,
                                   origin + "Access-Control-Request-Method: POST\r\n"
                                            "Access-Control-Request-Headers: content-type\r\n");
    ASSERT_TRUE(preflight);
    EXPECT_LT(preflight->status, 300);
    EXPECT_EQ(preflight->header("access-control-allow-origin"), "http://dashboard.example");
    EXPECT_NE(preflight->header("access-control-allow-methods").find("POST"), std::string::npos);
    EXPECT_EQ(preflight->header("access-control-allow-headers"), "content-type");
}

TEST_F(reports, head_on_every_get_route_answers_as_get_without_the_body) {
    // No device: every report keeps its length from one request to the next.
    ASSERT_TRUE(service->start());
    // The engine runs with no device, so no report changes length between the two requests below.
    for (const char* path : GET_ROUTES) {
        SCOPED_TRACE(path);
        // HEAD then GET on one connection: a body after the HEAD reply would spoil the GET reply.
        test::tcp_test_connection tcp;
        ASSERT_TRUE(tcp.connect(port_v3_1()));
        ASSERT_TRUE(tcp.write(fmt::format("HEAD {0} HTTP/1.1\r\nHost: x\r\n\r\nGET {0} HTTP/1.1\r\nHost: x\r\n\r\n", path)));
        // The first reply is read as a HEAD reply, the second as a GET reply, on the same
        // connection and in order.
        const auto head = test::read_http_reply(tcp, true, 5s);
        const auto get = test::read_http_reply(tcp, false, 5s);
        ASSERT_TRUE(head);
        ASSERT_TRUE(get);
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->header("content-type"), "application/json");
        // HEAD's content-length must equal the length of the GET body that follows.
        EXPECT_EQ(head->header("content-length"), std::to_string(get->body.size()));
        EXPECT_TRUE(parse(get->body).is_object());
    }
}

TEST_F(reports, routes_and_methods_outside_the_table_get_the_server_plain_errors) {
    struct row {
        const char* method;
        const char* target;
        int status;
    };
    // A known path with the wrong method gets 405. Unknown paths get 404, including /3.0/sessions,
    // the experimental routes under a version prefix, and an unknown version prefix.
    const row rows[] = {
        {"GET", "/force_scale", 405},
        {"GET", "/3.0/serial_enable", 405},
        {"POST", "/version", 405},
        {"POST", "/3.0/expert/status", 405},
        {"GET", "/experimental/features/screensaver_enable", 405},
        {"GET", "/3.0/sessions", 404},
        {"POST", "/3.1/experimental/features/screensaver_enable", 404},
        {"POST", "/3.0/experimental/features/grip_dropped_simulation_stopper", 404},
        {"GET", "/3.2/version", 404},
    };
    for (const auto& r : rows) {
        // A {} body is sent on every row, including the GET rows.
        const auto reply = request(r.method, r.target, "{}");
        ASSERT_TRUE(reply) << r.target;
        EXPECT_EQ(reply->status, r.status) << r.method << " " << r.target;
        // These errors come back as text/plain, unlike the JSON bodies of the routes in the table.
        EXPECT_EQ(reply->header("content-type"), "text/plain") << r.target;
    }
}

}  // namespace
}  // namespace corvane::service::testing
