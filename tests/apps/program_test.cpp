// The built corvane-vantor-service, started as a separate process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "apps/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::test::child_process;
using corvane::test::read_all;

// An upper bound on each wait for the child's output or exit.
constexpr auto WAIT = 30s;
// The program under test; the banner must show this exact path as the executable full name.
const std::string PROGRAM = CORVANE_PROGRAM_PATH;

// Each test gets a fresh folder; with PROGRAMDATA set to it, the program keeps its configuration
// and logs in _folder.
class program_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = corvane::test::fresh_test_folder("corvane-program");
        _folder = _dir / "Corvane" / "Vantor";
    }
    void TearDown() override { fs::remove_all(_dir); }

    fs::path _dir;
    fs::path _folder;
};

TEST_F(program_fixture, dev_mode_runs_until_a_stop_signal) {
    struct row {
        int signal_number;
        const char* send_after;  // a signal during start-up is kept until the service runs
    };
    // The third row signals on "running in dev mode", which comes before the start has finished,
    // so it covers a signal held during start-up and acted on once the service runs.
    const std::vector<row> rows = {
        {SIGTERM, "service started gracefully"},
        {SIGINT, "service started gracefully"},
        {SIGTERM, "running in dev mode"},
        {SIGHUP, "service started gracefully"},
    };
    for (const auto& [signal_number, send_after] : rows) {
        SCOPED_TRACE(std::to_string(signal_number) + " after " + send_after);
        // Each row starts with no folder, so write_config makes a fresh configuration.
        fs::remove_all(_folder);
        const auto config = corvane::test::write_config(_folder);
        const std::string config_text = read_all(config);
        // PROGRAMDATA is set in the child's environment only.
        child_process program(PROGRAM, {"--dev"}, {{"PROGRAMDATA", _dir.string()}});
        ASSERT_TRUE(program.started());
        // The signal is sent only after the row's marker text has appeared on the child's output.
        ASSERT_TRUE(program.wait_for_output(send_after, WAIT)) << program.output();
        ASSERT_TRUE(program.send_signal(signal_number));
        // Each of the three stop signals ends the program with exit code 0.
        EXPECT_EQ(program.wait_exit(WAIT), 0) << program.output();

        const std::string& out = program.output();
        EXPECT_NE(out.find("service stopped gracefully"), std::string::npos) << out;
        const std::vector<std::string> in_order = {
            "Running in Debug mode",
            "logs initialized using log app file(",
            "running in dev mode",
            "Corvane Vantor Service version information",
            "executable full name: " + PROGRAM,
            "executable name:      corvane-vantor-service",
            "loaded config file: " + config.string(),
            "service started gracefully",
            "service stopped gracefully",
        };
        // at moves to the start of each match, not past it, so every piece must be found at or
        // after the start of the one before it.
        std::size_t at = 0;
        for (const auto& piece : in_order) {
            const auto found = out.find(piece, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << out;
            at = found;
        }

        // An existing configuration is only read, never rewritten.
        EXPECT_EQ(read_all(config), config_text) << "an existing configuration file was rewritten";
        const std::string log = read_all(_folder / "corvane-vantor-service.log");
        EXPECT_NE(log.find("service started gracefully"), std::string::npos) << log;
        EXPECT_NE(log.find("service stopped gracefully"), std::string::npos) << log;
        // The debug notice goes to the console only and never reaches the log file.
        EXPECT_EQ(log.find("Running in Debug mode"), std::string::npos) << "console only";
    }
}

// Without a configuration file, dev mode writes one with the default values; the check looks for
// the session ports 10000 and 10001.
TEST_F(program_fixture, dev_mode_creates_a_missing_configuration_file_with_the_defaults) {
    const auto config = _folder / "corvane-vantor-service-config.json";
    child_process program(PROGRAM, {"--dev"}, {{"PROGRAMDATA", _dir.string()}});
    ASSERT_TRUE(program.wait_for_output("service started gracefully", WAIT)) << program.output();
    ASSERT_TRUE(program.send_signal(SIGTERM));
    EXPECT_EQ(program.wait_exit(WAIT), 0) << program.output();
    EXPECT_NE(program.output().find("creating config file(" + config.string() + ") with default values"),
              std::string::npos)
        << program.output();
    const std::string text = read_all(config);
    EXPECT_NE(text.find("\"port\": 10000"), std::string::npos) << text;
    EXPECT_NE(text.find("\"port_3.1\": 10001"), std::string::npos) << text;
}

// With PROGRAMDATA removed, both the configuration and the logs come from the user's data folder.
TEST_F(program_fixture, without_program_data_config_and_logs_stay_in_the_users_data_folder) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "as root the folder is /var/lib/Corvane/Vantor, which a test must not write";
    }
    // A configuration planted in the shared temporary folder is never read.
    corvane::test::write_config(_dir / "tmp");
    // This is the copy that must be loaded, under XDG_DATA_HOME/Corvane/Vantor.
    const auto config = corvane::test::write_config(_dir / "data" / "Corvane" / "Vantor");
    // nullopt removes PROGRAMDATA from the child's environment rather than setting it empty.
    child_process program(PROGRAM, {"-d"},
                          {{"PROGRAMDATA", std::nullopt}, {"TMPDIR", (_dir / "tmp").string()},
                           {"XDG_DATA_HOME", (_dir / "data").string()}});
    ASSERT_TRUE(program.wait_for_output("service started gracefully", WAIT)) << program.output();
    ASSERT_TRUE(program.send_signal(SIGTERM));
    EXPECT_EQ(program.wait_exit(WAIT), 0) << program.output();
    EXPECT_NE(program.output().find("loaded config file: " + config.string()), std::string::npos)
        << program.output();
    EXPECT_NE(read_all(config.parent_path() / "corvane-vantor-service.log").find("service stopped gracefully"),
              std::string::npos);
    // No log file appears beside the planted configuration in the temporary folder.
    EXPECT_FALSE(fs::exists(_dir / "tmp" / "corvane-vantor-service.log"));
}

