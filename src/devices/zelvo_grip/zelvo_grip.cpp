/*
 * Drives one wired grip through its firmware client as a request chain. start subscribes the
 * object, starts the client and sends one state request; each completed exchange then sends the
 * next request while the device is started. State replies fill the state under _mutex and make the
 * device ready. stop, a client stop or a deadline clear started and ready and report the device
 * stopped.
 */
#include "devices/zelvo_grip/zelvo_grip.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace corvane::devices {

zelvo_grip::zelvo_grip(const std::string& port_name, asio::io_context& io_context)
    : _client(port_name, CLIENT_TIMEOUT_MS, io_context) {
    _state.device_id = INVALID_ID;
    _state.port_name = port_name;
}

zelvo_grip::~zelvo_grip() {
    // Our weak references have expired: the client's stop reaches nobody.
    _client.stop();
    // get_state takes _mutex itself, so it is not held here.
    const state last = get_state();
    LOG_INFO("ZelvoGrip device ({}) stopped on port({})", last.device_id, last.port_name);
}

bool zelvo_grip::start() {
    std::lock_guard lifecycle(_lifecycle_mutex);
    const std::string port_name = port();
    if (is_started()) {
        LOG_ERROR("Condition \"_state.started\" is true. Returning: false\n{}",
                  fmt::format("zelvo grip on port({}) is already started: skipping...", port_name));
        return false;
    }
    // Subscribed before the client runs, so no reply can slip past the device.
    protocol::subscribe_to_client(_client, shared_from_this());
    if (!_client.start()) {
        protocol::unsubscribe_from_client(_client, shared_from_this());
        LOG_INFO("zelvo grip failed to start on port({})", port_name);
        return false;
    }
    {
        std::lock_guard lock(_mutex);
        _state.started = true;
    }
    // Starts the chain; later requests come from on_message_received.
    _client.send_state_update();
    return true;
}

void zelvo_grip::stop() {
    std::lock_guard lifecycle(_lifecycle_mutex);
    if (!is_started()) {
        return;
    }
    {
        std::lock_guard lock(_mutex);
        // Cleared before the client stops, so an exchange that finishes meanwhile sends no further
        // request.
        _state.started = false;
        _state.ready = false;
    }
    // Still subscribed: the client's on_stopped reports the device stopped. No device lock here.
    _client.stop();
    protocol::unsubscribe_from_client(_client, shared_from_this());
    std::lock_guard lock(_mutex);
    _state.button_pressed = false;
    _state.error = 0;
    _state.hall_effect_sensor_level = 0;
    _state.orientation = core::quaternion(0.0F, 0.0F, 0.0F, 0.0F);
}

zelvo_grip::state zelvo_grip::get_state() const {
    std::lock_guard lock(_mutex);
    return _state;
}

std::string zelvo_grip::id() const {
    std::lock_guard lock(_mutex);
    return _state.device_id;
}

std::string zelvo_grip::port() const {
    std::lock_guard lock(_mutex);
    return _state.port_name;
}

bool zelvo_grip::is_ready() const {
    std::lock_guard lock(_mutex);
    return _state.ready;
}

bool zelvo_grip::is_started() const {
    std::lock_guard lock(_mutex);
    return _state.started;
}

void zelvo_grip::on_state_received(const protocol::zelvo_grip_state_payload& payload) {
    std::lock_guard lock(_mutex);
    if (!_state.ready) {
        // The id is taken only from the first state after construction or a stop.
        _state.device_id = std::to_string(payload.device_id);
    }
    _state.ready = true;
    _state.button_pressed = false;
    _state.error = payload.error;
    _state.hall_effect_sensor_level = payload.hall_effect_sensor_level;
    _state.orientation = core::quaternion(payload.w, payload.x, payload.y, payload.z);
    // The button byte is read only when count is above 1; otherwise the button counts as released.
    if (payload.count > 1) {
        _state.button_pressed = payload.data[0] != 0;
    }
}

void zelvo_grip::report_stopped() {
    std::string id;
    std::string port_name;
    {
        // The client stopped, whoever stopped it: the handle is neither started nor ready any more.
        std::lock_guard lock(_mutex);
        _state.started = false;
        _state.ready = false;
        id = _state.device_id;
        port_name = _state.port_name;
    }
    // Reported outside _mutex, so a listener may call back into this object.
    notify_device_stopped(device_type::zelvo_grip, id, port_name);
}

void zelvo_grip::on_stopped() { report_stopped(); }

void zelvo_grip::on_deadline() { report_stopped(); }

void zelvo_grip::on_message_received() {
    std::string id;
    bool ready = false;
    {
        std::lock_guard lock(_mutex);
        ready = _state.ready;
        id = _state.device_id;
    }
    if (ready) {
        notify_device_updated(device_type::zelvo_grip, id);
    }
    // Every completed exchange asks for the next state, whatever it answered (0xDA, 0xD0, 0xEA).
    if (is_started()) {
        _client.send_state_update();
    }
}

}  // namespace corvane::devices
