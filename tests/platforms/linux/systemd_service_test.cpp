/*
 * Tests systemd_service over a fake_systemd manager that records each call, with its unit where it
 * has one, holds one unit's state and text, and returns the result set in failures for a named
 * operation. Install checks the unit's state, stops a running unit, writes the text from
 * make_unit_text, then reloads, enables and starts. Uninstall stops, disables, removes the unit
 * and reloads. Program paths that systemd cannot start, or that lie in a folder the unit hides,
 * are refused before any manager call. The run and signal tests check that the body's result is
 * returned and that exactly one stop reaches the control callback.
 */
#include "platforms/linux/systemd_service.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_systemd.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::core::log::severity;
using corvane::platform::system_result;
using corvane::platform::systemd_service;
using corvane::platform::unit_state;
using corvane::test::fake_systemd;
using corvane::test::log_capture;

const std::string NAME = "corvane-vantor-service";
const std::string UNIT = NAME + ".service";
const std::string PROGRAM = "/opt/corvane/bin/corvane-vantor-service";
// DENIED is the result injected into a failing step, and DENIED_TEXT is how that result appears
// inside the service's error lines.
const system_result DENIED{1, "Access denied"};
const std::string DENIED_TEXT = "code(1) with error message: Access denied";

// True only for a record with exactly this level and this whole message; a line that merely
// contains the message does not match.
bool has(const log_capture& log, severity level, const std::string& message) {
    for (const auto& r : log.records()) {
        if (r.level == level && r.message == message) {
            return true;
        }
    }
    return false;
}

// A service whose callbacks do nothing, over the fake manager.
struct service_fixture : ::testing::Test {
    // Callbacks that return true and 0 keep the install and uninstall tests about manager calls
    // alone; ASSERT in SetUp ends the test if initialize fails.
    void SetUp() override {
        ASSERT_TRUE(service.initialize(NAME, "Corvane Vantor Service", "Detects the devices.",
                                       [](int, char**) { return true; },
                                       [](std::uint32_t, std::uint32_t, void*, void*) { return 0u; }));
    }
    // Members are built in declaration order, so manager exists before service is constructed from
    // it, and log exists before SetUp calls initialize.
    fake_systemd manager;
    systemd_service service{manager};
    log_capture log;
};

// The text is compared byte for byte: ExecStart quotes the program and adds --run, and
// WorkingDirectory is the program's folder.
TEST(systemd_unit, text_runs_the_program_unprivileged_at_boot) {
    const std::string expected =
        "[Unit]\n"
        "Description=Detects the devices.\n"
        "\n"
        "[Service]\n"
        "Type=exec\n"
        "ExecStart=:\"/opt/corvane/bin/corvane-vantor-service\" --run\n"
        "WorkingDirectory=/opt/corvane/bin\n"
        "Restart=on-failure\n"
        "RestartSec=2s\n"
        "DynamicUser=yes\n"
        "SupplementaryGroups=dialout\n"
        "StateDirectory=Corvane/Vantor\n"
        "Environment=PROGRAMDATA=/var/lib\n"
        "UMask=0027\n"
        "NoNewPrivileges=yes\n"
        "CapabilityBoundingSet=\n"
        "AmbientCapabilities=\n"
        "ProtectSystem=strict\n"
        "ProtectHome=yes\n"
        "PrivateTmp=yes\n"
        "PrivateMounts=yes\n"
        "DevicePolicy=closed\n"
        "DeviceAllow=char-ttyACM rw\n"
        "DeviceAllow=char-ttyUSB rw\n"
        "ProtectKernelTunables=yes\n"
        "ProtectKernelModules=yes\n"
        "ProtectKernelLogs=yes\n"
        "ProtectControlGroups=yes\n"
        "ProtectClock=yes\n"
        "ProtectHostname=yes\n"
        "ProtectProc=invisible\n"
        "RestrictAddressFamilies=AF_INET AF_INET6\n"
        "RestrictNamespaces=yes\n"
        "RestrictRealtime=yes\n"
        "RestrictSUIDSGID=yes\n"
        "LockPersonality=yes\n"
        "MemoryDenyWriteExecute=yes\n"
        "SystemCallArchitectures=native\n"
        "SystemCallFilter=@system-service\n"
        "SystemCallFilter=~@privileged\n"
        "SystemCallErrorNumber=EPERM\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n";
    EXPECT_EQ(corvane::platform::make_unit_text({"Detects the devices.", PROGRAM}), expected);
}

