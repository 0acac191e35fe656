#pragma once
// Program logger: sets up spdlog (colour console + rotating "<name>.log"), the HTTP servers'
// own file logger ("<name>-http.log", the writer of network::set_http_log_writer) and the log
// facade's sink. Built once by main on its thread before any other thread exists; all it
// installs is process-wide and stays in place after the object is destroyed. Failures
// (folder, file sinks) are logged as warnings and logging goes on to the console.

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/log.hpp"

namespace corvane::service {

class logger {
public:
    static constexpr const char* DEFAULT_LOGGER_NAME = "multi_sink";
    static constexpr const char* HTTP_LOGGER_NAME = "http";
    static constexpr const char* CONSOLE_PATTERN = "[%H:%M:%S.%e] [%^%l%$] %v";
    static constexpr const char* FILE_PATTERN = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";
    static constexpr std::size_t MAX_FILE_SIZE = 5242880;
    static constexpr std::size_t MAX_FILES = 3;
    static constexpr int FLUSH_PERIOD_SECONDS = 3;

    explicit logger(const std::string& log_name);
    ~logger();

    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    const std::string& log_name() const { return _log_name; }
    const std::filesystem::path& app_log_path() const { return _app_log_path; }
    const std::filesystem::path& http_log_path() const { return _http_log_path; }

private:
    std::string _log_name;
    std::filesystem::path _app_log_path;
    std::filesystem::path _http_log_path;
};

// Folder of the log files: the configuration file's folder ($PROGRAMDATA/Corvane/Vantor, or the
// user's private data folder when PROGRAMDATA is unset, empty or relative). `from_env` tells which.
struct log_folder {
    std::filesystem::path path;
    bool from_env = false;
    std::string fallback_reason;  // why PROGRAMDATA was not used; empty when it was
};
log_folder find_log_folder();

// The log facade's sink: maps severities to spdlog levels and writes through spdlog's default
// logger. Does nothing for a null context. Safe from any thread.
void forward_to_spdlog(core::log::severity level, const std::string& file, const std::string& function,
                       std::size_t line, const std::string& message, void* context);

}  // namespace corvane::service
