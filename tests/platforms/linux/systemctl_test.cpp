// The real manager against a stand-in systemctl script that records its arguments.
#include "platforms/linux/systemd.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::platform::system_result;
using corvane::platform::systemctl;
using corvane::platform::unit_state;

// The unit name given to each operation; the state test also writes a file with this name into the
// units folder to mark a unit file as present.
const std::string UNIT = "corvane-vantor-service.service";

using corvane::test::read_all;

// Each test gets its own folder from fresh_test_folder, with a units subfolder and a calls log
// beside it; make() passes the units subfolder to systemctl as the unit-file folder, and TearDown
// deletes the whole folder.
class systemctl_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = corvane::test::fresh_test_folder("corvane-systemctl");
        fs::create_directories(_dir / "units");
    }
    void TearDown() override { fs::remove_all(_dir); }

    // A systemctl that logs each argument on a line, then "--", then runs `body`.
    systemctl make(const std::string& body) {
        const auto script = _dir / "systemctl";
        // The temporary ofstream is flushed and closed at the end of this statement, so the script
        // is complete before it is made executable and run. The script logs each argument, then a
        // closing "--" line, then runs body. Because the manager passes its own "--" before the
        // unit, enable logs enable, --, the unit, --.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << calls_path().string()
                              << "'; done\n"
                              << "printf -- '--\\n' >> '" << calls_path().string() << "'\n"
                              << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
        return systemctl(script.string(), units().string());
    }
    fs::path calls_path() const { return _dir / "calls"; }
    fs::path units() const { return _dir / "units"; }

    fs::path _dir;
};

TEST_F(systemctl_fixture, each_operation_calls_systemctl_with_the_unit_as_one_argument) {
    struct row {
        const char* name;
        std::function<system_result(systemctl&)> call;
        const char* arguments;
    };
    unit_state state = unit_state::missing;
    // The state row's name holds a space and shell syntax, yet its log shows it as one line after
    // "--", so it reached systemctl as a single argument without shell splitting.
    const std::vector<row> rows = {
        {"reload", [](systemctl& s) { return s.reload(); }, "daemon-reload\n--\n"},
        {"enable", [](systemctl& s) { return s.enable(UNIT); }, "enable\n--\ncorvane-vantor-service.service\n--\n"},
        {"start", [](systemctl& s) { return s.start(UNIT); }, "start\n--\ncorvane-vantor-service.service\n--\n"},
        {"stop", [](systemctl& s) { return s.stop(UNIT); }, "stop\n--\ncorvane-vantor-service.service\n--\n"},
        {"disable", [](systemctl& s) { return s.disable(UNIT); }, "disable\n--\ncorvane-vantor-service.service\n--\n"},
        {"state", [&](systemctl& s) { return s.state("a b; rm -rf x", state); },
         "show\n--property=LoadState\n--property=ActiveState\n--\na b; rm -rf x\n--\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Without removing the log, each row would also see the lines of the rows before it.
        fs::remove(calls_path());
        // The body prints a well-formed answer to show so the state row succeeds, and every row
        // ends with exit status 0 from printf.
        auto manager = make("printf 'LoadState=loaded\\nActiveState=active\\n'");
        const auto result = r.call(manager);
        EXPECT_TRUE(result.ok()) << result.message;
        EXPECT_EQ(read_all(calls_path()), r.arguments);
    }
}

TEST_F(systemctl_fixture, state_comes_from_the_load_and_active_states) {
    struct row {
        const char* load;
        const char* active;
        bool unit_file;
        unit_state expected;
    };
    // A loaded unit counts as running while active, activating or deactivating, and as stopped
    // when inactive or failed; not-found counts as missing unless the unit file exists in the
    // units folder, which makes it stopped.
    const std::vector<row> rows = {
        {"not-found", "inactive", false, unit_state::missing},
        // Written but not yet loaded: still ours to remove.
        {"not-found", "inactive", true, unit_state::stopped},
        {"loaded", "inactive", true, unit_state::stopped},
        {"loaded", "failed", true, unit_state::stopped},
        {"loaded", "active", true, unit_state::running},
        {"loaded", "activating", true, unit_state::running},
        {"loaded", "deactivating", true, unit_state::running},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.load) + " " + r.active + (r.unit_file ? " with file" : ""));
        fs::remove(units() / UNIT);
        if (r.unit_file) {
            std::ofstream(units() / UNIT) << "[Unit]\n";
        }
        auto manager = make(std::string("printf 'LoadState=") + r.load + "\\nActiveState=" + r.active + "\\n'");
        // Starts at running so the missing and stopped rows show that state() overwrote it.
        unit_state state = unit_state::running;
        ASSERT_TRUE(manager.state(UNIT, state).ok());
        EXPECT_EQ(state, r.expected);
    }
}

