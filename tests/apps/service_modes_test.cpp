/*
 * Drives run_service_mode through the run, install and uninstall switches against a fake service
 * manager and a fake elevation. It checks the exit code, the log lines, the service-manager calls
 * and any relaunch. run_mode builds a fresh set of fakes for each setup, runs the mode once under
 * a log capture, and copies everything observable into an outcome, so table rows never share
 * state. The rows cover root and plain users, sudo present or missing, failing service-manager
 * operations, and programs placed where the unit cannot reach them. The last test checks the
 * written unit text and the order of the progress messages.
 */
#include "apps/service/windows/service_modes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_systemd.hpp"
#include "support/log_capture.hpp"

namespace {

using corvane::app::command_line_options;
using corvane::platform::system_result;
using corvane::platform::unit_state;

// Absolute path handed to the context as the running program. Relaunch and unit-text checks
// compare against it, while options_for only ever gives a bare name.
const std::string PROGRAM = "/opt/corvane/bin/corvane-vantor-service";

// Scripted elevation: admin answers is_user_admin, and sudo_present decides whether run_as_admin
// succeeds. A successful relaunch records the program and its arguments in started, so a test can
// see what would have been re-executed; wait reports child_exit_code as the elevated child's
// status.
class fake_elevation : public corvane::platform::elevation {
public:
    bool admin = false;
    bool sudo_present = true;
    int child_exit_code = 0;
    std::optional<std::pair<std::string, std::vector<std::string>>> started;

