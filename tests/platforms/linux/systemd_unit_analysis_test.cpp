// The written unit as systemd itself reads it: no directive it does not know or refuses, and an
// exposure rating of at most 2.0 ("OK"). Needs systemd-analyze; skipped where it is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platforms/linux/process.hpp"
#include "platforms/linux/systemd_service.hpp"
#include "support/find_program.hpp"

namespace {

namespace fs = std::filesystem;

// The unit for this test program (an executable that exists, as verify checks), in a folder of its own.
class written_unit : public ::testing::Test {
protected:
    void SetUp() override {
        _analyze = corvane::test::find_program("systemd-analyze");
        if (_analyze.empty()) {
            GTEST_SKIP() << "systemd-analyze is needed";
        }
        std::string pattern = (fs::temp_directory_path() / "corvane-unit-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        _folder = pattern;
        _unit = _folder / "corvane-vantor-service.service";
        const std::string program = corvane::platform::executable_path();
        ASSERT_FALSE(program.empty());
        std::ofstream(_unit) << corvane::platform::make_unit_text({"Detects the devices.", program});
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(_folder, ignored);
    }

    std::string _analyze;
    fs::path _folder;
    fs::path _unit;
};

TEST_F(written_unit, is_verified_by_systemd_without_a_complaint) {
    const auto run = corvane::platform::run_captured({_analyze, "verify", "--man=no", _unit.string()});
    ASSERT_EQ(run.spawn_error, 0);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
}

TEST_F(written_unit, is_rated_ok_by_systemd_analyze_security) {
    const auto run =
        corvane::platform::run_captured({_analyze, "security", "--offline=true", "--no-pager", _unit.string()});
    ASSERT_EQ(run.spawn_error, 0);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(run.out, found, std::regex(R"(Overall exposure level for \S+: (\d+\.\d) (\w+))")))
        << run.out;
    RecordProperty("exposure", found[1].str() + " " + found[2].str());
    EXPECT_LE(std::stod(found[1]), 2.0) << run.out;
    EXPECT_EQ(found[2], "OK") << run.out;
}

}  // namespace
