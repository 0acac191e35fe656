// The library's C entry points. Each one catches every exception, logs it and reports failure as
// null, false or no effect. One service lives per process: the live flag is taken by a successful
// create and given back by its destroy. A handle is only ever compared with the live one, never
// read unless it is that one; destroyed handles stay allocated (and so are never handed out
// again), which makes a stale or foreign handle a reported no-op instead of a use of freed memory.

#include "corvane_service_shared.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "apps/shared/log_bridge.hpp"
#include "core/build_info.hpp"
#include "core/log.hpp"
#include "service/service_bootstrapper.hpp"

struct corvane_service {
    corvane::service::service_bootstrapper* bootstrapper = nullptr;
};

namespace {

std::atomic<bool> g_service_alive{false};
std::atomic<corvane_service_handle> g_live_handle{nullptr};

// The cells of destroyed services, kept so that their addresses are never handed out again.
std::mutex g_retired_mutex;
std::vector<std::unique_ptr<corvane_service>> g_retired;

void report_not_live(const char* function, corvane_service_handle handle) noexcept {
    try {
        corvane::shared::log_to_host(
            corvane::core::log::severity::error,
            fmt::format("{}: handle({}) is not the live service: ignored", function, fmt::ptr(handle)));
    } catch (...) {
    }
}

// The live service's bootstrapper, or null: silently for a null handle, reported for any other
// handle that is not the live one.
corvane::service::service_bootstrapper* bootstrapper_of(corvane_service_handle handle, const char* function) {
    if (handle == nullptr) {
        return nullptr;
    }
    if (handle != g_live_handle.load()) {
        report_not_live(function, handle);
        return nullptr;
    }
    return handle->bootstrapper;
}

// Records of the entry points themselves; a failing sink or allocation only loses the record.
void trace_call(const char* function) noexcept {
    try {
        LOG_TRACE("{}", function);
    } catch (...) {
    }
}

void log_current_exception(const char* function) noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            LOG_ERROR("Exception in {}: {}", function, e.what());
        } catch (...) {
            LOG_ERROR("Unknown exception in {}", function);
        }
    } catch (...) {
        // The sink itself failed: nothing is left to report to.
    }
}

}  // namespace

extern "C" {

CORVANE_SERVICE_API void corvane_register_log_callback(corvane_log_callback callback) {
    corvane::shared::set_host_callback(callback);
}

CORVANE_SERVICE_API const char* corvane_service_get_version(void) {
    return corvane::core::build_info::version_string.c_str();
}

CORVANE_SERVICE_API corvane_service_handle corvane_service_create(void) {
    if (g_service_alive.exchange(true)) {
        // The bridge of the live service stays as it is: its threads are logging through it.
        try {
            LOG_ERROR("Corvane Service already exists in this process: only one service per process is supported");
        } catch (...) {
        }
        return nullptr;
    }
    try {
        corvane::shared::install_log_bridge();
        trace_call("corvane_service_create");
        auto* handle = new (std::nothrow) corvane_service;
        if (handle == nullptr) {
            g_service_alive = false;
            return nullptr;
        }
        try {
            handle->bootstrapper = new corvane::service::service_bootstrapper();
        } catch (...) {
            delete handle;
            throw;
        }
        g_live_handle = handle;
        return handle;
    } catch (...) {
        log_current_exception("corvane_service_create");
        g_service_alive = false;
        return nullptr;
    }
}

CORVANE_SERVICE_API void corvane_service_destroy(corvane_service_handle handle) {
    if (handle == nullptr) {
        return;
    }
    // Taken from the live slot first: a second destroy of the same handle finds it empty.
    corvane_service_handle live = handle;
    if (!g_live_handle.compare_exchange_strong(live, nullptr)) {
        report_not_live("corvane_service_destroy", handle);
        return;
    }
    trace_call("corvane_service_destroy");
    // The bootstrapper's destructor stops the service and lets no exception out.
    delete handle->bootstrapper;
    handle->bootstrapper = nullptr;
    try {
        std::lock_guard lock(g_retired_mutex);
        g_retired.emplace_back(handle);
    } catch (...) {
        // Out of memory: the cell is kept all the same, unowned.
    }
    corvane::shared::remove_log_bridge();
    g_service_alive = false;
}

CORVANE_SERVICE_API bool corvane_service_start(corvane_service_handle handle) {
    auto* bootstrapper = bootstrapper_of(handle, "corvane_service_start");
    if (bootstrapper == nullptr) {
        return false;
    }
    try {
        trace_call("corvane_service_start");
        return bootstrapper->start();
    } catch (...) {
        log_current_exception("corvane_service_start");
        return false;
    }
}

CORVANE_SERVICE_API void corvane_service_stop(corvane_service_handle handle) {
    auto* bootstrapper = bootstrapper_of(handle, "corvane_service_stop");
    if (bootstrapper == nullptr) {
        return;
    }
    try {
        trace_call("corvane_service_stop");
        bootstrapper->stop();
    } catch (...) {
        log_current_exception("corvane_service_stop");
    }
}

CORVANE_SERVICE_API void corvane_service_set_serial_networking(corvane_service_handle handle, bool enable) {
    auto* bootstrapper = bootstrapper_of(handle, "corvane_service_set_serial_networking");
    if (bootstrapper == nullptr) {
        return;
    }
    try {
        trace_call("corvane_service_set_serial_networking");
        bootstrapper->set_serial_networking(enable);
    } catch (...) {
        log_current_exception("corvane_service_set_serial_networking");
    }
}

}  // extern "C"
