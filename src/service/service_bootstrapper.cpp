#include "service/service_bootstrapper.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "core/config/engine_config.hpp"
#include "core/log.hpp"
#include "service/engine.hpp"
#include "service/main_loop.hpp"

namespace corvane::service {

struct service_bootstrapper::impl {
    using work_guard_type = asio::executor_work_guard<asio::io_context::executor_type>;

    // Stops the engine, then the io_context and the worker, whatever the engine's stop does.
    // Returns the first failure instead of throwing it.
    std::exception_ptr stop_engine_and_worker() {
        std::exception_ptr failure;
        try {
            engine->stop();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            work_guard.reset();
            io.stop();
            if (worker.joinable()) {
                worker.join();
            }
            io.restart();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
        return failure;
    }

    // Built in this order, destroyed in the opposite one.
    asio::io_context io;
    std::unique_ptr<work_guard_type> work_guard;
    std::unique_ptr<service::engine> engine;
    std::thread worker;
    std::mutex mutex;  // held for the whole of start, stop and set_serial_networking
};

service_bootstrapper::service_bootstrapper() : _impl(std::make_unique<impl>()) {
    const config::engine_config config;
    _impl->engine = std::make_unique<engine>(config, _impl->io);
    _impl->work_guard = std::make_unique<impl::work_guard_type>(asio::make_work_guard(_impl->io));
}

service_bootstrapper::~service_bootstrapper() {
    try {
        // The service ends here: its ports take no new client while it stops.
        _impl->engine->stop_accepting();
        stop();
    } catch (const std::exception& e) {
        LOG_ERROR("Exception during service_bootstrapper destruction: {}", e.what());
    } catch (...) {
        LOG_ERROR("Unknown exception during service_bootstrapper destruction.");
    }
    _impl.reset();
    // The loop thread is process-wide: with the only service gone it would idle on, and a tick
    // asked for later starts a new one.
    main_loop::instance().shutdown();
}

bool service_bootstrapper::start() {
    std::lock_guard lock(_impl->mutex);
    if (_impl->engine->is_started()) {
        LOG_WARNING("Corvane Service is already running...");
        return false;
    }
    if (!_impl->engine->start()) {
        LOG_ERROR("Corvane Service is unable to start");
        LOG_WARNING("Check that no other instances of the service is running");
        LOG_INFO("Corvane Service stopped gracefully");
        return false;
    }
    try {
        _impl->worker = std::thread([&io = _impl->io] {
            LOG_DEBUG("service worker running");
            io.run();
            LOG_DEBUG("service worker finished");
        });
    } catch (...) {
        // No thread: the engine must not stay started without its io_context running.
        _impl->engine->stop();
        throw;
    }
    LOG_INFO("Corvane Service started gracefully");
    return true;
}

void service_bootstrapper::stop() {
    std::lock_guard lock(_impl->mutex);
    if (!_impl->engine->is_started()) {
        return;
    }
    const auto failure = _impl->stop_engine_and_worker();
    try {
        if (!failure) {
            LOG_INFO("Corvane Service has stopped");
            return;
        }
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        LOG_ERROR("Exception during stop: {}", e.what());
    } catch (...) {
        LOG_ERROR("Unknown error during stop");
    }
}

void service_bootstrapper::set_serial_networking(bool enable) {
    std::lock_guard lock(_impl->mutex);
    _impl->engine->serial_networking(enable);
}

}  // namespace corvane::service
