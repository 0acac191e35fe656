#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>

#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// The device side of a simulator's line, opened the way a client opens it.
struct device_side {
    explicit device_side(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    ~device_side() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool send(const bytes& raw) const { return ::write(fd, raw.data(), raw.size()) == static_cast<long>(raw.size()); }
    // Bytes that arrive within `timeout`; stops early on an error or hang-up.
    bytes receive(std::size_t count, std::chrono::milliseconds timeout) const {
        bytes got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0 || (p.revents & POLLIN) == 0) {
                continue;
            }
            std::uint8_t b = 0;
            if (::read(fd, &b, 1) != 1) {
                break;
            }
            got.push_back(b);
        }
        return got;
    }
    int fd;
};

// Unsolicited writes from the test thread and a scripted hang-up on the serving thread
// share the line: the hang-up waits for a write in progress, later writes do nothing.
TEST(serial_simulator, unsolicited_writes_may_race_a_scripted_hang_up) {
    arm_simulator arm;
    ASSERT_TRUE(arm.is_ready());
    device_side device(arm.port_name());
    ASSERT_GE(device.fd, 0);
    arm.push(arm_simulator::behaviour::hang_up());

    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Bounded well below the line's buffer, so a write never blocks on a reader.
        for (int i = 0; i < 500 && !done; ++i) {
            arm.send_unsolicited({0x00});
        }
    });
    ASSERT_TRUE(device.send({0xAC}));
    EXPECT_TRUE(arm.wait_for_requests(1, 2s));
    EXPECT_TRUE(arm.wait_idle(2s));
    done = true;
    writer.join();
    arm.send_unsolicited({0x00});
    EXPECT_EQ(arm.request_count(), 1u);
}

// Each scripted behaviour is taken by one request, in order; then requests are answered.
TEST(serial_simulator, scripted_behaviours_apply_to_the_next_requests_in_order) {
    handle_simulator handle;
    ASSERT_TRUE(handle.is_ready());
    device_side device(handle.port_name());
    ASSERT_GE(device.fd, 0);
    const bytes info = handle.device_info_reply();
    handle.push(handle_simulator::behaviour::silence());
    handle.push(handle_simulator::behaviour::split({2, 1}, 5ms));
    handle.push(handle_simulator::behaviour::header_only());
    handle.push(handle_simulator::behaviour::send({0x55, 0x66}));

    const struct {
        const char* name;
        bytes expected;
    } rows[] = {
        {"silence", {}},
        {"split", info},
        {"header only", {info[0]}},
        {"raw", {0x55, 0x66}},
        {"answered", info},
    };
    std::size_t sent = 0;
    for (const auto& row : rows) {
        ASSERT_TRUE(device.send({0x0A})) << row.name;
        ASSERT_TRUE(handle.wait_for_requests(++sent, 2s)) << row.name;
        EXPECT_EQ(device.receive(row.expected.size(), 2s), row.expected) << row.name;
        EXPECT_TRUE(device.receive(1, 50ms).empty()) << row.name;
    }
    EXPECT_TRUE(handle.stray_bytes().empty());
}

// The log keeps when each reply's last byte went out: no sooner than the firmware's pace (and a
// split reply's gaps) after its request was read; a request answered with silence or a hang-up
// shows no reply and adds no gap.
TEST(serial_simulator, the_log_keeps_when_each_reply_went_out_after_its_request_was_read) {
    arm_simulator arm;
    ASSERT_TRUE(arm.is_ready());
    device_side device(arm.port_name());
    ASSERT_GE(device.fd, 0);
    using behaviour = arm_simulator::behaviour;

    const struct {
        const char* name;
        behaviour how;
        std::chrono::milliseconds delay;
        bool replied;
        std::chrono::milliseconds at_least;  // from the request read to the reply's last byte
    } rows[] = {
        {"at once", {}, 0ms, true, 0ms},
        {"at its pace", {}, 30ms, true, 30ms},
        {"split, its last piece", behaviour::split({1, 1}, 20ms), 0ms, true, 40ms},
        {"header only", behaviour::header_only(), 30ms, true, 30ms},
        {"raw bytes", behaviour::send({0x55}), 30ms, true, 30ms},
        {"silence", behaviour::silence(), 30ms, false, 0ms},
        {"hang-up", behaviour::hang_up(), 30ms, false, 0ms},
    };
    constexpr std::size_t FIRST_UNANSWERED = 5;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        arm.set_reply_delay(row.delay);
        arm.push(row.how);
        ASSERT_TRUE(device.send({0xAB})) << row.name;
        ASSERT_TRUE(arm.wait_for_requests(i + 1, 2s)) << row.name;
        ASSERT_TRUE(arm.wait_answered(2s)) << row.name;
        const auto logged = arm.timed_requests(i);
        ASSERT_EQ(logged.size(), 1u) << row.name;
        ASSERT_EQ(logged[0].replied.has_value(), row.replied) << row.name;
        if (row.replied) {
            EXPECT_GE(*logged[0].replied - logged[0].at, row.at_least) << row.name;
        }
    }

    std::chrono::steady_clock::duration longest{0};
    for (const auto& r : arm.timed_requests()) {
        if (r.replied) longest = std::max(longest, *r.replied - r.at);
    }
    EXPECT_EQ(arm.longest_reply_gap(), longest);
    EXPECT_GE(arm.longest_reply_gap(), 40ms);
    EXPECT_EQ(arm.longest_reply_gap(FIRST_UNANSWERED), std::chrono::steady_clock::duration{0});
}

}  // namespace
}  // namespace corvane::test
