/*
 * Tests the logging core: the fallback line format for each severity, which stream each severity
 * reaches when no callback is set, and what a callback receives. It also covers the messages of
 * the check macros and how qualified_function_name trims compiler function signatures. Tests that
 * change the callback first create a log_sink_restorer.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/log_capture.hpp"

namespace corvane::core::log {
namespace {

struct fallback_case {
    severity level;
    const char* expected;
};

TEST(log, fallback_line_per_severity) {
    // Only the base name survives, across both "/" and "\\" separators. Debug adds the function in
    // parentheses, error and fatal put the function and "at:" before the line, and the
    // out-of-range value 9 prints like fatal.
    const fallback_case cases[] = {
        {severity::trace, "TRACE file.cpp:22 :: hello\n"},
        {severity::debug, "DEBUG file.cpp:22 (ns::fn) :: hello\n"},
        {severity::info, "INFO file.cpp:22 :: hello\n"},
        {severity::warning, "WARNING file.cpp:22 :: hello\n"},
        {severity::error, "ERROR file.cpp:ns::fn at: 22 :: hello\n"},
        {severity::fatal, "FATAL file.cpp:ns::fn at: 22 :: hello\n"},
        {static_cast<severity>(9), "FATAL file.cpp:ns::fn at: 22 :: hello\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fallback_line(c.level, "/a/b\\c/file.cpp", "ns::fn", 22, "hello"), c.expected);
    }
}

TEST(log, fallback_streams) {
    const test::log_sink_restorer restore;
    set_log_callback({}, nullptr);
    // Info goes to stdout, while warning and the out-of-range value -1 go to stderr, the latter
    // formatted as FATAL.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log_message(severity::info, "x/f.cpp", "f", 1, "to out");
    log_message(severity::warning, "x/f.cpp", "f", 22, "to err");
    log_message(static_cast<severity>(-1), "x/f.cpp", "f", 3, "odd");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO f.cpp:1 :: to out\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING f.cpp:22 :: to err\nFATAL f.cpp:f at: 3 :: odd\n");
}

struct record {
    severity level;
    std::string file, function, message;
    std::size_t line;
    void* context;
};

// Global because capture is a plain function with no state of its own; each test clears it first.
std::vector<record> g_records;

void capture(severity level, const std::string& file, const std::string& function, std::size_t line,
             const std::string& message, void* context) {
    g_records.push_back({level, file, function, message, line, context});
}

TEST(log, sink_gets_full_path_and_context_then_empty_callable_restores_printer) {
    const test::log_sink_restorer restore;
    g_records.clear();
    int token = 0;
    set_log_callback(capture, &token);
    LOG_WARNING("value {}", 42);
    ASSERT_EQ(g_records.size(), 1u);
    // The callback gets the full __FILE__ path, unlike the base name in the fallback line.
    EXPECT_EQ(g_records[0].file, __FILE__);
    EXPECT_EQ(g_records[0].message, "value 42");
    EXPECT_EQ(g_records[0].context, &token);
    EXPECT_EQ(g_records[0].level, severity::warning);

    set_log_callback({}, nullptr);
    testing::internal::CaptureStderr();
    LOG_ERROR("back");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR log_test.cpp:"), std::string::npos);
    // Still one record, so once the empty callable is installed capture is no longer called.
    EXPECT_EQ(g_records.size(), 1u);
}

bool checked(bool fail) {
    // When fail is true this logs an error and returns false. The message quotes the condition and
    // the return value, then the formatted context on a new line.
    FAIL_COND_V_MSG(fail, false, "context {}", 7);
    return true;
}

void checked_void(bool fail) { FAIL_COND(fail); }

TEST(log, failed_check_forms) {
    const test::log_sink_restorer restore;
    g_records.clear();
    set_log_callback(capture, nullptr);
    EXPECT_FALSE(checked(true));
    EXPECT_TRUE(checked(false));
    checked_void(true);
    set_log_callback({}, nullptr);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0].message, "Condition \"fail\" is true. Returning: false\ncontext 7");
    EXPECT_EQ(g_records[0].level, severity::error);
    // The void form has no return clause and no context line.
    EXPECT_EQ(g_records[1].message, "Condition \"fail\" is true.");
}

TEST(log, qualified_function_names) {
    const std::pair<const char*, const char*> cases[] = {
        {"bool corvane::core::read_file(const std::filesystem::path&, std::string&)", "corvane::core::read_file"},
        {"void corvane::service::engine::start()", "corvane::service::engine::start"},
        {"corvane::service::engine::engine(asio::io_context&)", "corvane::service::engine::engine"},
        {"std::vector<int> ns::cls<T>::fn(int) const [with T = int]", "ns::cls<T>::fn"},
        {"corvane::protocol::wired_detector::read_handshake_payload(int)::<lambda(const std::error_code&, "
         "std::size_t)>",
         "corvane::protocol::wired_detector::read_handshake_payload::<lambda>"},
        {"void {anonymous}::f()", "{anonymous}::f"},
        {"void corvane::(anonymous namespace)::f(int)", "corvane::(anonymous namespace)::f"},
        // Operators keep their whole token, conversions included.
        {"void corvane::x::handler::operator()(std::error_code, std::size_t)", "corvane::x::handler::operator()"},
        {"corvane::x::token::operator bool() const", "corvane::x::token::operator bool"},
        {"bool corvane::x::operator<(const a&, const b&)", "corvane::x::operator<"},
        {"std::ostream& corvane::x::operator<<(std::ostream&, const y&)", "corvane::x::operator<<"},
        {"void corvane::x::f()::<lambda()>::operator()() const", "corvane::x::f::<lambda>::operator()"},
        {"int corvane::x::operator_count(int)", "corvane::x::operator_count"},
    };
    // Return types, parameter lists, qualifiers and template notes are cut, and lambdas shrink to
    // <lambda>. Operator tokens stay whole, while operator_count is treated as an ordinary name.
    for (const auto& [pretty, expected] : cases) EXPECT_EQ(qualified_function_name(pretty), expected) << pretty;
}

}  // namespace
}  // namespace corvane::core::log
