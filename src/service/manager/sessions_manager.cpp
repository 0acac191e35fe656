#include "service/manager/sessions_manager.hpp"

#include <set>

#include "core/log.hpp"

namespace corvane::service {

namespace {
std::mutex g_failing_ports_mutex;
std::set<std::uint32_t> g_failing_ports;
}  // namespace

sessions_manager::sessions_manager(std::uint32_t port, std::uint32_t schema_version,
                                   network::http_service& http_service, context& context,
                                   devices_manager& devices_manager)
    : _port(port),
      _schema_version(schema_version),
      _http_service(http_service),
      _context(context),
      _devices_manager(devices_manager) {
    LOG_INFO("creating websocket manager on port {}", _port);
    _tick_callback = main_loop::instance().add_tick_callback([this] { on_main_loop_tick(); });
}

sessions_manager::~sessions_manager() {
    // Waits for a tick that runs the callback now, so none runs on a destroyed manager.
    main_loop::instance().remove_tick_callback(_tick_callback);
    stop();
}

bool sessions_manager::start() {
    std::lock_guard lock(_mutex);
    if (_started.load()) {
        LOG_INFO("websocket manager already started: skipping...");
        return false;
    }
    LOG_INFO("websocket manager started");
    if (!start_server()) {
        _started.store(false);
        LOG_WARNING("websocket manager failed to start server");
        return false;
    }
    _started.store(true);
    return true;
}

void sessions_manager::stop() {
    std::lock_guard lock(_mutex);
    _started.store(false);
}

bool sessions_manager::start_server() {
    std::lock_guard lock(g_failing_ports_mutex);
    return g_failing_ports.count(_port) == 0;
}

void sessions_manager::update_devices() {
    std::lock_guard lock(_mutex);
    _update_devices_count.fetch_add(1);
}

void sessions_manager::on_main_loop_tick() {
    std::lock_guard lock(_mutex);
    _tick_count.fetch_add(1);
}

void sessions_manager::fail_server_start_on_port(std::uint32_t port, bool fail) {
    std::lock_guard lock(g_failing_ports_mutex);
    if (fail) {
        g_failing_ports.insert(port);
    } else {
        g_failing_ports.erase(port);
    }
}

}  // namespace corvane::service
