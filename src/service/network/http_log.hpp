#pragma once
// The HTTP servers' own log (connections, upgrades, requests, library errors), kept apart from the
// service log in its own spdlog logger, usually the "-http.log" file of the program. Until a logger
// or a file is set the servers' own log is dropped. Set it at start-up; reading is thread-safe.
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace corvane::service::network {

inline constexpr const char* HTTP_LOGGER_NAME = "http";

// Opens (appends to) the file with a rotating sink: 5 MiB per file, 3 files kept. False on failure.
bool set_http_log_file(const std::string& path);
// Uses a logger built elsewhere; null drops the log again. The logger's level when it is set
// decides which records are formatted at all.
void set_http_logger(std::shared_ptr<spdlog::logger> logger);
std::shared_ptr<spdlog::logger> http_logger();

// RESTinio logger interface over http_logger(); messages are only built when they will be written.
class http_log_adapter {
public:
    template <typename Builder>
    void trace(Builder&& builder) const { write(spdlog::level::trace, builder); }
    template <typename Builder>
    void info(Builder&& builder) const { write(spdlog::level::info, builder); }
    template <typename Builder>
    void warn(Builder&& builder) const { write(spdlog::level::warn, builder); }
    template <typename Builder>
    void error(Builder&& builder) const { write(spdlog::level::err, builder); }

private:
    template <typename Builder>
    static void write(spdlog::level::level_enum level, Builder& builder) {
        if (!enabled(level)) {
            return;
        }
        if (auto logger = http_logger()) {
            logger->log(level, "{}", builder());
        }
    }
    static bool enabled(spdlog::level::level_enum level);
};

}  // namespace corvane::service::network