TEST(systemd_unit, program_path_stays_one_word_that_systemd_takes_as_written) {
    struct row {
        const char* path;
        const char* exec_start;
        const char* working_directory;
    };
    // A space stays inside the quotes. % is doubled because systemd reads % as a specifier, while
    // $HOME stays as written under the ':' prefix, which turns off variable expansion. /svc gets /
    // as its working folder.
    const std::vector<row> rows = {
        {"/opt/my corvane/svc", R"(ExecStart=:"/opt/my corvane/svc" --run)", "WorkingDirectory=/opt/my corvane"},
        {"/opt/50%/$HOME/svc", R"(ExecStart=:"/opt/50%%/$HOME/svc" --run)", "WorkingDirectory=/opt/50%%/$HOME"},
        {"/svc", R"(ExecStart=:"/svc" --run)", "WorkingDirectory=/"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        const auto text = corvane::platform::make_unit_text({"d", r.path});
        // Searching with a newline on both sides matches whole lines, not fragments of longer
        // ones.
        EXPECT_NE(text.find(std::string("\n") + r.exec_start + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\n") + r.working_directory + "\n"), std::string::npos) << text;
    }
}

TEST_F(service_fixture, install_on_a_clean_system_writes_reloads_enables_and_starts) {
    ASSERT_TRUE(service.install(PROGRAM));
    // The state query comes first so install can tell a clean system from an existing unit.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"state " + UNIT, "write_unit " + UNIT, "reload",
                                                       "enable " + UNIT, "start " + UNIT}));
    EXPECT_EQ(manager.unit_text, corvane::platform::make_unit_text({"Detects the devices.", PROGRAM}));
    EXPECT_EQ(manager.unit, unit_state::running);
    EXPECT_TRUE(has(log, severity::info, "installing service " + NAME));
    EXPECT_TRUE(has(log, severity::info, "installed service " + NAME + " successfully"));
}

TEST_F(service_fixture, install_over_an_existing_unit_replaces_it_after_stopping_it) {
    // Only a running unit is stopped before its text is replaced; a stopped unit goes straight to
    // write_unit.
    for (const auto existing : {unit_state::running, unit_state::stopped}) {
        const bool running = existing == unit_state::running;
        SCOPED_TRACE(running ? "running" : "stopped");
        manager.calls.clear();
        manager.unit = existing;
        manager.unit_text = "old";
        ASSERT_TRUE(service.install(PROGRAM));
        std::vector<std::string> expected = {"state " + UNIT, "write_unit " + UNIT, "reload", "enable " + UNIT,
                                             "start " + UNIT};
        if (running) {
            // begin() + 1 places the stop right after the state query.
            expected.insert(expected.begin() + 1, "stop " + UNIT);
        }
        EXPECT_EQ(manager.calls, expected);
        EXPECT_NE(manager.unit_text, "old");
        EXPECT_TRUE(has(log, severity::info, "service " + NAME + " exists: replacing it"));
    }
}

