/*
 * Keeps the host's log callback in an atomic slot. While the bridge is installed, every facade
 * record is routed to the callback as an int severity and the message text; file, function, line
 * and context are dropped. log_to_host calls the callback directly only while the bridge is not
 * installed, so no record takes both paths.
 */
#include "apps/shared/log_bridge.hpp"

#include <atomic>

#include "core/log.hpp"

namespace corvane::shared {

namespace {

std::atomic<corvane_log_callback> g_host_callback{nullptr};
std::atomic<bool> g_bridge_installed{false};

void log_bridge(core::log::severity level, const std::string& /*file*/, const std::string& /*function*/,
                std::size_t /*line*/, const std::string& message, void* /*context*/) {
    const auto callback = g_host_callback.load(std::memory_order_acquire);
    if (callback == nullptr) {
        return;
    }
    callback(static_cast<int>(level), message.c_str());
}

}  // namespace

void set_host_callback(corvane_log_callback callback) { g_host_callback.store(callback, std::memory_order_release); }

void install_log_bridge() {
    core::log::set_log_callback(&log_bridge, nullptr);
    g_bridge_installed = true;
}

void remove_log_bridge() {
    g_bridge_installed = false;
    core::log::set_log_callback({}, nullptr);
}

void log_to_host(core::log::severity level, const std::string& message) {
    const auto callback = g_host_callback.load(std::memory_order_acquire);
    // With the bridge installed the facade already forwards to the callback, so a direct call as
    // well would deliver the record twice.
    if (!g_bridge_installed && callback != nullptr) {
        callback(static_cast<int>(level), message.c_str());
        return;
    }
    CORVANE_LOG(level, "{}", message);
}

}  // namespace corvane::shared
