// The built program, run as its unit runs it (--run) with an arm and clients at work, makes only
// system calls that the unit's filter allows: a call the filter missed would fail under systemd.
// Needs strace and systemd-analyze; skipped where either is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/service_process.hpp"
#include "platforms/linux/process.hpp"
#include "platforms/linux/systemd_service.hpp"
#include "support/find_program.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t EVENTS_PORT = 10020;
constexpr std::uint16_t SESSION_PORT_3_1 = 10001;

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

// Adds the calls of `item` (a call, or a @group that may name further groups) to `calls`.
bool expand(const std::string& analyze, const std::string& item, std::set<std::string>& calls) {
    if (item.front() != '@') {
        calls.insert(item);
        return true;
    }
    const auto run = corvane::platform::run_captured({analyze, "syscall-filter", "--no-pager", item});
    if (run.spawn_error != 0 || run.exit_code != 0) {
        ADD_FAILURE() << "systemd-analyze syscall-filter " << item << ": " << run.err;
        return false;
    }
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto entry = words(line);
        // The group's own name heads the list; comments start with '#'.
        if (entry.size() != 1 || entry[0] == item || entry[0].front() == '#') {
            continue;
        }
        if (!expand(analyze, entry[0], calls)) {
            return false;
        }
    }
    return true;
}

// What the unit's SystemCallFilter= lines allow: the allow lists less the lists after '~'.
std::optional<std::set<std::string>> allowed_calls(const std::string& analyze, const std::string& unit_text) {
    const std::string KEY = "SystemCallFilter=";
    std::set<std::string> allowed;
    std::set<std::string> denied;
    std::istringstream lines(unit_text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(KEY, 0) != 0) {
            continue;
        }
        std::string list = line.substr(KEY.size());
        const bool deny = !list.empty() && list.front() == '~';
        for (const auto& item : words(deny ? list.substr(1) : list)) {
            if (!expand(analyze, item, deny ? denied : allowed)) {
                return std::nullopt;
            }
        }
    }
    for (const auto& call : denied) {
        allowed.erase(call);
    }
    return allowed;
}

// The call names of strace's summary table (-c): the last column of the rows between its rules.
std::set<std::string> traced_calls(const std::filesystem::path& summary) {
    std::ifstream in(summary);
    std::set<std::string> calls;
    int rules = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("------", 0) == 0) {
            ++rules;
            continue;
        }
        const auto row = words(line);
        if (rules == 1 && !row.empty()) {
            calls.insert(row.back());
        }
    }
    return calls;
}

// Waits for an event text holding both pieces.
bool wait_event(corvane::test::ws_client& events, const std::string& name, const std::string& device_id) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = events.receive_text(corvane::test::time_left(deadline));
        if (!text) {
            return false;
        }
        if (text->find("\"" + name + "\"") != std::string::npos &&
            text->find("\"device_id\":\"" + device_id + "\"") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(system_call_filter, a_run_with_an_arm_and_clients_calls_only_what_the_unit_allows) {
    const std::string strace = corvane::test::find_program("strace");
    const std::string analyze = corvane::test::find_program("systemd-analyze");
    if (strace.empty() || analyze.empty()) {
        GTEST_SKIP() << "strace and systemd-analyze are needed";
    }
    const auto allowed =
        allowed_calls(analyze, corvane::platform::make_unit_text({"d", "/opt/corvane/corvane-vantor-service"}));
    ASSERT_TRUE(allowed.has_value());
    ASSERT_TRUE(allowed->contains("openat") && !allowed->contains("chroot")) << "the filter was not read";

    const auto folder = std::filesystem::temp_directory_path() / ("corvane-e2e-strace-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto summary = folder / "calls.txt";
    auto arm = std::make_unique<corvane::test::arm_simulator>();
    arm->set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    ASSERT_TRUE(arm->is_ready());

    corvane::test::service_options options;
    options.args = {"--run"};
    options.wrapper = {strace, "-f", "-qq", "-c", "-o", summary.string()};
    options.extra_serial_ports = corvane::test::arm_serial_port(arm->port_name());
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started(60s)) << service.output();

    // The serial port, the events port, the HTTP API and a session, each at work.
    corvane::test::ws_client events;
    ASSERT_TRUE(events.connect(EVENTS_PORT, "/", 10s));
    EXPECT_TRUE(wait_event(events, "device-connected", "1234")) << service.output();
    const auto status = corvane::test::http_request(SESSION_PORT_3_1, "GET", "/expert/status", {}, {}, 10s);
    EXPECT_TRUE(status && status->status == 200);
    const auto scaled = corvane::test::http_request(SESSION_PORT_3_1, "POST", "/force_scale", R"({"force_scale":0.5})",
                                                    "Content-Type: application/json\r\n", 10s);
    EXPECT_TRUE(scaled && scaled->body == R"({"ok":true,"error":""})") << (scaled ? scaled->body : "no reply");
    {
        corvane::test::ws_client session;
        ASSERT_TRUE(session.connect(SESSION_PORT_3_1, "/", 10s));
        EXPECT_TRUE(session.receive_text(10s).has_value());
        EXPECT_TRUE(session.send_text("{}"));
        EXPECT_TRUE(session.receive_text(10s).has_value());
    }
    arm.reset();
    EXPECT_TRUE(wait_event(events, "device-disconnected", "1234")) << service.output();
    EXPECT_EQ(service.stop(60s), 0) << service.output();

    const auto called = traced_calls(summary);
    EXPECT_GT(called.size(), 20U) << "strace summary unreadable";
    std::string outside;
    for (const auto& call : called) {
        if (!allowed->contains(call)) {
            outside += call + " ";
        }
    }
    EXPECT_TRUE(outside.empty()) << "called outside the unit's filter: " << outside;
    std::filesystem::remove_all(folder);
}

}  // namespace
