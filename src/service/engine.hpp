#pragma once
// The running service: owns the managers, servers, timers, channels, context and a copy of the
// configuration, and starts and stops them as one. Built, started, stopped and destroyed by one
// controlling thread; serial_networking and the accessors may be called from any thread. The
// engine tick runs once per detection period on the engine's 2-thread pool under the engine mutex;
// at most one tick job is pending at a time, and stop waits for it, so no job outlives stop.
// Failures are logged; start reports them as false.

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/config/engine_config.hpp"
#include "protocol/repeat.hpp"
#include "service/context.hpp"
#include "service/manager/detection_manager.hpp"
#include "service/manager/devices_manager.hpp"
#include "service/manager/http_manager.hpp"
#include "service/manager/sessions_manager.hpp"
#include "service/manager/tracy_events_channel.hpp"
#include "service/manager/websocket_events_channel.hpp"
#include "service/network/http_service.hpp"

namespace corvane::service {

class engine {
public:
    engine(const config::engine_config& config, asio::io_context& io_context);
    ~engine();

    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    bool start();
    void stop();
    bool is_started() const { return _started.load(); }
    // The first step of an ending: from here on no port takes a new client or serves a new request
    // (refused, or 503 on a connection already open); clients already connected are served on,
    // the session ports' until stop(), the events port's until the engine is destroyed. Only for
    // an engine that is stopped and destroyed next.
    void stop_accepting();

    // Switches detection and devices on or off; any thread, started or not.
    void serial_networking(bool enable);

    const config::engine_config& get_config() const { return _config; }
    detection_manager& get_detection_manager() { return _detection_manager; }
    context& get_context() { return _context; }
    devices_manager& get_devices_manager() { return _devices_manager; }
    sessions_manager& get_sessions_manager_v3_0() { return _sessions_manager_v3_0; }
    sessions_manager& get_sessions_manager_v3_1() { return _sessions_manager_v3_1; }

    // The most recently constructed engine that still exists, or null.
    static engine* get_instance();

private:
    void tick();
    void run_tick_job();

    // Members are built in this order and destroyed in the opposite one.
    std::atomic<bool> _started{false};
    network::http_service _http_service;  // route table shared by the HTTP routes and the three servers
    asio::io_context& _io_context;
    asio::thread_pool _thread_pool{2};
    // Tick job state: declared before the members a job touches, so it outlives them.
    std::mutex _tick_state_mutex;
    std::condition_variable _tick_done;
    bool _tick_enabled = false;  // guarded by _tick_state_mutex
    bool _tick_pending = false;  // guarded by _tick_state_mutex
    detection_manager _detection_manager;
    devices_manager _devices_manager;
    http_manager _http_manager;
    websocket_events_channel _websocket_events_channel;
    tracy_events_channel _tracy_events_channel;
    sessions_manager _sessions_manager_v3_0;
    sessions_manager _sessions_manager_v3_1;
    protocol::repeat _repeat;
    context _context;
    config::engine_config _config;
    std::mutex _mutex;  // the engine mutex: tick job body and serial_networking
    // The port maps handed to the devices manager by the running tick; guarded by _mutex.
    vantor3_port_map _tick_vantor3_ports;
    port_availability _tick_zelvo_grip_ports;
    port_availability _tick_wireless_zelvo_grip_ports;
};

}  // namespace corvane::service