    bool is_user_admin() override { return admin; }
    bool run_as_admin(const std::string& program_path, const std::vector<std::string>& arguments) override {
        // Without sudo nothing is recorded, so started stays empty and the "without sudo" rows see
        // no relaunch.
        if (!sudo_present) {
            return false;
        }
        started.emplace(program_path, arguments);
        return true;
    }
    // The table expects the mode to return this same value after a relaunch, e.g. 3 in the "sudo
    // refused" row and 1 in the "failed through sudo" row.
    int wait() override { return child_exit_code; }
};

enum class mode { run, install, uninstall };

// Sets exactly one of run, install and uninstall. program_path is left as a bare name, so the
// tests can show that the absolute path from the context is the one that ends up in relaunches and
// in the unit.
command_line_options options_for(mode m) {
    command_line_options options;
    options.program_path = "corvane-vantor-service";
    options.run = m == mode::run;
    options.install = m == mode::install;
    options.uninstall = m == mode::uninstall;
    return options;
}

// Snapshot taken at the end of run_mode, because the fakes it reads from are destroyed when
// run_mode returns.
struct outcome {
    int exit_code = -1;
    std::vector<std::string> log;
    std::vector<std::string> systemd_calls;
    bool body_ran = false;
    std::optional<std::pair<std::string, std::vector<std::string>>> relaunched;
};

// Defaults describe a root user running --run, with sudo present, a succeeding body, no existing
// unit and no failing operation. Rows fill fields in declaration order, so {mode::install, false,
// true, 3} means a plain user, sudo present and child exit code 3.
struct setup {
    mode m = mode::run;
    bool admin = true;
    bool sudo_present = true;
    int child_exit_code = 0;
    bool body_result = true;
    unit_state existing = unit_state::missing;
    const char* failing = nullptr;  // systemd operation that fails
    std::string program = PROGRAM;
};

outcome run_mode(const setup& s) {
    corvane::test::fake_systemd manager;
    manager.unit = s.existing;
    // The key must match an operation name the fake records, such as "start" or "remove_unit";
    // that operation then answers with status 1 and "Access denied".
    if (s.failing != nullptr) {
        manager.failures[s.failing] = system_result{1, "Access denied"};
    }
    corvane::platform::systemd_service service(manager);
    fake_elevation elevation;
    elevation.admin = s.admin;
    elevation.sudo_present = s.sudo_present;
    elevation.child_exit_code = s.child_exit_code;
    outcome result;
    // The argument list holds only the mode's long switch, which the relaunch test expects to come
    // back unchanged as the sole argument.
    const std::string flag = s.m == mode::run ? "--run" : s.m == mode::install ? "--install" : "--uninstall";
    // The body lambda records that it ran and returns body_result, so the "engine did not start"
    // row gets exit code 1; the last callable always returns 0.
    corvane::app::service_mode_context context{
        service,
        elevation,
        s.program,
        {flag},
        [&](int, char**) {
            result.body_ran = true;
            return s.body_result;
        },
        [](std::uint32_t, std::uint32_t, void*, void*) { return 0u; }};
    // Created just before the call, so every line the mode logs is captured.
    corvane::test::log_capture log;
    result.exit_code = corvane::app::run_service_mode(options_for(s.m), context);
    result.log = log.messages();
    result.systemd_calls = manager.calls;
    result.relaunched = elevation.started;
    return result;
}

// Matches whole lines exactly, not substrings.
bool logged(const outcome& o, const std::string& message) {
    for (const auto& m : o.log) {
        if (m == message) {
            return true;
        }
    }
    return false;
}

// Each row names one path with its expected exit code and the final log line. For example,
// "uninstall of no unit" keeps the default missing unit and still ends with ": done" and 0. In
// relaunch rows the fake child never runs, so the last line is the parent's restart message.
TEST(service_modes, exit_code_of_every_path) {
    struct row {
        const char* name;
        setup s;
        int exit_code;
        const char* last_line;  // the mode's closing line
    };
    const std::vector<row> rows = {
        {"run, stopped", {mode::run}, 0, "service corvane-vantor-service daemon: stopped"},
        {"run as a plain user", {mode::run, false}, 0, "service corvane-vantor-service daemon: stopped"},
        {"run, engine did not start", {mode::run, true, true, 0, false}, 1,
         "Corvane Vantor Service daemon failed to run"},
        {"install", {mode::install}, 0, "installing service corvane-vantor-service: done"},
        {"install fails", {mode::install, true, true, 0, true, unit_state::missing, "start"}, 1,
         "Corvane Vantor Service daemon failed to install"},
        {"uninstall", {mode::uninstall, true, true, 0, true, unit_state::running}, 0,
         "uninstalling service corvane-vantor-service: done"},
        {"uninstall of no unit", {mode::uninstall}, 0, "uninstalling service corvane-vantor-service: done"},
        {"uninstall fails", {mode::uninstall, true, true, 0, true, unit_state::stopped, "remove_unit"}, 1,
         "Corvane Vantor Service daemon failed to uninstall"},
        {"install as a plain user, done through sudo", {mode::install, false, true, 0}, 0,
         "restarting with administrator privileges"},
        {"uninstall as a plain user, failed through sudo", {mode::uninstall, false, true, 1}, 1,
         "restarting with administrator privileges"},
        {"install as a plain user, sudo refused", {mode::install, false, true, 3}, 3,
         "restarting with administrator privileges"},
        {"install as a plain user without sudo", {mode::install, false, false}, 1,
         "unable to start with administrator privileges"},
        {"uninstall as a plain user without sudo", {mode::uninstall, false, false}, 1,
         "unable to start with administrator privileges"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto o = run_mode(r.s);
        EXPECT_EQ(o.exit_code, r.exit_code);
        // Guards log.back(), which would be undefined on an empty log.
        ASSERT_FALSE(o.log.empty());
        EXPECT_EQ(o.log.back(), r.last_line);
    }
}

// Root installs and uninstalls directly. A plain user is relaunched with the same single switch
// and never reaches the service manager, and --run is never relaunched but always runs the body.
TEST(service_modes, only_root_installs_and_a_plain_user_starts_the_same_switch_through_sudo) {
    struct row {
        mode m;
        bool admin;
        bool relaunched;
        bool touches_systemd;
    };
    const std::vector<row> rows = {
        {mode::install, true, false, true},    {mode::uninstall, true, false, true},
        {mode::install, false, true, false},   {mode::uninstall, false, true, false},
        // The unit runs --run as an unprivileged user: it is never sent through sudo.
        {mode::run, false, false, false},      {mode::run, true, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(r.m)) + (r.admin ? " root" : " user"));
        // Only mode and admin are set; sudo stays present and the child exits with 0.
        const auto o = run_mode({r.m, r.admin});
        EXPECT_EQ(o.relaunched.has_value(), r.relaunched);
        if (o.relaunched) {
            EXPECT_EQ(o.relaunched->first, PROGRAM);
            const std::string flag = r.m == mode::install ? "--install" : "--uninstall";
            EXPECT_EQ(o.relaunched->second, std::vector<std::string>{flag});
        }
        EXPECT_EQ(!o.systemd_calls.empty(), r.touches_systemd);
        // The privilege message is logged for every root run, --run included, and for no
        // plain-user run.
        EXPECT_EQ(logged(o, "running with administrator privileges"), r.admin);
        EXPECT_EQ(o.body_ran, r.m == mode::run);
    }
}

// A program the unit could not reach is refused with exit code 1 before the service manager is
// asked anything.
TEST(service_modes, install_of_a_program_the_unit_cannot_reach_exits_with_1_and_calls_nothing) {
    const std::vector<std::pair<std::string, std::string>> programs = {
        {"/home/ann/corvane-vantor-service", "/home"}, {"/tmp/build/corvane-vantor-service", "/tmp"}};
    for (const auto& [program, folder] : programs) {
        SCOPED_TRACE(program);
        // Differs from the default install row only in the program path, so the refusal happens
        // even for root with sudo present.
        setup s{mode::install};
        s.program = program;
        const auto o = run_mode(s);
        EXPECT_EQ(o.exit_code, 1);
        EXPECT_TRUE(o.systemd_calls.empty());
        ASSERT_FALSE(o.log.empty());
        EXPECT_EQ(o.log.back(), "Corvane Vantor Service daemon failed to install");
        EXPECT_TRUE(logged(o, "unable to install service corvane-vantor-service: the program(" + program +
                                  ") is under " + folder +
                                  ", which the service cannot reach: install it under /opt or /usr/local"));
    }
}

TEST(service_modes, install_places_the_unit_for_the_absolute_program_path) {
    corvane::test::fake_systemd manager;
    corvane::platform::systemd_service service(manager);
    fake_elevation elevation;
    elevation.admin = true;
    // The argument list here is {"-i"}, yet the unit's ExecStart below still uses --run.
    corvane::app::service_mode_context context{service, elevation, PROGRAM, {"-i"},
                                               [](int, char**) { return true; },
                                               [](std::uint32_t, std::uint32_t, void*, void*) { return 0u; }};
    corvane::test::log_capture log;
    // The command line gave a bare name; the unit still names the absolute path.
    ASSERT_EQ(corvane::app::run_service_mode(options_for(mode::install), context), 0);
    // The unit quotes the absolute path after "ExecStart=:" and appends --run, even though
    // options_for supplied only a bare name.
    EXPECT_NE(manager.unit_text.find("ExecStart=:\"" + PROGRAM + "\" --run\n"), std::string::npos)
        << manager.unit_text;
    // These lines must appear in this order, with other lines allowed between them; the
    // "installing service" line is expected twice.
    const std::vector<std::string> in_order = {
        "running with administrator privileges", "installing service corvane-vantor-service",
        "installing service corvane-vantor-service", "installed service corvane-vantor-service successfully",
        "installing service corvane-vantor-service: done"};
    const auto messages = log.messages();
    // at only moves forward, so each expected line must come after the previous match, and the
    // ++at after a match stops one log line from satisfying two entries.
    std::size_t at = 0;
    for (const auto& line : in_order) {
        while (at < messages.size() && messages[at] != line) {
            ++at;
        }
        ASSERT_LT(at, messages.size()) << "missing or out of order: " << line;
        ++at;
    }
}

}  // namespace