TEST_F(service_fixture, install_stops_at_the_first_failing_step_with_its_line) {
    struct row {
        const char* failing;
        unit_state existing;
        std::string line;
        std::size_t calls;  // calls made, the failing one included
    };
    // For example, a failing write_unit on a missing unit makes two calls, state and write_unit,
    // and nothing after them. The stop row starts from a running unit so that stop is reached.
    const std::vector<row> rows = {
        {"state", unit_state::missing, "unable to open the service manager with error: " + DENIED_TEXT, 1},
        {"stop", unit_state::running, "unable to request stop for service " + NAME + " with error: " + DENIED_TEXT, 2},
        {"write_unit", unit_state::missing, "failed to create service " + NAME + " with error: " + DENIED_TEXT, 2},
        {"reload", unit_state::missing, "unable to reload the service manager with error: " + DENIED_TEXT, 3},
        {"enable", unit_state::missing, "unable to enable the service " + NAME + " with error: " + DENIED_TEXT, 4},
        {"start", unit_state::missing, "unable to start the service " + NAME + " with error: " + DENIED_TEXT, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.failing);
        // A fresh manager and service for each row keep one row's failure and calls out of the
        // next; the fixture's log is shared, hence the clear.
        fake_systemd failing;
        failing.unit = r.existing;
        failing.failures[r.failing] = DENIED;
        systemd_service svc(failing);
        ASSERT_TRUE(svc.initialize(NAME, "Corvane Vantor Service", "d", [](int, char**) { return true; },
                                   [](std::uint32_t, std::uint32_t, void*, void*) { return 0u; }));
        log.clear();
        EXPECT_FALSE(svc.install(PROGRAM));
        EXPECT_TRUE(has(log, severity::error, r.line));
        EXPECT_EQ(failing.calls.size(), r.calls);
        EXPECT_EQ(log.count("installed service " + NAME + " successfully"), 0u);
    }
}

// Each path is refused before any manager call: relative paths, the empty path, and paths with a
// newline, double quote, single quote or backslash. The error line quotes the path as given.
TEST_F(service_fixture, install_refuses_a_program_path_that_systemd_cannot_start) {
    // Relative paths, and characters that systemd refuses in a program path.
    for (const std::string path : {"corvane-vantor-service", "./build/corvane-vantor-service", "", "/opt/x\n/svc",
                                   "/opt/a\"b/svc", "/opt/it's/svc", "/opt/a\\b/svc"}) {
        SCOPED_TRACE(path);
        log.clear();
        EXPECT_FALSE(service.install(path));
        EXPECT_TRUE(manager.calls.empty());
        EXPECT_TRUE(has(log, severity::error,
                        "unable to install service " + NAME + ": program path(" + path +
                                                     ") is not an absolute path that systemd can start"));
    }
}

// The unit hides the homes (ProtectHome=) and gives the service its own /tmp and /var/tmp
// (DynamicUser=): a program there would fail at every start, so nothing is installed.
TEST_F(service_fixture, install_refuses_a_program_under_a_folder_the_unit_hides) {
    struct row {
        std::string path;
        std::string folder;
    };
    // The error names the hidden folder that matched, for example /tmp for /tmp/build/bin/... and
    // /run/user for /run/user/1000/....
    const std::vector<row> refused = {
        {"/home/ann/build/corvane-vantor-service", "/home"},
        {"/root/corvane-vantor-service", "/root"},
        {"/run/user/1000/corvane-vantor-service", "/run/user"},
        {"/tmp/corvane-vantor-service", "/tmp"},
        {"/tmp/build/bin/corvane-vantor-service", "/tmp"},
        {"/var/tmp/corvane-vantor-service", "/var/tmp"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        log.clear();
        EXPECT_FALSE(service.install(r.path));
        EXPECT_TRUE(manager.calls.empty());
        EXPECT_TRUE(manager.unit_text.empty());
        EXPECT_TRUE(has(log, severity::error,
                        "unable to install service " + NAME + ": the program(" + r.path + ") is under " + r.folder +
                            ", which the service cannot reach: install it under /opt or /usr/local"));
    }
    // Names that only begin like those folders are reachable.
    for (const std::string path : {"/homes/svc", "/rootfs/svc", "/run/users/svc", "/tmpfs/svc", "/var/tmpx/svc",
                                   "/opt/tmp/svc", "/usr/local/bin/corvane-vantor-service"}) {
        // Matching is by whole path components, so /homes or /tmpfs share only a prefix with a
        // hidden folder and install normally.
        SCOPED_TRACE(path);
        log.clear();
        // These installs reuse the fixture's manager, so after the first iteration each one goes
        // over the unit left by the previous iteration.
        EXPECT_TRUE(service.install(path));
        for (const auto& r : log.records()) {
            // Below warning means only lower-severity records, such as info, were written.
            EXPECT_LT(r.level, severity::warning) << r.message;
        }
    }
}

TEST_F(service_fixture, uninstall_stops_a_running_unit_then_disables_and_removes_it) {
    struct row {
        unit_state existing;
        std::vector<std::string> calls;
    };
    // A running unit is stopped first, a stopped unit is disabled straight away, and a missing
    // unit ends after the state query; uninstall returns true and leaves the unit missing in all
    // three rows.
    const std::vector<row> rows = {
        {unit_state::running, {"state " + UNIT, "stop " + UNIT, "disable " + UNIT, "remove_unit " + UNIT, "reload"}},
        {unit_state::stopped, {"state " + UNIT, "disable " + UNIT, "remove_unit " + UNIT, "reload"}},
        {unit_state::missing, {"state " + UNIT}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.existing));
        manager.calls.clear();
        manager.unit = r.existing;
        log.clear();
        EXPECT_TRUE(service.uninstall());
        EXPECT_EQ(manager.calls, r.calls);
        EXPECT_EQ(manager.unit, unit_state::missing);
        EXPECT_TRUE(has(log, severity::info, "uninstalling service Corvane Vantor Service"));
        // The wait message appears only when a stop was requested.
        EXPECT_EQ(log.count("waiting for the service to gracefully stop"), r.existing == unit_state::running ? 1u : 0u);
        const bool missing = r.existing == unit_state::missing;
        EXPECT_EQ(log.count("service " + NAME + " doesn't exists: no need to uninstall"), missing ? 1u : 0u);
        EXPECT_EQ(log.count("service uninstalled"), missing ? 0u : 1u);
    }
}

