#include "apps/service/windows/service_body.hpp"

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using corvane::app::make_program_identity;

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
        EXPECT_EQ(line.find_first_not_of(' ', expected[i].first.size()), 22u);
    }
}

TEST(service_body, entering_the_program_folder) {
    const fs::path start = fs::current_path();
    const fs::path target = fs::temp_directory_path();
    EXPECT_TRUE(corvane::app::enter_program_folder(""));
    EXPECT_EQ(fs::current_path(), start);
    EXPECT_FALSE(corvane::app::enter_program_folder("/no/such/folder/anywhere/"));
    EXPECT_EQ(fs::current_path(), start);
    EXPECT_TRUE(corvane::app::enter_program_folder(target.string() + "/"));
    EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(target));
    fs::current_path(start);
}

TEST(service_body, stop_signals_end_the_run) {
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        asio::io_context io;
        int received = 0;
        corvane::app::stop_signals signals(io, [&](int number) {
            received = number;
            io.stop();
        });
        // Raised before run: kept until the io_context runs.
        std::raise(signal_number);
        // A timer keeps the run from ending on its own; the run must end well before it fires.
        asio::steady_timer guard(io, std::chrono::seconds(20));
        guard.async_wait([](const std::error_code&) {});
        const auto begin = std::chrono::steady_clock::now();
        io.run();
        EXPECT_EQ(received, signal_number);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    }
}

}  // namespace
