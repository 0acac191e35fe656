#include "service/engine.hpp"

#include <asio/post.hpp>

#include "core/log.hpp"
#include "core/module.hpp"
#include "platforms/linux/timer_resolution.hpp"
#include "service/main_loop.hpp"
#include "service/modules/Ovra/ovra_module.hpp"
#include "service/modules/vantor_ux/vantor_ux_module.hpp"

namespace corvane::service {

namespace {
std::atomic<engine*> g_engine{nullptr};
constexpr std::uint32_t TIMER_RESOLUTION_MS = 1;
}  // namespace

engine::engine(const config::engine_config& config, asio::io_context& io_context)
    : _io_context(io_context),
      _detection_manager(config.detection, _io_context),
      _devices_manager(config.devices, _io_context),
      _http_manager(_http_service, *this, _context, _devices_manager),
      _websocket_events_channel(config.networking.events_port, _http_service),
      _sessions_manager_v3_0(config.networking.port, 0, _http_service, _context, _devices_manager),
      _sessions_manager_v3_1(config.networking.port_3_1, 1, _http_service, _context, _devices_manager),
      _repeat(
          config.detection.period, _io_context, [this](void*) { tick(); }, nullptr),
      _context(config.other, config.extensions),
      _config(config) {
    // A device that stopped by itself leaves its port to be asked again: on Linux the next device
    // plugged in takes the same tty name at once.
    // devices_manager::update reports such ports before it reads the port maps, so clearing them in
    // this tick's maps keeps it from creating a device on the stale decision at once.
    _devices_manager.set_port_stopped_handler([this](const std::string& port) {
        _detection_manager.reset_port(port);
        if (auto it = _tick_vantor3_ports.find(port); it != _tick_vantor3_ports.end()) {
            it->second.available = false;
        }
        for (auto* ports : {&_tick_zelvo_grip_ports, &_tick_wireless_zelvo_grip_ports}) {
            if (auto it = ports->find(port); it != ports->end()) {
                it->second = false;
            }
        }
    });
    g_engine.store(this);
    // The events port serves HTTP routes that reach the sessions managers and the context: open it
    // only now that every member exists. A failure is logged by the channel and changes nothing here.
    _websocket_events_channel.start();
    // Vantor_UX first: every tick updates it before Ovra.
    core::modules::add_by_type<vantor_ux_module>();
    core::modules::add_by_type<ovra_module>();
}

engine::~engine() {
    // Close the events port first, while everything its routes reach still exists.
    _websocket_events_channel.stop();
    stop();
    engine* self = this;
    g_engine.compare_exchange_strong(self, nullptr);
}

engine* engine::get_instance() {
    return g_engine.load();
}

bool engine::start() {
    if (_started.load()) {
        LOG_WARNING("service already started: skipping...");
        return false;
    }
    platform::begin_timer_period(TIMER_RESOLUTION_MS);
    _started.store(true);
    main_loop::instance().start(_io_context);
    {
        std::lock_guard lock(_tick_state_mutex);
        _tick_enabled = true;
    }
    _repeat.start();
    const bool v3_0_started = _sessions_manager_v3_0.start();
    const bool v3_1_started = _sessions_manager_v3_1.start();
    if (v3_0_started && v3_1_started) {
        core::modules::create_all();
        LOG_INFO("service started");
        return true;
    }
    stop();
    LOG_WARNING("service failed to start");
    return false;
}

void engine::stop_accepting() {
    _websocket_events_channel.stop_accepting();
    _sessions_manager_v3_0.stop_accepting();
    _sessions_manager_v3_1.stop_accepting();
}

void engine::stop() {
    if (!_started.load()) {
        return;
    }
    platform::end_timer_period(TIMER_RESOLUTION_MS);
    main_loop::instance().stop();
    {
        std::lock_guard lock(_tick_state_mutex);
        _tick_enabled = false;
    }
    _repeat.stop();
    {
        // A job already posted ends (doing nothing) before the managers can go away.
        std::unique_lock lock(_tick_state_mutex);
        _tick_done.wait(lock, [this] { return !_tick_pending; });
    }
    _started.store(false);
    // No client command from here on; the clients' closing answers are awaited after the arms
    // are let go, so a client slow to answer keeps no force on an arm meanwhile.
    _sessions_manager_v3_0.begin_stop();
    _sessions_manager_v3_1.begin_stop();
    core::modules::destroy_all();
    // Nothing drives the arms any more: each is left holding, its hold written before its port
    // can close.
    _devices_manager.release_arms(false);
    _sessions_manager_v3_0.stop();
    _sessions_manager_v3_1.stop();
    LOG_INFO("service stopped");
}

void engine::serial_networking(bool enable) {
    std::lock_guard lock(_mutex);
    if (_context.is_serial_enabled() == enable) {
        LOG_INFO("---> serial networking status({}) require no change: skipping...", enable);
        return;
    }
    LOG_INFO("---> serial networking status changing to enable({}).", enable);
    _context.set_serial_enable(enable);
    _detection_manager.set_enabled(enable);
    _devices_manager.set_enabled(enable);
    LOG_INFO("---> serial networking changed to enable({})", enable);
}

// On the io_context thread, once per detection period: posts one job unless one is pending.
void engine::tick() {
    {
        std::lock_guard lock(_tick_state_mutex);
        if (!_tick_enabled || _tick_pending) {
            return;
        }
        _tick_pending = true;
    }
    asio::post(_thread_pool, [this] { run_tick_job(); });
}

void engine::run_tick_job() {
    bool enabled = false;
    {
        std::lock_guard lock(_tick_state_mutex);
        enabled = _tick_enabled;
    }
    if (enabled) {
        std::lock_guard lock(_mutex);
        if (_context.is_serial_enabled()) {
            _detection_manager.update();
            _tick_vantor3_ports = devices_manager::make_vantor3_ports(_detection_manager.vantor3_ports(),
                                                                      _detection_manager.vantor3x_ports());
            _tick_zelvo_grip_ports = _detection_manager.zelvo_grip_ports();
            _tick_wireless_zelvo_grip_ports = _detection_manager.wireless_zelvo_grip_ports();
            _devices_manager.update(_tick_vantor3_ports, _tick_zelvo_grip_ports, _tick_wireless_zelvo_grip_ports);
        }
        _sessions_manager_v3_0.update_devices();
        _sessions_manager_v3_1.update_devices();
    }
    std::lock_guard lock(_tick_state_mutex);
    _tick_pending = false;
    _tick_done.notify_all();
}

}  // namespace corvane::service
