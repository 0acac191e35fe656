#pragma once
// File helpers of the program tests: a fresh folder per test, whole-file reads, and a
// configuration file naming the default session ports (each test process has a network of its
// own, so services started by tests running in parallel never compete for them).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace corvane::test {

// An empty folder named after the running test, below the temporary folder.
inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
    const auto folder = std::filesystem::temp_directory_path() /
                        (prefix + "-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes "corvane-vantor-service-config.json" into the folder; returns its path.
inline std::filesystem::path write_config(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto path = folder / "corvane-vantor-service-config.json";
    std::ofstream(path) << R"({"networking":{"port":10000,"port_3.1":10001}})";
    return path;
}

}  // namespace corvane::test
