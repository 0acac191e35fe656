/*
 * Tests read_file and write_file in a fresh folder for each test. It checks byte-exact round
 * trips, full replacement on write, that a failed read leaves the output string alone, and the
 * single warning each failure logs unless the third argument asks for quiet.
 */
#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "support/log_capture.hpp"

namespace corvane::core {
namespace {

namespace fs = std::filesystem;

class files : public testing::Test {
protected:
    // The folder name holds the pid and the test name, so parallel test processes never share a
    // folder. It is wiped before and after each test.
    void SetUp() override {
        _folder = fs::temp_directory_path() /
                  ("corvane-files-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(_folder);
        fs::create_directories(_folder);
    }
    void TearDown() override { fs::remove_all(_folder); }

    std::string path(const std::string& name) const { return (_folder / name).string(); }

    fs::path _folder;
    // Lives as long as the fixture, so every record logged by the calls under test is captured.
    test::log_capture _log;
};

TEST_F(files, written_bytes_come_back_unchanged) {
    // The explicit length 27 keeps the embedded NUL and the trailing 0xFF byte, which construction
    // from a C string would lose.
    const std::string text = std::string("line one\nline two\r\n\0binary\xFF", 27);
    ASSERT_TRUE(write_file(path("a.txt"), text, false));
    std::string read;
    ASSERT_TRUE(read_file(path("a.txt"), read, false));
    EXPECT_EQ(read, text);
    EXPECT_TRUE(_log.records().empty());
}

TEST_F(files, write_replaces_the_whole_content) {
    ASSERT_TRUE(write_file(path("a.txt"), "a much longer first content", false));
    ASSERT_TRUE(write_file(path("a.txt"), "short", false));
    // Starts non-empty, so an empty result below shows read_file replaces the text rather than
    // appending to it.
    std::string read = "stale";
    ASSERT_TRUE(read_file(path("a.txt"), read, false));
    EXPECT_EQ(read, "short");
    ASSERT_TRUE(write_file(path("a.txt"), "", false));
    ASSERT_TRUE(read_file(path("a.txt"), read, false));
    EXPECT_EQ(read, "");
}

TEST_F(files, missing_file_warns_once_and_leaves_the_text) {
    std::string read = "kept";
    const auto name = path("missing.json");
    EXPECT_FALSE(read_file(name, read, false));
    // A failed read leaves the caller's string untouched.
    EXPECT_EQ(read, "kept");
    const auto entries = _log.records();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, log::severity::warning);
    EXPECT_EQ(entries[0].function, "corvane::core::read_file");
    EXPECT_EQ(entries[0].message,
              "unable to read file(" + name + ") with complete path(" + name + "): file doesn't exists");
}

// The path exists but is a folder, so the failure is reported by the stream rather than by the
// existence check.
TEST_F(files, folder_read_fails_with_the_stream_warning) {
    std::string read;
    EXPECT_FALSE(read_file(_folder.string(), read, false));
    const auto entries = _log.records();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].message.starts_with("failed to read file(" + _folder.string() + ") with error: ("))
        << entries[0].message;
}

TEST_F(files, write_into_missing_folder_fails_and_creates_nothing) {
    const auto name = path("no/such/folder/a.txt");
    EXPECT_FALSE(write_file(name, "x", false));
    // write_file does not create missing parent folders.
    EXPECT_FALSE(fs::exists(_folder / "no"));
    const auto entries = _log.records();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].function, "corvane::core::write_file");
    EXPECT_TRUE(entries[0].message.starts_with("failed to write to file(" + name + ") with error: ("))
        << entries[0].message;
}

// With the flag true each call still returns false but logs nothing.
TEST_F(files, quiet_failures_log_nothing) {
    std::string read;
    EXPECT_FALSE(read_file(path("missing"), read, true));
    EXPECT_FALSE(read_file(_folder.string(), read, true));
    EXPECT_FALSE(write_file(path("no/a.txt"), "x", true));
    EXPECT_TRUE(_log.records().empty());
}

}  // namespace
}  // namespace corvane::core
