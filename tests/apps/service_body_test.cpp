/*
 * Tests the parts of the service body and the runs built on them. make_program_identity splits a
 * path into a name and a folder, banner_lines lays out the version banner, enter_program_folder
 * changes the working folder, stop_signals hands the first stop signal on an io_context to its
 * handler and only logs later ones, and raise_descriptor_limit lifts the soft descriptor limit.
 * service_run_fixture then points PROGRAMDATA at a folder with a configuration and calls
 * service_run with the real engine, either until the io_context stops or with the session port
 * held so that the start fails. run_service_mode is finally driven through a fake systemd manager
 * to check the run mode's exit codes. Log records are checked through log_capture by message,
 * level and function.
 */
#include "apps/service/windows/service_body.hpp"


#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/windows/service_modes.hpp"
#include "apps/test_files.hpp"
#include "core/log.hpp"
#include "support/fake_systemd.hpp"
#include "support/log_capture.hpp"
#include "support/port_holder.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::app::make_program_identity;

// The schema 3.0 session port; the test process has a network of its own.
constexpr std::uint16_t SESSION_PORT_3_0 = 10000;

// The path is kept unchanged; name drops the folder and a ".exe" ending, and folder keeps its
// trailing slash, or is empty when the path has no slash.
TEST(service_body, program_identity_keeps_the_path_as_given) {
    struct row {
        const char* path;
        const char* name;
        const char* folder;
    };
    const std::vector<row> rows = {
        {"corvane-vantor-service", "corvane-vantor-service", ""},
        {"./corvane-vantor-service", "corvane-vantor-service", "./"},
        {"build/corvane-vantor-service", "corvane-vantor-service", "build/"},
        {"/opt/corvane/bin/corvane-vantor-service.exe", "corvane-vantor-service", "/opt/corvane/bin/"},
        {"../x/b.exe", "b", "../x/"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        const auto program = make_program_identity(r.path);
        EXPECT_EQ(program.path, r.path);
        EXPECT_EQ(program.name, r.name);
        EXPECT_EQ(program.folder, r.folder);
    }
}

// Sixteen lines: a rule of 61 dashes, the title, 13 value lines and a rule of 61 equals signs.
TEST(service_body, banner_values_start_in_column_23) {
    const auto program = make_program_identity("bin/prog");
    corvane::app::banner_values values;
    values.project_name = "P";
    values.service_name = "S";
    values.service_display_name = "D";
    values.project_version = "V";
    values.git_branch = "B";
    values.git_tag = "T";
    values.git_hash = "H";
    values.git_describe = "G";
    values.build_time = "W";
    values.dev_mode = false;
    values.version_string = "V|T";
    const auto lines = corvane::app::banner_lines(program, values);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines.front(), std::string(61, '-'));
    EXPECT_EQ(lines[1], "Corvane Vantor Service version information");
    EXPECT_EQ(lines.back(), std::string(61, '='));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"project name:", "P"},         {"executable full name:", "bin/prog"}, {"executable name:", "prog"},
        {"service name:", "S"},         {"service display name", "D"},        {"project version:", "V"},
        {"git branch:", "B"},           {"git tag:", "T"},                     {"git hash:", "H"},
        {"git describe:", "G"},         {"build time:", "W"},                  {"dev mode:", "false"},
        {"version string:", "V|T"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string& line = lines[i + 2];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.substr(0, expected[i].first.size()), expected[i].first);
        EXPECT_EQ(line.substr(22), expected[i].second);
        // The first character after the label that is not a space sits at index 22, so the label
        // plus padding fills exactly 22 characters and the value starts in column 23.
        EXPECT_EQ(line.find_first_not_of(' ', expected[i].first.size()), 22u);
    }
}

// An empty folder means stay where we are and counts as success; a folder that does not exist
// fails and leaves the working folder unchanged.
TEST(service_body, entering_the_program_folder) {
    const fs::path start = fs::current_path();
    const fs::path target = fs::temp_directory_path();
    EXPECT_TRUE(corvane::app::enter_program_folder(""));
    EXPECT_EQ(fs::current_path(), start);
    EXPECT_FALSE(corvane::app::enter_program_folder("/no/such/folder/anywhere/"));
    EXPECT_EQ(fs::current_path(), start);
    EXPECT_TRUE(corvane::app::enter_program_folder(target.string() + "/"));
    EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(target));
    // The working folder is shared by the whole test process, so it is put back.
    fs::current_path(start);
}

