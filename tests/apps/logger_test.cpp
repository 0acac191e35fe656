/*
 * Tests the service logger that sits between the log facade and spdlog. forward_to_spdlog maps
 * each facade severity to an spdlog level and a line layout; the logger object installs a default
 * logger named multi_sink plus a separate HTTP logger whose files sit in a Corvane/Vantor folder
 * under PROGRAMDATA. When PROGRAMDATA is missing, empty or relative, find_log_folder falls back to
 * the data folder and a single warning is logged; when the folder cannot be created, only the
 * console remains. scoped_env and logger_fixture put back the environment, the default logger, the
 * facade sink, the HTTP writer and the HTTP logger's registry entry, so no test leaks state into
 * the next. Output is checked either through an ostream sink with a "level|text" pattern or by
 * reading the log files back.
 */
#include "apps/service/windows/logger.hpp"

#include "core/config/config_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "apps/test_files.hpp"
#include "service/network/http_log.hpp"
#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::core::log::severity;
using corvane::service::forward_to_spdlog;

using corvane::test::read_all;

// Sets an environment variable for one test and puts the old value back.
class scoped_env {
public:
    // The old value is read before anything changes, so the destructor can restore it; a nullopt
    // value unsets the variable for the test.
    scoped_env(const char* name, const std::optional<std::string>& value) : _name(name) {
        if (const char* old = std::getenv(name)) {
            _old = old;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores the value saved by the constructor, or unsets the variable if it did not exist
    // before the test.
    ~scoped_env() {
        if (_old) {
            ::setenv(_name, _old->c_str(), 1);
        } else {
            ::unsetenv(_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller passes a string
    // literal.
    const char* _name;
    // Empty when the variable was unset before, so the destructor unsets it instead of setting it
    // to an empty string.
    std::optional<std::string> _old;
};

// Keeps spdlog's default logger and the facade sink as they were before the test.
class logger_fixture : public ::testing::Test {
protected:
    // The default logger is saved before any test replaces it through capture or by constructing a
    // logger.
    void SetUp() override {
        _saved_default = spdlog::default_logger();
        _dir = corvane::test::fresh_test_folder("corvane-logger");
    }
    // Puts the facade sink back first, then the default logger, clears the HTTP writer, and drops
    // the HTTP logger from spdlog's registry so a later test starts without a logger of that name.
    void TearDown() override {
        corvane::test::log_capture::install_sink();
        spdlog::set_default_logger(_saved_default);
        corvane::service::network::set_http_log_writer({});
        spdlog::drop(corvane::service::logger::HTTP_LOGGER_NAME);
        fs::remove_all(_dir);
    }

    // A default logger that writes "level|text" lines into _captured.
    void capture(spdlog::level::level_enum level) {
        // A single-threaded sink that writes into _captured; the pattern has no time stamp, so
        // whole lines can be compared exactly.
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(_captured);
        sink->set_pattern("%l|%v");
        auto capture_logger = std::make_shared<spdlog::logger>("capture", sink);
        // This level decides what the capture sees; the filtering test passes info so that trace
        // and debug are cut.
        capture_logger->set_level(level);
        spdlog::set_default_logger(capture_logger);
    }

    std::shared_ptr<spdlog::logger> _saved_default;
    std::ostringstream _captured;
    fs::path _dir;
};

// The values 0 to 5 map to trace through critical. Trace and debug lines carry file:line and the
// function, info and warning lines carry only file:line, and error and critical lines put the text
// first, then an "at:" line. The values 9 and -1 first log their own warning, then the record at
// warning level. In every row the path is cut after its last slash of either kind, so
// "C:\\src\\dir/sub\\F.cpp" becomes "F.cpp".
TEST_F(logger_fixture, forwards_each_severity_with_its_level_and_text) {
    struct row {
        int level;
        const char* expected;
    };
    const std::vector<row> rows = {
        {0, "trace|F.cpp:85 (ns::fn) :: T\n"},
        {1, "debug|F.cpp:85 (ns::fn) :: T\n"},
        {2, "info|F.cpp:85 :: T\n"},
        {3, "warning|F.cpp:85 :: T\n"},
        {4, "error|T\n    at: ns::fn (F.cpp:85) \n"},
        {5, "critical|T\n    at: ns::fn (F.cpp:85) \n"},
        {9,
         "warning|unknown severity level(9) using WARNING as fallback\n"
         "warning|F.cpp 85 :: T\n"},
        {-1,
         "warning|unknown severity level(-1) using WARNING as fallback\n"
         "warning|F.cpp 85 :: T\n"},
    };
    // Any non-null pointer will do here; the next test shows that a null context writes nothing.
    int context = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.level);
        // Each row starts from an empty buffer and a freshly installed capture logger.
        _captured.str("");
        capture(spdlog::level::trace);
        forward_to_spdlog(static_cast<severity>(r.level), "C:\\src\\dir/sub\\F.cpp", "ns::fn", 85, "T", &context);
        EXPECT_EQ(_captured.str(), r.expected);
    }
}

// Trace and debug are cut by the logger's info level; the error record passes the level but has a
// null context, so nothing is written at all.
TEST_F(logger_fixture, writes_nothing_below_info_or_without_context) {
    capture(spdlog::level::info);
    int context = 0;
    forward_to_spdlog(severity::trace, "F.cpp", "fn", 1, "hidden", &context);
    forward_to_spdlog(severity::debug, "F.cpp", "fn", 1, "hidden", &context);
    forward_to_spdlog(severity::error, "F.cpp", "fn", 1, "hidden", nullptr);
    EXPECT_EQ(_captured.str(), "");
}

TEST_F(logger_fixture, sets_up_console_file_and_http_logs_in_the_program_data_folder) {
    // With PROGRAMDATA set to the test folder, the logs go into its Corvane/Vantor subfolder.
    scoped_env program_data("PROGRAMDATA", _dir.string());
    const fs::path folder = _dir / "Corvane" / "Vantor";
    {
        corvane::service::logger log("x-run");
        EXPECT_EQ(log.app_log_path(), folder / "x-run.log");
        EXPECT_EQ(log.http_log_path(), folder / "x-run-http.log");
        LOG_INFO("through the facade {}", 42);
        LOG_ERROR("broken");
        // Through the servers' own path, which formats nothing below info.
        EXPECT_FALSE(corvane::service::network::http_log_enabled(severity::trace));
        corvane::service::network::http_log_adapter{}.trace([] { return "http trace"; });
        corvane::service::network::http_log_adapter{}.info([] { return "http record"; });
        // Flushed so that the file can be read back before the logger object is destroyed.
        spdlog::get(corvane::service::logger::HTTP_LOGGER_NAME)->flush();
        // Two sinks while the file can be opened; the unusable-folder test shows one when it
        // cannot.
        EXPECT_EQ(spdlog::default_logger()->name(), "multi_sink");
        EXPECT_EQ(spdlog::default_logger()->sinks().size(), 2u);
    }
    // The logging stays in place after the object is gone.
    LOG_INFO("after the logger object");
    spdlog::default_logger()->flush();

    const std::string app = read_all(folder / "x-run.log");
    // A bracketed date and time with milliseconds, then a space, as the file sink writes them.
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )";
    // The logger's own first record is a separator line logged from logger.cpp.
    EXPECT_TRUE(std::regex_search(app, std::regex(stamp + R"(\[info\] logger\.cpp:\d+ :: =============================================================\n)")))
        << app;
    EXPECT_NE(app.find("logs initialized using log app file(" + (folder / "x-run.log").string() + ")"),
              std::string::npos);
    EXPECT_NE(app.find("logs initialized using log http file(" + (folder / "x-run-http.log").string() + ")"),
              std::string::npos);
    EXPECT_TRUE(std::regex_search(app, std::regex(stamp + R"(\[info\] logger_test\.cpp:\d+ :: through the facade 42\n)")))
        << app;
    // An error record puts the function (gtest's TestBody) and its file:line on a second line
    // after "at:".
    EXPECT_TRUE(std::regex_search(app, std::regex(stamp + R"(\[error\] broken\n    at: .*TestBody \(logger_test\.cpp:\d+\) \n)")))
        << app;
    EXPECT_NE(app.find("after the logger object"), std::string::npos);
    // PROGRAMDATA is set, so no fallback warning mentioning it appears.
    EXPECT_EQ(app.find("PROGRAMDATA"), std::string::npos) << "no warning when the variable is set";

    // HTTP records carry the stamp and level but no source location.
    EXPECT_TRUE(std::regex_search(read_all(folder / "x-run-http.log"), std::regex(stamp + R"(\[info\] http record\n)")));
    EXPECT_EQ(read_all(folder / "x-run-http.log").find("http trace"), std::string::npos);
}

TEST_F(logger_fixture, without_program_data_logs_go_to_the_configuration_folder_with_one_warning) {
    // TMPDIR and XDG_DATA_HOME both point into the test folder, so the data folder resolves there,
    // and the test can check that nothing ends up in the temporary folder.
    scoped_env tmpdir("TMPDIR", (_dir / "tmp").string());
    scoped_env data_home("XDG_DATA_HOME", _dir.string());
    // An empty or relative PROGRAMDATA counts as unset, never as the launch folder.
    for (const auto& [value, reason] : std::vector<std::pair<std::string, std::string>>{
             {"", "PROGRAMDATA environment variable() is not an absolute path"},
             {"logs", "PROGRAMDATA environment variable(logs) is not an absolute path"}}) {
        scoped_env program_data("PROGRAMDATA", value);
        // from_env tells whether the path came from PROGRAMDATA; fallback_reason holds the text of
        // the warning the logger later writes.
        const auto folder = corvane::service::find_log_folder();
        EXPECT_FALSE(folder.from_env) << value;
        EXPECT_EQ(folder.path, corvane::core::find_data_folder().path) << value;
        EXPECT_TRUE(folder.path.is_absolute()) << value;
        EXPECT_EQ(folder.fallback_reason, reason);
    }
    // nullopt removes the variable altogether, which gives the "not found" reason.
    scoped_env program_data("PROGRAMDATA", std::nullopt);
    const auto folder = corvane::service::find_log_folder();
    EXPECT_FALSE(folder.from_env);
    EXPECT_EQ(folder.path, corvane::core::find_data_folder().path) << "beside the configuration file";
    EXPECT_EQ(folder.fallback_reason, "PROGRAMDATA environment variable not found");
    // For root the data folder is the fixed system path, so the test stops before any logger
    // writes there.
    if (::geteuid() == 0) {
        EXPECT_EQ(folder.path, fs::path("/var/lib/Corvane/Vantor"));
        return;  // a test must not write there
    }
    // For an ordinary user the folder is XDG_DATA_HOME/Corvane/Vantor.
    const fs::path expected = _dir / "Corvane" / "Vantor";
    EXPECT_EQ(folder.path, expected);
    {
        corvane::service::logger log("y");
        EXPECT_EQ(log.app_log_path(), expected / "y.log");
    }
    spdlog::default_logger()->flush();
    const std::string app = read_all(expected / "y.log");
    const std::string warning = "[warning] logger.cpp";
    // The second search starts just past the first match and must fail, so the warning appears
    // exactly once.
    const auto first = app.find("PROGRAMDATA environment variable not found");
    ASSERT_NE(first, std::string::npos) << app;
    EXPECT_EQ(app.find("PROGRAMDATA environment variable not found", first + 1), std::string::npos);
    EXPECT_NE(app.find(warning), std::string::npos);
    EXPECT_TRUE(fs::exists(expected / "y-http.log"));
    // The temporary folder is never even created, so nothing was put there.
    EXPECT_FALSE(fs::exists(_dir / "tmp"));
}

TEST_F(logger_fixture, unusable_log_folder_falls_back_to_the_console) {
    // A regular file where the folder should go: neither folder nor files can be made.
    const fs::path blocker = _dir / "not-a-folder";
    // A regular file stands where PROGRAMDATA's folder would be, so creating Corvane/Vantor
    // beneath it must fail.
    std::ofstream(blocker) << "x";
    scoped_env program_data("PROGRAMDATA", blocker.string());
    // The folder warning comes first, through the facade's sink of that moment; the file sink's
    // refusal follows on the console logger of that moment.
    struct facade_record {
        severity level;
        std::string message;
        bool console_empty;  // nothing on the console logger yet
    };
    // Holds a pointer to the console capture so that the callback can record whether the console
    // had any output yet when each facade record arrived.
    struct facade_capture {
        std::ostringstream* console;
        std::vector<facade_record> records;
    } facade{&_captured, {}};
    capture(spdlog::level::trace);
    // Replaces the facade sink with this lambda, with &facade as its context; TearDown's
    // install_sink puts the usual sink back.
    corvane::core::log::set_log_callback(
        [](severity level, const std::string&, const std::string&, std::size_t, const std::string& message,
           void* context) {
            auto* self = static_cast<facade_capture*>(context);
            self->records.push_back({level, message, self->console->str().empty()});
        },
        &facade);
    corvane::service::logger log("z");
    // Exactly one facade record: the folder warning.
    ASSERT_EQ(facade.records.size(), 1u) << _captured.str();
    EXPECT_EQ(facade.records[0].level, severity::warning);
    EXPECT_EQ(facade.records[0].message, "failed to create folder(" + (blocker / "Corvane" / "Vantor").string() + ")");
    // The console was still empty when the folder warning arrived, so that warning came before the
    // file sink's.
    EXPECT_TRUE(facade.records[0].console_empty) << "the folder warning came after the file sink's";
    // rfind at position 0 is a starts-with test: the console's first line is the file sink's
    // refusal.
    EXPECT_EQ(_captured.str().rfind("warning|File sink unavailable: ", 0), 0u) << _captured.str();
    EXPECT_EQ(spdlog::default_logger()->name(), "multi_sink");
    // Only the console sink is left in the default logger.
    EXPECT_EQ(spdlog::default_logger()->sinks().size(), 1u);
    // With no folder, HTTP logging is switched off even for errors.
    EXPECT_FALSE(corvane::service::network::http_log_enabled(severity::error));
    LOG_INFO("still logging");
    // The failed attempt left nothing behind under the blocking file.
    EXPECT_FALSE(fs::exists(blocker / "Corvane"));
}

}  // namespace