TEST_F(service_fixture, uninstall_failures) {
    struct row {
        const char* failing;
        bool result;
        std::string line;
        std::vector<std::string> calls;
    };
    // Only a failed stop lets uninstall go on and return true. A failure in disable, remove_unit
    // or reload ends it with false at that step, so a failed reload after the file is gone still
    // returns false.
    const std::vector<row> rows = {
        {"state", false, "unable to open the service manager with error: " + DENIED_TEXT, {"state " + UNIT}},
        // A stop that fails is told, and the unit is removed all the same.
        {"stop",
         true,
         "unable to request stop for service " + NAME + " with error: " + DENIED_TEXT,
         {"state " + UNIT, "stop " + UNIT, "disable " + UNIT, "remove_unit " + UNIT, "reload"}},
        {"disable",
         false,
         "unable to disable the service " + NAME + " with error: " + DENIED_TEXT,
         {"state " + UNIT, "stop " + UNIT, "disable " + UNIT}},
        {"remove_unit",
         false,
         "unable to delete the service " + NAME + " with error: " + DENIED_TEXT,
         {"state " + UNIT, "stop " + UNIT, "disable " + UNIT, "remove_unit " + UNIT}},
        {"reload",
         false,
         "unable to reload the service manager with error: " + DENIED_TEXT,
         {"state " + UNIT, "stop " + UNIT, "disable " + UNIT, "remove_unit " + UNIT, "reload"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.failing);
        manager.calls.clear();
        // Assigning replaces the whole map, so only this row's step fails.
        manager.failures = {{r.failing, DENIED}};
        manager.unit = unit_state::running;
        log.clear();
        EXPECT_EQ(service.uninstall(), r.result);
        EXPECT_TRUE(has(log, severity::error, r.line));
        EXPECT_EQ(manager.calls, r.calls);
        EXPECT_EQ(log.count("service uninstalled"), r.result ? 1u : 0u);
    }
}

TEST(systemd_service, initialize_once_with_both_callbacks) {
    fake_systemd manager;
    log_capture log;
    const auto on_main = [](int, char**) { return true; };
    const auto on_control = [](std::uint32_t, std::uint32_t, void*, void*) { return 0u; };
    {
        // This refused service lives in the block and is destroyed before another one is built on
        // the same manager.
        systemd_service service(manager);
        // Each missing callback is refused with its own error line, and a service that was never
        // initialized will not run.
        EXPECT_FALSE(service.initialize(NAME, "D", "d", nullptr, on_control));
        EXPECT_TRUE(has(log, severity::error, "cannot initialize: main_callback is nullptr"));
        EXPECT_FALSE(service.initialize(NAME, "D", "d", on_main, nullptr));
        EXPECT_TRUE(has(log, severity::error, "cannot initialize: control_callback is nullptr"));
        EXPECT_FALSE(service.run());
    }
    systemd_service service(manager);
    ASSERT_TRUE(service.initialize(NAME, "D", "d", on_main, on_control));
    // A second initialize is refused even with a different name, and unit_name keeps the first
    // name with .service added.
    EXPECT_FALSE(service.initialize("other", "D", "d", on_main, on_control));
    EXPECT_TRUE(has(log, severity::error, "cannot initialize: already initialized"));
    EXPECT_EQ(service.unit_name(), UNIT);
}

TEST(systemd_service, run_returns_the_body_result) {
    for (const bool body_result : {true, false}) {
        fake_systemd manager;
        systemd_service service(manager);
        log_capture log;
        ASSERT_TRUE(service.initialize(NAME, "D", "d", [&](int, char**) { return body_result; },
                                       [](std::uint32_t, std::uint32_t, void*, void*) { return 0u; }));
        // run returns whatever the body returns and logs started and stopped around it without
        // touching the manager.
        EXPECT_EQ(service.run(), body_result);
        const auto messages = log.messages();
        EXPECT_EQ(messages, (std::vector<std::string>{"service " + NAME + " started", "service " + NAME + " stopped"}));
        EXPECT_TRUE(manager.calls.empty());
    }
}

TEST(systemd_service, stop_signals_reach_the_control_callback_while_the_body_runs) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        fake_systemd manager;
        systemd_service service(manager);
        log_capture log;
        // Set on the signal thread, awaited by the body on the test's thread.
        std::promise<std::uint32_t> control;
        ASSERT_TRUE(service.initialize(
            NAME, "D", "d",
            [&](int, char**) {
                // The body raises the stop signal at its own process. The service's signal thread
                // must turn it into a SERVICE_CONTROL_STOP call of the control callback, and the
                // 20-second wait fails the test instead of hanging if that call never comes.
                std::raise(signal_number);
                auto received = control.get_future();
                return received.wait_for(20s) == std::future_status::ready &&
                       received.get() == corvane::platform::SERVICE_CONTROL_STOP;
            },
            [&](std::uint32_t code, std::uint32_t, void*, void*) {
                // A promise accepts only one value, so this relies on a single control call per
                // signal.
                control.set_value(code);
                return 0u;
            }));
        EXPECT_TRUE(service.run());
        EXPECT_TRUE(has(log, severity::info, "signal(" + std::to_string(signal_number) +
                                                 ") received: stopping the service"));
    }
}