TEST(service_body, stop_signals_end_the_run) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        asio::io_context io;
        int received = 0;
        // The handler stops the io_context, which is what ends the run.
        corvane::app::stop_signals signals(io, [&](int number) {
            received = number;
            io.stop();
        });
        // Raised before run: kept until the io_context runs.
        std::raise(signal_number);
        // A timer keeps the run from ending on its own; the run must end well before it fires.
        asio::steady_timer guard(io, std::chrono::seconds(20));
        // The pending wait keeps the run from ending on its own; the 10-second bound below shows
        // that the signal ended the run, not this 20-second timer.
        guard.async_wait([](const std::error_code&) {});
        const auto begin = std::chrono::steady_clock::now();
        io.run();
        EXPECT_EQ(received, signal_number);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    }
}

TEST(service_body, stop_signals_after_the_first_are_only_logged) {
    corvane::test::log_capture logs;
    asio::io_context io;
    std::vector<int> received;
    corvane::app::stop_signals signals(io, [&](int number) { received.push_back(number); });
    // A run that lost a signal ends here instead of waiting on.
    asio::steady_timer guard(io, std::chrono::seconds(20));
    // Stops the run only if the timer really expired, not when its wait is cancelled.
    guard.async_wait([&](const std::error_code& ec) {
        if (!ec) io.stop();
    });
    // One signal at a time, each run until its handler has acted.
    std::raise(SIGTERM);
    // run_one is called until the handler has taken the first signal, or the guard timer has
    // stopped the io_context.
    while (received.empty() && !io.stopped()) {
        io.run_one();
    }
    // Each later signal is raised on its own, and run_one continues until a new log message
    // appears, so every signal is handled before the next one is raised.
    for (const int signal_number : {SIGINT, SIGHUP, SIGTERM}) {
        const auto logged = logs.messages().size();
        std::raise(signal_number);
        while (logs.messages().size() == logged && !io.stopped()) {
            io.run_one();
        }
    }
    // Only the first signal reaches the handler; later ones are logged, not acted on again.
    EXPECT_EQ(received, (std::vector<int>{SIGTERM})) << "a further signal stopped the service again";
    const auto messages = logs.messages();
    for (const int signal_number : {SIGINT, SIGHUP, SIGTERM}) {
        // Each later signal logs its "already stopping" message exactly once.
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "signal(" + std::to_string(signal_number) + ") received: the service is already stopping"),
                  1)
            << signal_number;
    }
}

TEST(service_body, descriptor_soft_limit_is_raised_to_the_hard_one) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // The soft limit is lowered to 256, or to the hard limit if that is smaller; the call must
    // lift it back to the hard limit.
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_TRUE(corvane::app::raise_descriptor_limit());
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace

namespace {

using record = corvane::test::log_capture::record;

// Writes a configuration under a fresh folder and points PROGRAMDATA at it; the old variable and
// the working folder are saved and restored in TearDown.
class service_run_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = corvane::test::fresh_test_folder("corvane-body");
        corvane::test::write_config(_dir / "Corvane" / "Vantor");
        if (const char* old = std::getenv("PROGRAMDATA")) {
            _old_program_data = old;
        }
        ::setenv("PROGRAMDATA", _dir.string().c_str(), 1);
        _start_folder = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(_start_folder);
        if (_old_program_data) {
            ::setenv("PROGRAMDATA", _old_program_data->c_str(), 1);
        } else {
            ::unsetenv("PROGRAMDATA");
        }
        fs::remove_all(_dir);
    }

    // Index of the first body record with this text after `from`, or npos.
    static std::size_t find(const std::vector<record>& records, const std::string& text, std::size_t from = 0) {
        // A linear search for an exact message, starting at from, so that a caller can look for
        // records in order.
        for (std::size_t i = from; i < records.size(); ++i) {
            if (records[i].message == text) {
                return i;
            }
        }
        return std::string::npos;
    }

    fs::path _dir;
    fs::path _start_folder;
    std::optional<std::string> _old_program_data;
};

