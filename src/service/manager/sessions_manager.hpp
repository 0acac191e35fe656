#pragma once
// WebSocket session server of one schema version. Placeholder until sessions arrive: start marks it
// started (unless a test made its port fail), it holds no session. It registers its main-loop tick
// callback when constructed and removes it when destroyed, so no tick reaches a destroyed manager.
// start/stop run on the engine's controlling thread; update_devices on an engine-pool thread under
// the engine mutex; on_main_loop_tick on the main-loop thread. Failures are logged and returned.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "service/main_loop.hpp"

namespace corvane::service {

namespace network {
class http_service;
}
class context;
class devices_manager;

class sessions_manager {
public:
    // schema_version: 0 for "3.0", 1 for "3.1".
    sessions_manager(std::uint32_t port, std::uint32_t schema_version, network::http_service& http_service,
                     context& context, devices_manager& devices_manager);
    ~sessions_manager();

    sessions_manager(const sessions_manager&) = delete;
    sessions_manager& operator=(const sessions_manager&) = delete;

    bool start();
    void stop();
    bool is_started() const { return _started.load(); }

    // Lets every session add the devices that became ready since its last update.
    void update_devices();
    // Upkeep of departed sessions, once per main-loop tick.
    void on_main_loop_tick();

    std::uint32_t port() const { return _port; }
    std::uint32_t schema_version() const { return _schema_version; }
    std::uint64_t update_devices_count() const { return _update_devices_count.load(); }
    std::uint64_t tick_count() const { return _tick_count.load(); }

    // For tests: the server of every manager on this port fails to start until cleared.
    static void fail_server_start_on_port(std::uint32_t port, bool fail);

private:
    bool start_server();

    const std::uint32_t _port;
    const std::uint32_t _schema_version;
    network::http_service& _http_service;
    context& _context;
    devices_manager& _devices_manager;
    std::mutex _mutex;
    std::atomic<bool> _started{false};
    std::atomic<std::uint64_t> _update_devices_count{0};
    std::atomic<std::uint64_t> _tick_count{0};
    main_loop::callback_id _tick_callback = 0;
};

}  // namespace corvane::service
