/*
 * Sets up process-wide logging through spdlog and connects the log facade and the HTTP servers to
 * it. The logger constructor builds a console sink plus a rotating app file sink and makes them
 * spdlog's default logger. It then installs forward_to_spdlog as the facade's callback, and only
 * after that builds the separate "http" file logger and hands it to the network layer as its
 * writer. A file sink that cannot be opened is dropped with a warning while the rest goes on.
 */
#include "apps/service/windows/logger.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/config/config_file.hpp"
#include "service/network/http_log.hpp"

namespace corvane::service {

namespace {

// Returns a view into path, valid only while that string lives; both separators count, so
// "src\net\x.cpp" and "src/net/x.cpp" both give "x.cpp", and a path without one comes back whole.
std::string_view file_name_of(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> make_file_sink(const std::filesystem::path& path) {
    // Throws spdlog_ex when the file cannot be opened, and each caller catches it; the last
    // argument false appends to an existing file instead of rotating at open.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), logger::MAX_FILE_SIZE,
                                                                        logger::MAX_FILES, false);
    sink->set_pattern(logger::FILE_PATTERN);
    return sink;
}

// A warning and any value outside the enum both map to warn.
spdlog::level::level_enum to_spdlog_level(core::log::severity level) {
    switch (level) {
        case core::log::severity::trace:
            return spdlog::level::trace;
        case core::log::severity::debug:
            return spdlog::level::debug;
        case core::log::severity::info:
            return spdlog::level::info;
        case core::log::severity::error:
            return spdlog::level::err;
        case core::log::severity::fatal:
            return spdlog::level::critical;
        case core::log::severity::warning:
        default:
            return spdlog::level::warn;
    }
}

}  // namespace

log_folder find_log_folder() {
    const auto folder = core::find_data_folder();
    return {folder.path, folder.from_program_data,
            folder.from_program_data ? std::string() : core::program_data_fallback_reason(folder)};
}

logger::logger(const std::string& log_name) : _log_name(log_name) {
    const log_folder folder = find_log_folder();

    std::error_code ec;
    if (!std::filesystem::exists(folder.path, ec) && !folder.path.empty()) {
        std::filesystem::create_directories(folder.path, ec);
        if (ec) {
            // Told at once, through whatever sink the facade has now: the file sink fails next.
            LOG_WARNING("failed to create folder({})", folder.path.string());
        }
    }

    _app_log_path = folder.path / (_log_name + ".log");
    _http_log_path = folder.path / (_log_name + "-http.log");

    std::vector<spdlog::sink_ptr> sinks;
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    console->set_pattern(CONSOLE_PATTERN);
    sinks.push_back(console);
    try {
        // The console sink goes in first, so if this throws, the logger below is built from the
        // console sink alone.
        sinks.push_back(make_file_sink(_app_log_path));
    } catch (const spdlog::spdlog_ex& e) {
        spdlog::warn("File sink unavailable: {}", e.what());
    }

    auto multi_sink = std::make_shared<spdlog::logger>(DEFAULT_LOGGER_NAME, sinks.begin(), sinks.end());
    // The periodic flush covers every registered logger, including the http one registered further
    // down.
    spdlog::flush_every(std::chrono::seconds(FLUSH_PERIOD_SECONDS));
    spdlog::set_default_logger(multi_sink);

    // From here on, facade records reach spdlog; this is passed only so the context is non-null,
    // and forward_to_spdlog never reads it.
    core::log::set_log_callback(forward_to_spdlog, this);

    // The HTTP servers' own log. Registered so that the periodic flush covers it too; a second
    // program logger in the same process replaces the first one's.
    spdlog::drop(HTTP_LOGGER_NAME);
    try {
        // Without the drop above, register_logger would throw here when a second logger is built
        // in the same process.
        auto http = std::make_shared<spdlog::logger>(HTTP_LOGGER_NAME, make_file_sink(_http_log_path));
        http->set_level(spdlog::level::info);
        spdlog::register_logger(http);
        // The lambda holds its own shared_ptr, so the http logger stays alive as long as this
        // writer is installed.
        network::set_http_log_writer([http](core::log::severity level, std::string_view text) {
            http->log(to_spdlog_level(level), "{}", text);
        });
    } catch (const spdlog::spdlog_ex& e) {
        network::set_http_log_writer({});
        LOG_WARNING("HTTP log file unavailable: {}", e.what());
    }

    if (!folder.from_env) {
        // Where no PROGRAMDATA exists (any Linux box) the logs join the configuration file's
        // fallback folder instead of stopping the program.
        LOG_WARNING("{}: using folder({}) for log files", folder.fallback_reason, folder.path.string());
    }

    LOG_INFO("=============================================================");
    LOG_INFO("logs initialized using log app file({})", _app_log_path.string());
    LOG_INFO("logs initialized using log http file({})", _http_log_path.string());
}

logger::~logger() = default;

void forward_to_spdlog(core::log::severity level, const std::string& file, const std::string& function,
                       std::size_t line, const std::string& message, void* context) {
    // A null context means no record is written; the logger constructor always passes its this.
    if (context == nullptr) {
        return;
    }
    spdlog::logger* out = spdlog::default_logger_raw();
    if (out == nullptr) {
        return;
    }
    const std::string_view name = file_name_of(file);
    switch (level) {
        case core::log::severity::trace:
        case core::log::severity::debug:
            out->log(to_spdlog_level(level), "{}:{} ({}) :: {}", name, line, function, message);
            break;
        case core::log::severity::info:
        case core::log::severity::warning:
            out->log(to_spdlog_level(level), "{}:{} :: {}", name, line, message);
            break;
        case core::log::severity::error:
        case core::log::severity::fatal:
            out->log(to_spdlog_level(level), "{}\n    at: {} ({}:{}) ", message, function, name, line);
            break;
        default:
            // A value outside the enum gives two warn records: one naming the raw value, one
            // carrying the record itself.
            out->log(spdlog::level::warn, "unknown severity level({}) using WARNING as fallback",
                     static_cast<int>(level));
            out->log(spdlog::level::warn, "{} {} :: {}", name, line, message);
            break;
    }
}

}  // namespace corvane::service
