// The built program with an arm, a wired handle and a wireless handle that answer at once, stopped
// (SIGSTOP) and continued (SIGCONT) again and again, idle and while a client streams force: a reply
// that came while the service was not running is read, so no line is dropped and no device leaves.
// An arm that leaves a request unanswered is still dropped by its deadline, and the last motion on
// its line before the port closes is a zero force.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/service_process.hpp"
#include "support/arm_session.hpp"
#include "support/eventually.hpp"
#include "support/simulator/arm_motion.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"
#include "support/simulator/transceiver_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::test::arm_simulator;
using corvane::test::handle_simulator;
using corvane::test::transceiver_simulator;
using clock_type = std::chrono::steady_clock;

constexpr std::uint16_t EVENTS_PORT = 10020;
constexpr std::uint8_t DETECTION_QUERY = 0x0A;
constexpr auto PAUSE = 250ms;
constexpr int PAUSES = 20;

double ms_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The three devices and the program, brought up once for every test of the suite.
class stalled_service : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        arm = std::make_unique<arm_simulator>();
        arm->set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});  // an identity reading keeps an arm unready
        handle = std::make_unique<handle_simulator>();
        transceiver = std::make_unique<transceiver_simulator>();
        transceiver->stream_status(20ms, false);
        corvane::test::service_options options;
        options.extra_serial_ports = corvane::test::arm_serial_port(arm->port_name()) + ";" + handle->port_name() +
                                     "|10C4|CP2102 USB to UART Bridge Controller;" + transceiver->port_name() +
                                     "|2FE3|Corvane USB Transceiver";
        options.config_text = R"({"detection":{"period":100}})";
        service.emplace(options);
        events = std::make_unique<corvane::test::ws_client>();
        up = service->wait_started() && events->connect(EVENTS_PORT, "/", 5s) && wait_connected();
    }

    static void TearDownTestSuite() {
        events.reset();
        service.reset();
        transceiver.reset();
        handle.reset();
        arm.reset();
    }

    void SetUp() override { ASSERT_TRUE(up) << output() << "\nevents:\n" << seen_events; }

    // Until the arm (id 1234), the wired handle (513) and the wireless one (4660) are announced.
    static bool wait_connected() {
        std::vector<std::string> missing{"1234", "513", "4660"};
        const auto deadline = clock_type::now() + 60s;
        while (!missing.empty() && clock_type::now() < deadline) {
            const auto text = events->receive_text(corvane::test::time_left(deadline));
            if (!text) return false;
            seen_events += *text + "\n";
            std::erase_if(missing, [&](const std::string& id) {
                return text->find("device-connected") != std::string::npos &&
                       text->find("\"device_id\":\"" + id + "\"") != std::string::npos;
            });
        }
        return missing.empty();
    }

    // The events sent since the last call.
    static std::string new_events() {
        std::string texts;
        while (const auto text = events->receive_text(50ms)) {
            texts += *text + "\n";
        }
        seen_events += texts;
        return texts;
    }

    // The output so far, with what the program wrote since the test last read it.
    static const std::string& output() {
        (void)service->program().drain_for(200ms);
        return service->output();
    }

    // Lines of the output that tell a client stopped its line, one per port.
    static std::vector<std::string> stopped_lines() {
        (void)service->program().drain_for(10ms);
        std::vector<std::string> found;
        for (const std::string& line : {"Vantor client on serial port(" + arm->port_name() + ") stopping",
                                        "client on serial port(" + handle->port_name() + ") stopping",
                                        "WZG client on serial port(" + transceiver->port_name() + ") stopping"}) {
            if (service->output().find(line) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    static inline std::unique_ptr<arm_simulator> arm;
    static inline std::unique_ptr<handle_simulator> handle;
    static inline std::unique_ptr<transceiver_simulator> transceiver;
    static inline std::optional<corvane::test::service_process> service;
    static inline std::unique_ptr<corvane::test::ws_client> events;
    static inline std::string seen_events;
    static inline bool up = false;
};

struct stall_case {
    const char* name;
    bool streaming;  // a client pushes a cursor force on the arm meanwhile
};

TEST_F(stalled_service, keeps_every_line_through_pauses_idle_or_streaming) {
    const stall_case cases[] = {{"idle", false}, {"streaming", true}};
    const pid_t pid = service->program().pid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<corvane::test::force_streamer> streamer;
        if (c.streaming) {
            streamer.emplace(std::vector<std::string>{"1234"});
            ASSERT_TRUE(streamer->wait_streaming()) << output();
        }
        double slowest = 0.0;
        for (int i = 0; i < PAUSES; ++i) {
            const auto from = arm->request_count();
            const auto polls = handle->request_count();
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
            std::this_thread::sleep_for(PAUSE);  // the stall itself
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
            const auto resumed = clock_type::now();
            // The wired handle is polled without pause; the arm gets the stream again.
            ASSERT_TRUE(corvane::test::eventually([&] { return handle->request_count() > polls + 2; }))
                << "pause " << i << ": the wired handle was not polled again\n"
                << output();
            if (c.streaming) {
                std::optional<clock_type::time_point> next;
                ASSERT_TRUE(corvane::test::eventually([&] {
                    for (const auto& m : corvane::test::arm_motions(*arm, corvane::test::ARM_CURSOR_FORCE, from)) {
                        if (m.at >= resumed) {
                            next = m.at;
                            return true;
                        }
                    }
                    return false;
                })) << "pause "
                    << i << ": the stream did not reach the arm again\n"
                    << output();
                slowest = std::max(slowest, ms_between(resumed, *next));
            }
            // Runs a while between pauses, so that the next one lands elsewhere in an exchange.
            (void)service->program().drain_for(std::chrono::milliseconds(5 + 7 * i % 40));
        }
        EXPECT_EQ(stopped_lines(), std::vector<std::string>{}) << output();
        const auto texts = new_events();
        EXPECT_EQ(texts.find("device-disconnected"), std::string::npos) << texts;
        if (c.streaming) {
            std::printf("[ measured ] %d pauses of %lld ms while streaming: the arm's next force at most %.1f ms "
                        "after each\n",
                        PAUSES, static_cast<long long>(PAUSE.count()), slowest);
        }
    }
}

// Last in the suite: the arm's line goes.
TEST_F(stalled_service, an_arm_that_leaves_a_request_unanswered_is_dropped_and_left_holding) {
    std::optional<corvane::test::force_streamer> streamer(std::in_place, std::vector<std::string>{"1234"});
    ASSERT_TRUE(streamer->wait_streaming()) << output();
    const std::size_t from = arm->request_count();
    const std::size_t queries = arm->count_of(DETECTION_QUERY);
    arm->push(arm_simulator::behaviour::silence());
    ASSERT_TRUE(service->wait_for_output("Vantor client on serial port(" + arm->port_name() + ") stopped", 10s))
        << output();
    streamer.reset();  // its commands to the missing arm are only warnings now
    // The line comes back with the detection query: what the arm got before it, once quiet. The
    // program's output is read meanwhile, so that it never waits on a full pipe.
    const auto until = clock_type::now() + 30s;
    while (!arm->wait_for_request(DETECTION_QUERY, queries + 1, 50ms) && clock_type::now() < until) {
        (void)service->program().drain_for(1ms);
    }
    ASSERT_GT(arm->count_of(DETECTION_QUERY), queries) << output();
    const auto log = arm->timed_requests(from);
    std::size_t closed_at = 0;
    while (closed_at < log.size() && log[closed_at].data[0] != DETECTION_QUERY) ++closed_at;
    ASSERT_GE(closed_at, 2U) << "no request before the line was dropped";
    // The unanswered request is the one before the longest gap.
    std::size_t silent = 0;
    for (std::size_t i = 1; i < closed_at; ++i) {
        if (log[i].at - log[i - 1].at > log[silent + 1].at - log[silent].at) silent = i - 1;
    }
    std::optional<corvane::test::arm_motion> last;
    for (std::size_t i = silent + 1; i < closed_at; ++i) {
        const auto& r = log[i];
        if (corvane::test::is_arm_motion_code(r.data[0])) {
            last = corvane::test::arm_motion{r.data[0], corvane::test::motion_values(r.data), r.at};
        }
    }
    ASSERT_TRUE(last) << "no motion after the unanswered request";
    EXPECT_EQ(last->code, corvane::test::ARM_CURSOR_FORCE);
    EXPECT_EQ(last->values, (std::array<float, 3>{0.0F, 0.0F, 0.0F})) << "the arm kept its force";
    const double dropped_after = ms_between(log[silent].at, last->at);
    EXPECT_GE(dropped_after, 95.0) << "held before the deadline";
    EXPECT_LT(dropped_after, 1000.0) << "dropped long after the deadline";
    EXPECT_EQ(closed_at - silent - 1, 1U) << "the hold is written once";
    std::printf("[ measured ] a request left unanswered: the hold written %.1f ms after it, the line dropped\n",
                dropped_after);
    const auto texts = new_events();
    EXPECT_NE(texts.find("device-disconnected"), std::string::npos) << texts;
}

}  // namespace