// The posted handler runs as soon as the io_context runs and stops it, so service_run starts the
// engine, logs, returns from the run and stops the engine.
TEST_F(service_run_fixture, runs_the_engine_until_the_io_context_stops) {
    corvane::test::log_capture logs;
    asio::io_context io;
    bool stopped_by_us = false;
    asio::post(io, [&] {
        stopped_by_us = true;
        io.stop();
    });
    service_run(make_program_identity("corvane-vantor-service"), io);
    EXPECT_TRUE(stopped_by_us);

    const auto records = logs.records();
    const auto started = find(records, "service started gracefully");
    ASSERT_NE(started, std::string::npos);
    // The function field shows that the start line is logged from service_run itself.
    EXPECT_EQ(records[started].function, "service_run");
    EXPECT_LT(find(records, "Corvane Vantor Service version information"), started);
    // Searched from the start line onward, so the engine's stop line must come after it.
    const auto engine_stopped = find(records, "service stopped", started);
    ASSERT_NE(engine_stopped, std::string::npos);
    EXPECT_NE(find(records, "service stopped gracefully", engine_stopped), std::string::npos);
}

TEST_F(service_run_fixture, failed_engine_start_is_reported_and_the_io_context_never_runs) {
    corvane::test::log_capture logs;
    // The schema 3.0 session port is taken by another listener (the test has a network of its own).
    const corvane::test::port_holder holder(SESSION_PORT_3_0);
    corvane::test::write_config(_dir / "Corvane" / "Vantor");
    asio::io_context io;
    bool ran = false;
    // This handler never runs because a failed start means the io_context is never run.
    asio::post(io, [&] { ran = true; });
    service_run(make_program_identity("corvane-vantor-service"), io);
    EXPECT_FALSE(ran);

    const auto records = logs.records();
    EXPECT_EQ(find(records, "service started gracefully"), std::string::npos);
    const auto failed = find(records, "service failed to start");
    ASSERT_NE(failed, std::string::npos);
    // After the failure, these three records follow in this order, each with this level and logged
    // from service_run.
    const std::vector<std::pair<corvane::core::log::severity, std::string>> tail = {
        {corvane::core::log::severity::error, "service is unable to start"},
        {corvane::core::log::severity::warning, "Check that no other instances of the service is running"},
        {corvane::core::log::severity::info, "service stopped gracefully"},
    };
    std::size_t at = failed;
    for (const auto& [level, text] : tail) {
        const auto found = find(records, text, at);
        ASSERT_NE(found, std::string::npos) << text;
        EXPECT_EQ(records[found].level, level) << text;
        EXPECT_EQ(records[found].function, "service_run") << text;
        at = found;
    }
}

// As systemd runs it: a failed engine start is the program's failure, not a clean stop.
TEST_F(service_run_fixture, run_mode_exits_with_1_when_the_engine_cannot_start) {
    // An elevation stub that reports admin rights; the other two calls report failure.
    class root : public corvane::platform::elevation {
        bool is_user_admin() override { return true; }
        bool run_as_admin(const std::string&, const std::vector<std::string>&) override { return false; }
        int wait() override { return -1; }
    };
    struct row {
        bool engine_starts;
        int exit_code;
        const char* last_line;
    };
    // With the port free, the run ends with 0 and the daemon's stop line; with the port held, it
    // ends with 1 and the failure line.
    const std::vector<row> rows = {
        {true, 0, "service corvane-vantor-service daemon: stopped"},
        {false, 1, "Corvane Vantor Service daemon failed to run"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.engine_starts);
        corvane::test::log_capture logs;
        // Holds the port only in the failing row, and releases it at the end of that iteration.
        std::optional<corvane::test::port_holder> holder;
        if (!r.engine_starts) {
            holder.emplace(SESSION_PORT_3_0);
        }
        asio::io_context io;
        // Stops the run as soon as it begins, as a stop request does.
        asio::post(io, [&] { io.stop(); });
        corvane::test::fake_systemd manager;
        corvane::platform::systemd_service service(manager);
        root elevation;
        // The service's main calls service_run on the test's io_context, and the control handler
        // stops that io_context and returns 0.
        corvane::app::service_mode_context context{
            service,
            elevation,
            "/opt/corvane-vantor-service",
            {"--run"},
            [&](int, char**) { return service_run(make_program_identity("corvane-vantor-service"), io); },
            [&](std::uint32_t, std::uint32_t, void*, void*) {
                io.stop();
                return 0u;
            }};
        corvane::app::command_line_options options;
        options.run = true;
        // run_service_mode runs the run mode through the fake manager and returns the program's
        // exit code.
        const int exit_code = corvane::app::run_service_mode(options, context);
        EXPECT_EQ(exit_code, r.exit_code);
        const auto records = logs.records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().message, r.last_line);
        // The "unable to start" record appears only in the row where the port is held.
        EXPECT_EQ(find(records, "service is unable to start") != std::string::npos, !r.engine_starts);
    }
}

}  // namespace
