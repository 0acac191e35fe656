#include "service/network/http_log.hpp"

#include <atomic>
#include <mutex>

#include <spdlog/sinks/rotating_file_sink.h>

#include "core/log.hpp"

namespace corvane::service::network {

namespace {

constexpr std::size_t HTTP_LOG_FILE_SIZE = 5 * 1024 * 1024;
constexpr std::size_t HTTP_LOG_FILE_COUNT = 3;

std::mutex log_mutex;
std::shared_ptr<spdlog::logger> current_logger;
// Lowest level the current logger writes; off while there is none, so callers skip formatting.
std::atomic<int> lowest_level{spdlog::level::off};

}  // namespace

void set_http_logger(std::shared_ptr<spdlog::logger> logger) {
    std::lock_guard lock(log_mutex);
    lowest_level.store(logger ? static_cast<int>(logger->level()) : static_cast<int>(spdlog::level::off));
    current_logger = std::move(logger);
}

bool set_http_log_file(const std::string& path) {
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, HTTP_LOG_FILE_SIZE,
                                                                           HTTP_LOG_FILE_COUNT);
        auto logger = std::make_shared<spdlog::logger>(HTTP_LOGGER_NAME, std::move(sink));
        logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::warn);
        set_http_logger(std::move(logger));
        return true;
    } catch (const std::exception& e) {
        LOG_WARNING("http log file({}) unavailable: {}", path, e.what());
        return false;
    }
}

std::shared_ptr<spdlog::logger> http_logger() {
    std::lock_guard lock(log_mutex);
    return current_logger;
}

bool http_log_adapter::enabled(spdlog::level::level_enum level) {
    return static_cast<int>(level) >= lowest_level.load(std::memory_order_relaxed) &&
           lowest_level.load(std::memory_order_relaxed) != spdlog::level::off;
}

}  // namespace corvane::service::network
