// The built program's HTTP device reports follow an arm that the screensaver walks: each report
// shows the simulated arm's live cursor position as it changes, while a session that connects
// meanwhile is shown the arm where it was taken over.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.hpp"
#include "core/json_serializer.hpp"
#include "e2e/service_process.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::serialization::json::value;
using position = std::array<float, 3>;

value parse(const std::string& text) {
    value v;
    corvane::serialization::serializer<0>::deserialize(text, v);
    return v;
}

std::optional<position> position_of(value& p) {
    if (!p["x"].is_number() || !p["y"].is_number() || !p["z"].is_number()) return std::nullopt;
    return position{static_cast<float>(p["x"].get_number()), static_cast<float>(p["y"].get_number()),
                    static_cast<float>(p["z"].get_number())};
}

float distance(const position& a, const position& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The arm's cursor position in a device report of either schema.
std::optional<position> reported_position(const std::string& route) {
    const auto reply = corvane::test::http_request(10001, "GET", route, {}, {}, 5s);
    if (!reply) return std::nullopt;
    auto report = parse(reply->body);
    auto& arms = report["vantor3"];
    if (arms.is_array() && !arms.get_array().empty()) {
        return position_of(arms.get_array().front()["state"]["cursor_position"]);
    }
    if (arms.is_object() && arms.get_object().contains("1234")) {
        return position_of(arms["1234"]["state"]["cursor_position"]);
    }
    return std::nullopt;
}

TEST(device_reports_e2e, the_reports_show_the_live_position_of_an_arm_the_screensaver_walks) {
    corvane::test::arm_simulator arm;
    ASSERT_TRUE(arm.is_ready());
    arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    corvane::test::service_options options;
    options.extra_serial_ports = corvane::test::arm_serial_port(arm.port_name());
    options.config_text =
        R"({"detection":{"period":100},"extensions":{"screensaver":{"enable":true,"idle_delay":300}}})";
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    ASSERT_TRUE(service.wait_for_output("vantor3 on port(" + arm.port_name() + ") is now ready", 40s))
        << service.output();
    ASSERT_TRUE(service.wait_for_output("detecting device(1234) is idle at the same position: starting screensaver", 20s))
        << service.output();

    // A session connecting now is shown the arm where the screensaver took it over: where it rested.
    const position taken_over{0.0F, 0.0F, 0.0F};
    corvane::test::ws_client client;
    ASSERT_TRUE(client.connect(10001, "/", 5s));
    const auto first = client.receive_text(5s);
    ASSERT_TRUE(first);
    auto snapshot = parse(*first);
    ASSERT_TRUE(snapshot["vantor3"].is_array() && !snapshot["vantor3"].get_array().empty()) << *first;
    EXPECT_EQ(position_of(snapshot["vantor3"].get_array().front()["state"]["cursor_position"]), taken_over);

    // Each report shows where the arm is: within the way it went while the request ran, give or take
    // the replies in flight (0.02 is 400 ms of walking). Reports are read until the arm was seen in
    // five places.
    constexpr float IN_FLIGHT = 0.02F;
    const char* const routes[] = {"/devices", "/3.1/devices", "/3.0/devices"};
    std::vector<position> seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (std::size_t i = 0; seen.size() < 5 && std::chrono::steady_clock::now() < deadline; ++i) {
        const char* route = routes[i % 3];
        const position before = arm.position();
        const auto reported = reported_position(route);
        const position after = arm.position();
        ASSERT_TRUE(reported) << route;
        ASSERT_LE(distance(*reported, after), distance(before, after) + IN_FLIGHT)
            << route << " reports (" << (*reported)[0] << ", " << (*reported)[1] << ", " << (*reported)[2]
            << ") with the arm at (" << after[0] << ", " << after[1] << ", " << after[2] << ")";
        if (seen.empty() || distance(*reported, seen.back()) > 1e-4F) {
            seen.push_back(*reported);
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(seen.size(), 5U) << "the reports did not follow the walking arm";
    EXPECT_GT(distance(seen.back(), taken_over), 1e-3F);
    EXPECT_EQ(service.stop(), 0) << service.output();
}

}  // namespace