TEST_F(systemctl_fixture, failures_carry_the_exit_status_and_error_output) {
    struct row {
        const char* name;
        std::string body;
        system_result expected;
    };
    // Error lines from stderr are joined with one space. Without them, the message names the
    // program, the operation and the status. A process killed by a signal gives 128 plus the
    // signal number, so kill -9 gives 137.
    const std::vector<row> rows = {
        {"error output",
         "echo 'System has not been booted with systemd as init system (PID 1). Can'\"'\"'t operate.' >&2\n"
         "echo 'Failed to connect to bus: Host is down' >&2\nexit 1",
         {1, "System has not been booted with systemd as init system (PID 1). Can't operate. Failed to connect to "
             "bus: Host is down"}},
        {"no error output", "exit 5", {5, "SYSTEMCTL start ended with status 5"}},
        {"killed", "kill -9 $$", {128 + 9, "SYSTEMCTL start ended with status 137"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto manager = make(r.body);
        const auto result = manager.start(UNIT);
        EXPECT_EQ(result.code, r.expected.code);
        std::string expected = r.expected.message;
        // SYSTEMCTL, 9 characters, is swapped for the script's full path, since the message names
        // the program that was run.
        if (const auto at = expected.find("SYSTEMCTL"); at != std::string::npos) {
            expected.replace(at, 9, (_dir / "systemctl").string());
        }
        EXPECT_EQ(result.message, expected);
    }
    unit_state state = unit_state::missing;
    // Exit status 0 with no LoadState or ActiveState in the output still counts as a failure.
    const auto odd = make("echo 'Unknown=1'").state(UNIT, state);
    EXPECT_FALSE(odd.ok());

    // A program path that does not exist yields ENOENT and its strerror text rather than an exit
    // status.
    const auto absent = systemctl((_dir / "no-systemctl").string(), units().string()).reload();
    EXPECT_EQ(absent.code, ENOENT);
    EXPECT_EQ(absent.message, "No such file or directory");
}

TEST_F(systemctl_fixture, unit_files_are_written_whole_and_removed) {
    auto manager = make("exit 0");
    // The second write must replace the first text entirely rather than append to it.
    ASSERT_TRUE(manager.write_unit(UNIT, "first\n").ok());
    ASSERT_TRUE(manager.write_unit(UNIT, "[Unit]\nDescription=x\n").ok());
    EXPECT_EQ(read_all(units() / UNIT), "[Unit]\nDescription=x\n");
    struct stat info {};
    ASSERT_EQ(::stat((units() / UNIT).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Exactly one entry in the folder shows that write_unit left no other file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(units()), fs::directory_iterator()), 1) << "temporary file left";

    ASSERT_TRUE(manager.remove_unit(UNIT).ok());
    EXPECT_FALSE(fs::exists(units() / UNIT));
    EXPECT_TRUE(manager.remove_unit(UNIT).ok()) << "an absent unit file counts as removed";

    const auto nowhere = systemctl("/bin/true", (_dir / "no-such-folder").string()).write_unit(UNIT, "x");
    EXPECT_EQ(nowhere.code, ENOENT);
}

}  // namespace
