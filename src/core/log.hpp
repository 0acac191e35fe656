#pragma once
// Log facade: every subsystem logs through log_message, which hands the finished
// text to one process-wide sink (or to a fallback printer when none is set).
// The sink is installed once at start-up, before threads run; it is then only read
// and must itself be safe to call from any thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvane::core::log {

enum class severity : int { trace = 0, debug = 1, info = 2, warning = 3, error = 4, fatal = 5 };

using log_callback = std::function<void(severity, const std::string& file, const std::string& function,
                                        std::size_t line, const std::string& message, void* context)>;

struct log_sink {
    void* context = nullptr;
    log_callback callback;
};

void set_log_callback(log_callback callback, void* context);

void log_message(severity level, const std::string& file, const std::string& function, std::size_t line,
                 const std::string& message);

// The fallback printer's line for a message, as written to its stream.
std::string format_fallback_line(severity level, const std::string& file, const std::string& function,
                                 std::size_t line, const std::string& message);

// "bool corvane::core::read_file(const path&, std::string&)" -> "corvane::core::read_file".
std::string qualified_function_name(std::string_view pretty_function);

}  // namespace corvane::core::log

#define CORVANE_LOG(level, ...)                                                                              \
    ::corvane::core::log::log_message((level), __FILE__,                                                     \
                                      ::corvane::core::log::qualified_function_name(__PRETTY_FUNCTION__),    \
                                      __LINE__, ::fmt::format(__VA_ARGS__))

#define LOG_TRACE(...) CORVANE_LOG(::corvane::core::log::severity::trace, __VA_ARGS__)
#define LOG_DEBUG(...) CORVANE_LOG(::corvane::core::log::severity::debug, __VA_ARGS__)
#define LOG_INFO(...) CORVANE_LOG(::corvane::core::log::severity::info, __VA_ARGS__)
#define LOG_WARNING(...) CORVANE_LOG(::corvane::core::log::severity::warning, __VA_ARGS__)
#define LOG_ERROR(...) CORVANE_LOG(::corvane::core::log::severity::error, __VA_ARGS__)
#define LOG_FATAL(...) CORVANE_LOG(::corvane::core::log::severity::fatal, __VA_ARGS__)

// Failed checks, always at error level, in the one fixed form:
//   Condition "expr" is true.
//   Condition "expr" is true.\n<context>
//   Condition "expr" is true. Returning: value\n<context>
#define FAIL_COND(cond)                                  \
    do {                                                 \
        if (cond) {                                      \
            LOG_ERROR("{}", "Condition \"" #cond "\" is true."); \
            return;                                      \
        }                                                \
    } while (0)

#define FAIL_COND_MSG(cond, ...)                                                            \
    do {                                                                                    \
        if (cond) {                                                                         \
            LOG_ERROR("Condition \"{}\" is true.\n{}", #cond, ::fmt::format(__VA_ARGS__)); \
            return;                                                                         \
        }                                                                                   \
    } while (0)

#define FAIL_COND_V(cond, retval)                                          \
    do {                                                                   \
        if (cond) {                                                        \
            LOG_ERROR("{}", "Condition \"" #cond "\" is true. Returning: " #retval); \
            return retval;                                                 \
        }                                                                  \
    } while (0)

#define FAIL_COND_V_MSG(cond, retval, ...)                                                       \
    do {                                                                                         \
        if (cond) {                                                                              \
            LOG_ERROR("Condition \"{}\" is true. Returning: {}\n{}", #cond, #retval,             \
                      ::fmt::format(__VA_ARGS__));                                               \
            return retval;                                                                       \
        }                                                                                        \
    } while (0)
