#include "service/network/http_log.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace corvane::service::network {

namespace {

// Above every severity: nothing is written.
constexpr int OFF = static_cast<int>(core::log::severity::fatal) + 1;

std::mutex writer_mutex;
std::shared_ptr<const http_log_writer> current_writer;
// Lowest level the current writer takes; OFF while there is none, so callers skip formatting.
std::atomic<int> lowest_level{OFF};

}  // namespace

void set_http_log_writer(http_log_writer writer, core::log::severity lowest) {
    std::lock_guard lock(writer_mutex);
    lowest_level.store(writer ? static_cast<int>(lowest) : OFF);
    current_writer = writer ? std::make_shared<const http_log_writer>(std::move(writer)) : nullptr;
}

bool http_log_enabled(core::log::severity level) {
    return static_cast<int>(level) >= lowest_level.load(std::memory_order_relaxed);
}

void http_log_adapter::write_text(core::log::severity level, std::string_view text) {
    std::shared_ptr<const http_log_writer> writer;
    {
        std::lock_guard lock(writer_mutex);
        writer = current_writer;
    }
    if (writer) {
        (*writer)(level, text);
    }
}

}  // namespace corvane::service::network