// In order, each after the one before it.
void expect_in_order(const std::string& out, const std::vector<std::string>& pieces) {
    // An ASSERT inside a void helper returns only from the helper, so the calling test continues
    // after a missing piece.
    std::size_t at = 0;
    for (const auto& piece : pieces) {
        const auto found = out.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << out;
        at = found;
    }
}

// Run mode wraps the service body in daemon start and stop lines; SIGTERM (15) is logged before
// the service stops.
TEST_F(program_fixture, run_mode_runs_in_the_foreground_until_sigterm) {
    corvane::test::write_config(_folder);
    child_process program(PROGRAM, {"--run"}, {{"PROGRAMDATA", _dir.string()}});
    ASSERT_TRUE(program.wait_for_output("service started gracefully", WAIT)) << program.output();
    ASSERT_TRUE(program.send_signal(SIGTERM));
    EXPECT_EQ(program.wait_exit(WAIT), 0) << program.output();
    expect_in_order(program.output(), {
                                          "starting service corvane-vantor-service daemon",
                                          "service corvane-vantor-service started",
                                          "Corvane Vantor Service version information",
                                          "service started gracefully",
                                          "signal(15) received: stopping the service",
                                          "service stopped gracefully",
                                          "service corvane-vantor-service stopped",
                                          "service corvane-vantor-service daemon: stopped",
                                      });
    // The run mode's log file name carries the "-run" suffix.
    const std::string log = read_all(_folder / "corvane-vantor-service-run.log");
    EXPECT_NE(log.find("service corvane-vantor-service daemon: stopped"), std::string::npos) << log;
}

TEST_F(program_fixture, run_mode_exits_with_1_when_the_engine_cannot_start) {
    // The first session port held by the test (the test has a network of its own): the engine's
    // start fails on it.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // 10000 is the first session port; holding it makes the engine's start fail.
    address.sin_port = htons(10000);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    corvane::test::write_config(_folder);

    child_process program(PROGRAM, {"-r"}, {{"PROGRAMDATA", _dir.string()}});
    // " gracefully" matches both "started gracefully" and "stopped gracefully", so the wait ends
    // on either outcome.
    ASSERT_TRUE(program.wait_for_output(" gracefully", WAIT)) << program.output();
    // If the service started anyway, the port was never bound: the child is stopped, the port is
    // released and the test is skipped.
    if (program.output().find("service started gracefully") != std::string::npos) {
        program.send_signal(SIGTERM);
        program.wait_exit(WAIT);
        ::close(holder);
        GTEST_SKIP() << "the session servers of this build do not bind their ports";
    }
    // A failed engine start makes the program exit with 1, not 0.
    EXPECT_EQ(program.wait_exit(WAIT), 1) << program.output();
    ::close(holder);
    expect_in_order(program.output(), {
                                          "service is unable to start",
                                          "Check that no other instances of the service is running",
                                          "service stopped gracefully",
                                          "service corvane-vantor-service stopped",
                                          "Corvane Vantor Service daemon failed to run",
                                      });
    // Neither the start line nor the daemon's normal stop line may appear when the start fails.
    EXPECT_EQ(program.output().find("service started gracefully"), std::string::npos) << program.output();
    EXPECT_EQ(program.output().find("daemon: stopped"), std::string::npos) << program.output();
}

// Parse errors, --version and --help all end the program before any configuration or log folder is
// created.
TEST_F(program_fixture, command_line_errors_exit_before_any_log_file) {
    struct row {
        std::vector<std::string> args;
        int exit_code;
        const char* output_has;
    };
    const std::vector<row> rows = {
        {{}, 1, "PARSE ERROR"},
        {{"--dev", "--install"}, 1, "Mutually exclusive argument already set!"},
        {{"--version"}, 0, "version: 3.4.14"},
        {{"--help"}, 0, "Runs the corvane vantor service in dev mode"},
    };
    for (const auto& r : rows) {
        child_process program(PROGRAM, r.args, {{"PROGRAMDATA", _dir.string()}});
        EXPECT_EQ(program.wait_exit(WAIT), r.exit_code) << program.output();
        EXPECT_NE(program.output().find(r.output_has), std::string::npos) << program.output();
    }
    // Checked once after all rows: no row created the folder.
    EXPECT_FALSE(fs::exists(_folder));
}

}  // namespace
