/*
 * Checks the sudo-based elevation on Linux by pointing it at a shell script named sudo that
 * records every argument it receives, then checks those recorded words and the exit status. It
 * also checks the failure path, the admin test and executable_path.
 */
#include "platforms/linux/elevation.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/test_files.hpp"

#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;

class elevation_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        _dir = corvane::test::fresh_test_folder("corvane-elevation");
    }
    void TearDown() override { fs::remove_all(_dir); }

    fs::path _dir;
};

TEST_F(elevation_fixture, the_program_runs_through_sudo_with_each_argument_whole) {
    const auto sudo = _dir / "sudo";
    const auto calls = _dir / "calls";
    // The script wraps each argument it receives in brackets and exits 7. An argument holding a
    // space, such as [two words], shows as one bracket pair only if it was passed whole.
    std::ofstream(sudo) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '" << calls.string()
                        << "'; done\nexit 7\n";
    // Without the execute bit the script could not be spawned.
    fs::permissions(sudo, fs::perms::owner_all);

    corvane::platform::sudo_elevation elevation(sudo.string());
    ASSERT_TRUE(elevation.run_as_admin("/opt/my corvane/svc", {"--install", "two words"}));
    // 7 is the script's own status, so wait hands back the child's exit code.
    EXPECT_EQ(elevation.wait(), 7);
    EXPECT_EQ(corvane::test::read_all(calls), "[--][/opt/my corvane/svc][--install][two words]");
}

TEST_F(elevation_fixture, no_sudo_is_a_failure_to_start) {
    corvane::test::log_capture log;
    corvane::platform::sudo_elevation elevation((_dir / "sudo").string());
    EXPECT_FALSE(elevation.run_as_admin("/opt/svc", {"--uninstall"}));
    const auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "unable to run executable (/opt/svc) with arguments(--uninstall) with administrator "
                                "privilege");
    // A start that failed leaves nothing to wait for, so wait gives -1.
    EXPECT_EQ(elevation.wait(), -1);
}

TEST(elevation, admin_is_the_effective_root_user) {
    EXPECT_EQ(corvane::platform::sudo_elevation().is_user_admin(), ::geteuid() == 0);
}

TEST(process, executable_path_is_the_running_program) {
    const auto path = corvane::platform::executable_path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fs::path(path).is_absolute());
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

}  // namespace
