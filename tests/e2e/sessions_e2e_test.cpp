// The built program with an arm simulator on a pseudo-terminal and real WebSocket clients on the
// fixed session ports: commands reach the arm's wire scaled as configured, states come back, both
// schemas side by side, and a departed client's session holds the arm for its grace, then goes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/json/value.hpp"
#include "core/json_serializer.hpp"
#include "e2e/service_process.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::serialization::json::value;

constexpr std::uint8_t CURSOR_FORCE = 0x2A;
constexpr std::uint8_t CURSOR_POSITION = 0x2C;

value parse(const std::string& text) {
    value v;
    corvane::serialization::serializer<0>::deserialize(text, v);
    return v;
}

std::array<float, 3> motion_values(const corvane::test::bytes& request) {
    std::array<float, 3> out{};
    std::memcpy(out.data(), request.data() + 1, sizeof(out));
    return out;
}

std::size_t count_motion(const corvane::test::arm_simulator& arm) {
    std::size_t n = 0;
    for (const auto& r : arm.requests()) n += (r[0] == CURSOR_FORCE || r[0] == CURSOR_POSITION) ? 1 : 0;
    return n;
}

std::optional<corvane::test::bytes> wait_request(const corvane::test::arm_simulator& arm, std::uint8_t code,
                                                 std::size_t from, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto all = arm.requests();
        for (std::size_t i = all.size(); i-- > from;) {
            if (all[i][0] == code) return all[i];
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// Sends empty batches until the reply lists the arm (detection takes a few periods).
std::optional<value> wait_for_arm(corvane::test::ws_client& client, bool keyed_by_id) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!client.send_text("{}")) return std::nullopt;
        const auto reply = client.receive_text(5s);
        if (!reply) return std::nullopt;
        auto v = parse(*reply);
        auto& arms = v["vantor3"];
        if (keyed_by_id ? (arms.is_object() && arms.get_object().contains("1234"))
                        : (arms.is_array() && !arms.get_array().empty())) {
            return v;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(sessions_e2e, clients_of_both_schemas_drive_a_simulated_arm_and_a_departed_client_holds_it_briefly) {
    corvane::test::arm_simulator arm;
    ASSERT_TRUE(arm.is_ready());
    arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});  // an identity reading keeps an arm unready
    corvane::test::service_options options;
    options.extra_serial_ports = corvane::test::arm_serial_port(arm.port_name());
    options.config_text = R"({"other":{"force_scale":0.5},"detection":{"period":100}})";
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();

    corvane::test::ws_client v3_1;
    ASSERT_TRUE(v3_1.connect(10001, "/", 5s));
    const auto first = v3_1.receive_text(5s);
    ASSERT_TRUE(first) << service.output();
    EXPECT_TRUE(parse(*first).get_object().contains("session_id"));
    corvane::test::ws_client v3_0;
    ASSERT_TRUE(v3_0.connect(10000, "/", 5s));
    ASSERT_TRUE(v3_0.receive_text(5s));

    ASSERT_TRUE(wait_for_arm(v3_1, false)) << service.output();
    ASSERT_TRUE(wait_for_arm(v3_0, true)) << service.output();

    // A force, scaled by the configured 0.5 on the arm's wire.
    auto before = arm.request_count();
    ASSERT_TRUE(v3_1.send_text(
        R"({"vantor3":[{"device_id":"1234","commands":{"set_cursor_force":{"values":{"x":1,"y":0,"z":-2}}}}]})"));
    ASSERT_TRUE(v3_1.receive_text(5s));
    const auto force = wait_request(arm, CURSOR_FORCE, before);
    ASSERT_TRUE(force) << service.output();
    EXPECT_EQ(motion_values(*force), (std::array<float, 3>{0.5F, 0.0F, -1.0F}));

    // A position from the schema 3.0 client; both clients then see the arm there.
    before = arm.request_count();
    ASSERT_TRUE(v3_0.send_text(
        R"({"vantor3":{"1234":[{"command":"set_cursor_position","values":{"x":0.01,"y":0.02,"z":0.03}}]}})"));
    ASSERT_TRUE(v3_0.receive_text(5s));
    const auto position = wait_request(arm, CURSOR_POSITION, before);
    ASSERT_TRUE(position);
    EXPECT_EQ(motion_values(*position), (std::array<float, 3>{0.01F, 0.02F, 0.03F}));
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        ASSERT_TRUE(v3_1.send_text("{}"));
        const auto reply = v3_1.receive_text(5s);
        ASSERT_TRUE(reply);
        auto v = parse(*reply);
        seen = std::abs(v["vantor3"].get_array().at(0)["state"]["cursor_position"]["y"].get_number() - 0.02) < 1e-6;
        if (!seen) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(seen) << "the arm's new position never came back";

    // The schema 3.1 client leaves: its session holds the arm for its grace, then is gone.
    arm.wait_idle(2s);
    const auto motion_before = count_motion(arm);
    const auto left_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(v3_1.close());
    ASSERT_TRUE(wait_request(arm, CURSOR_POSITION, arm.request_count(), 2s)) << "no hold after the client left";
    std::this_thread::sleep_for(600ms);
    const auto motion_after_grace = count_motion(arm);
    EXPECT_GT(motion_after_grace, motion_before + 1) << "the hold repeats at the main-loop ticks";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(count_motion(arm), motion_after_grace) << "the session outlived its grace";
    (void)left_at;
    EXPECT_TRUE(service.wait_for_output("disconnected", 2s));
    v3_0.close();
    EXPECT_EQ(service.stop(), 0) << service.output();
}

}  // namespace