TEST(systemd_service, a_further_stop_signal_reaches_no_one_and_is_logged) {
    using corvane::test::eventually;
    fake_systemd manager;
    systemd_service service(manager);
    log_capture log;
    // Atomic because the control callback runs on the signal thread while the body reads the
    // count.
    std::atomic<int> controls{0};
    ASSERT_TRUE(service.initialize(
        NAME, "D", "d",
        [&](int, char**) {
            std::raise(SIGTERM);  // systemctl stop
            // Waits for the first stop to reach the callback before raising more, so each further
            // signal meets a service that is already stopping.
            if (!eventually([&] { return controls > 0; })) return false;
            // After the first stop, each of these signals, SIGHUP included, is only logged and
            // never handed to the callback.
            for (const int further : {SIGTERM, SIGINT, SIGHUP}) {
                std::raise(further);
                if (!eventually([&] {
                        return has(log, severity::info,
                                   "signal(" + std::to_string(further) + ") received: the service is already stopping");
                    })) {
                    return false;
                }
            }
            return true;
        },
        [&](std::uint32_t, std::uint32_t, void*, void*) {
            ++controls;
            return 0u;
        }));
    EXPECT_TRUE(service.run());
    EXPECT_EQ(controls.load(), 1) << "a further signal was handed on as another stop request";
}

}  // namespace
