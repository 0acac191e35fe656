#include "service/network/http_log.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <asio/error.hpp>

namespace corvane::service::network {

namespace {

// Above every severity: nothing is written.
constexpr int OFF = static_cast<int>(core::log::severity::fatal) + 1;

std::mutex writer_mutex;
std::shared_ptr<const http_log_writer> current_writer;
// Lowest level the current writer takes; OFF while there is none, so callers skip formatting.
std::atomic<int> lowest_level{OFF};

// Socket errors that end a connection in the ordinary way, by their text as the library writes it.
const std::array<std::string, 10>& ordinary_ending_texts() {
    static const std::array<std::string, 10> texts = [] {
        const asio::error_code codes[] = {
            asio::error::eof,           asio::error::connection_reset, asio::error::broken_pipe,
            asio::error::connection_aborted, asio::error::not_connected, asio::error::shut_down,
            asio::error::timed_out,
            // The service closed the socket itself: its own close, a time limit, its cap on a
            // WebSocket message.
            asio::error::operation_aborted, asio::error::bad_descriptor, asio::error::message_size,
        };
        std::array<std::string, 10> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = ": " + codes[i].message();
        }
        return out;
    }();
    return texts;
}

// The library ends such a record with the error text, or puts "; parsed bytes: N" after it.
bool names_ordinary_ending(std::string_view text) {
    for (const auto& ending : ordinary_ending_texts()) {
        for (auto at = text.find(ending); at != std::string_view::npos; at = text.find(ending, at + 1)) {
            const auto after = at + ending.size();
            if (after == text.size() || text[after] == ';') {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

core::log::severity error_level(std::string_view text) {
    if (names_ordinary_ending(text)) {
        return core::log::severity::info;
    }
    // Unparsable or over a limit: the client's fault, answered and logged as a refusal already.
    if (text.find("] parser error ") != std::string_view::npos) {
        return core::log::severity::warning;
    }
    return core::log::severity::error;
}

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
