// The built program's HTTP settings reach a simulated arm byte for byte, and the serial switch
// lets the arm go (its port free for others) and brings it back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "e2e/service_process.hpp"
#include "support/eventually.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::test::bytes;

// The exact body each settings POST must return; it is compared as a whole string, so any change
// in spacing or key order fails the checks.
const std::string OK_REPLY = R"({"ok":true,"error":""})";

// Waits for an event with `name` for the arm 1234; the texts seen are kept in `seen`.
bool wait_arm_event(corvane::test::ws_client& events, const std::string& name, std::string& seen) {
    // One 30 s deadline covers every receive: each call gets only the time left, so a run of
    // unrelated events cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = events.receive_text(corvane::test::time_left(deadline));
        // An empty receive (timed out or closed) ends the wait with false at once instead of
        // looping.
        if (!text) return false;
        seen += *text + "\n";
        // The quoted name and arm 1234's id must both be in the same text, so a "device-connected"
        // for another arm is only recorded in seen.
        if (text->find("\"" + name + "\"") != std::string::npos && text->find(R"("device_id":"1234")") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string post(std::uint16_t port, const std::string& path, const std::string& body) {
    const auto reply = corvane::test::http_request(port, "POST", path, body, {}, 5s);
    // A failed request becomes the text "no reply", so the comparison with OK_REPLY fails with a
    // readable value.
    return reply ? reply->body : std::string("no reply");
}

// The configuration sets and saves the arm received from `from` on.
std::vector<bytes> configuration_changes(corvane::test::arm_simulator& arm, std::size_t from) {
    std::vector<bytes> out;
    const auto all = arm.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
        const auto& r = all[i];
        // Keeps requests that start with 0x0E and have 0xE0 as their second byte or 0x01 as their
        // third. For example, {0x0E,0xE3,0x01,0x00} passes on its third byte and {0x0E,0xE0} on
        // its second, while a two-byte request other than 0xE0 is dropped.
        if (r.size() >= 2 && r[0] == 0x0E && (r[1] == 0xE0 || (r.size() >= 3 && r[2] == 0x01))) out.push_back(r);
    }
    return out;
}

// True when this process can open the tty and lock it for itself: nobody holds it.
bool port_is_free(const std::string& path) {
    // O_NONBLOCK keeps open from waiting on the line, and O_NOCTTY keeps the tty from becoming
    // this process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    // LOCK_NB makes flock fail at once while another process holds the lock; closing the
    // descriptor releases a lock taken here.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

TEST(http_settings_e2e, arm_settings_reach_the_arm_and_the_serial_switch_releases_and_brings_it_back) {
    corvane::test::arm_simulator arm;
    ASSERT_TRUE(arm.is_ready());
    arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});  // an identity reading keeps an arm unready
    corvane::test::service_options options;
    options.extra_serial_ports = corvane::test::arm_serial_port(arm.port_name());
    options.config_text = R"({"detection":{"period":100}})";
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client events;
    ASSERT_TRUE(events.connect(10020, "/", 5s));
    std::string seen;
    ASSERT_TRUE(wait_arm_event(events, "device-connected", seen)) << seen << service.output();
    EXPECT_FALSE(port_is_free(arm.port_name()));

    // Counting from here leaves out whatever the arm received while it was connecting.
    const std::size_t before = arm.request_count();
    float factor = 0.75F;
    bytes gravity{0x0E, 0xE1, 0x01, 0x01, 0, 0, 0, 0};
    // The float's in-memory bytes fill bytes 4 to 7, so the expected bytes follow the host's byte
    // order.
    std::memcpy(gravity.data() + 4, &factor, 4);
    // Expected in this order: gravity with scaling, torque scaling on, handedness left as 0x00,
    // then the save.
    const std::vector<bytes> expected{gravity, {0x0E, 0xE2, 0x01, 0x01}, {0x0E, 0xE3, 0x01, 0x00}, {0x0E, 0xE0}};
    EXPECT_EQ(post(10001, "/gravity_compensation", R"({"device_id":"1234","enable":true,"gravity_scaling_factor":0.75})"),
              OK_REPLY);
    EXPECT_EQ(post(10000, "/3.0/torque_scaling", R"({"device_id":"1234","enable":true})"), OK_REPLY);
    EXPECT_EQ(post(10020, "/3.1/device_handedness", R"({"device_id":"1234","handedness":"left"})"), OK_REPLY);
    EXPECT_EQ(post(10001, "/save_configuration", R"({"device_id":"1234"})"), OK_REPLY);
    // Waits only until there are four changes; the exact comparison that follows also catches
    // extra or reordered ones.
    corvane::test::eventually([&] { return configuration_changes(arm, before).size() >= expected.size(); });
    EXPECT_EQ(configuration_changes(arm, before), expected);

    EXPECT_EQ(post(10001, "/serial_enable", R"({"enable":false})"), OK_REPLY);
    ASSERT_TRUE(wait_arm_event(events, "device-disconnected", seen)) << seen << service.output();
    // Polled, because the tty may still be held when the disconnected event arrives.
    EXPECT_TRUE(corvane::test::eventually([&] { return port_is_free(arm.port_name()); }));
    const auto status = corvane::test::http_request(10001, "GET", "/expert/status", {}, {}, 5s);
    ASSERT_TRUE(status);
    // The body must contain this exact text, including force_scale 1 and its spacing.
    EXPECT_NE(status->body.find(R"("global":{"force_scale":1,"serial_enable":false})"), std::string::npos) << status->body;

    EXPECT_EQ(post(10001, "/serial_enable", R"({"enable":true})"), OK_REPLY);
    EXPECT_TRUE(wait_arm_event(events, "device-connected", seen)) << seen << service.output();
    EXPECT_EQ(service.stop(), 0) << service.output();
}

}  // namespace
