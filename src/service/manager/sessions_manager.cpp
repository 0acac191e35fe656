/*
 * Owns the websocket server and one session per connected client, keyed by connection id. Opening
 * a connection creates a session and sends it a full snapshot. Each message is decoded, applied to
 * the sender's session or to another session addressed by id, and answered with a snapshot of the
 * sender. On close, the session moves to a timestamped destroyed list. The main-loop tick holds
 * that session's arms until the grace period passes, then drops it. _mutex guards the maps and is
 * taken by every callback and accessor shown.
 */
#include "service/manager/sessions_manager.hpp"

#include <cstdint>
#include <limits>

#include "core/log.hpp"
#include "service/context.hpp"
#include "service/manager/devices_manager.hpp"

namespace corvane::service {

sessions_manager::sessions_manager(std::uint32_t port, std::uint32_t schema_version,
                                   network::http_service& http_service, context& context,
                                   devices_manager& devices_manager, std::string host, clock_function clock)
    : _port(port),
      _schema_version(schema_version),
      _http_service(http_service),
      _context(context),
      _devices_manager(devices_manager),
      _clock(clock),
      _command_applier(context) {
    LOG_INFO("creating websocket manager on port {}", _port);
    // The server joins its worker in stop(), which the destructor calls before any member goes,
    // so the callbacks never see a destroyed manager.
    _service.on_open = [this](const network::websocket_connection_ptr& channel) { on_client_connect(channel); };
    _service.on_message = [this](const network::websocket_connection_ptr& channel, const std::string& text) {
        on_message_received(channel, text);
    };
    _service.on_close = [this](const network::websocket_connection_ptr& channel) { on_client_disconnect(channel); };
    _server.set_host(std::move(host));
    // The port is cut to 16 bits here, but start() rejects an out-of-range value before binding.
    _server.set_port(static_cast<std::uint16_t>(_port));
    _server.set_http_service(&_http_service);
    _server.set_websocket_service(&_service);
    // The handle is kept so the destructor can remove this callback.
    _tick_callback = main_loop::instance().add_tick_callback([this] { on_main_loop_tick(); });
}

sessions_manager::~sessions_manager() {
    // Waits for a tick that runs the callback now, so none runs on a destroyed manager.
    main_loop::instance().remove_tick_callback(_tick_callback);
    stop();
}

bool sessions_manager::start() {
    if (_started.load()) {
        LOG_INFO("websocket manager already started: skipping...");
        return false;
    }
    // A port beyond 16 bits cannot be bound: the same failure as a taken one.
    if (_port > std::numeric_limits<std::uint16_t>::max() || !_server.start()) {
        // The server is stopped on failure too, and _started stays false.
        stop();
        LOG_WARNING("websocket manager failed to start server");
        return false;
    }
    _started.store(true);
    LOG_INFO("websocket manager started");
    return true;
}

void sessions_manager::stop() {
    _server.stop();
    _started.store(false);
}

void sessions_manager::update_devices() {
    std::lock_guard lock(_mutex);
    // The counter rises once per call, whether or not any session exists.
    _update_devices_count.fetch_add(1);
    for (const auto& [id, s] : _sessions) {
        s->update_devices();
    }
}

std::map<std::uint32_t, session_ptr> sessions_manager::get_sessions() const {
    std::lock_guard lock(_mutex);
    // This returns a copy of the map; the sessions themselves are shared, not copied.
    return _sessions;
}

std::size_t sessions_manager::destroyed_session_count() const {
    std::lock_guard lock(_mutex);
    return _destroyed_sessions.size();
}

void sessions_manager::on_client_connect(const network::websocket_connection_ptr& channel) {
    std::lock_guard lock(_mutex);
    const std::uint32_t client_id = channel->id();
    _channels[client_id] = channel;
    // The session id equals the connection id, and a repeated id replaces the earlier entry.
    auto s = std::make_shared<session>(client_id, &_devices_manager);
    s->update_devices();
    _sessions[client_id] = s;
    // Mapped into the session's frame like every later reply.
    std::string text;
    serialize_full_snapshot(_schema_version, s->devices_state(), *s, text);
    s->set_state(session_state::running);
    channel->send(text);
    LOG_INFO("[client #{}] connected", client_id);
}

void sessions_manager::on_client_disconnect(const network::websocket_connection_ptr& channel) {
    std::lock_guard lock(_mutex);
    const std::uint32_t client_id = channel->id();
    if (const auto it = _sessions.find(client_id); it != _sessions.end()) {
        // The departed session stays alive through this list and is stamped with the injected
        // clock.
        _destroyed_sessions.push_back({_clock(), it->second});
        it->second->set_state(session_state::closing);
    }
    // Erasing is done unconditionally; a missing id changes nothing.
    _sessions.erase(client_id);
    _channels.erase(client_id);
    LOG_INFO("[client #{}] disconnected", client_id);
}

void sessions_manager::on_main_loop_tick() {
    std::lock_guard lock(_mutex);
    _tick_count.fetch_add(1);
    if (_destroyed_sessions.empty()) {
        return;
    }
    const auto now = _clock();
    for (auto it = _destroyed_sessions.begin(); it != _destroyed_sessions.end();) {
        // Removal needs strictly more than the grace period. With a disconnect at 10 and a grace
        // of 5, the session is still held at 15 and dropped at 16.
        if (now - it->disconnected_at > SESSION_DESTROY_GRACE) {
            LOG_TRACE("[session #{}] destroyed", it->session->id());
            it = _destroyed_sessions.erase(it);
            continue;
        }
        // The session is held again on every tick for the whole grace period.
        hold_arms(*it->session);
        ++it;
    }
}

void sessions_manager::hold_arms(const session& departed) {
    // Whatever the command gate says, and also for an arm the screensaver has.
    const auto hold = [this](const std::string& device_id) {
        std::shared_ptr<devices::vantor3> arm;
        if (_devices_manager.find_vantor3(device_id, arm)) {
            arm->hold();
        }
    };
    // Arms with a config record are held, then driven arms lacking one, so every arm the session
    // touched is covered.
    for (const auto& record : departed.configs().vantor_configs) {
        hold(record.device_id);
    }
    // Arms driven before they were ready have no record.
    for (const auto& device_id : departed.driven_arms()) {
        if (!departed.find_vantor_config(device_id)) {
            hold(device_id);
        }
    }
}

void sessions_manager::on_message_received(const network::websocket_connection_ptr& channel,
                                           const std::string& text) {
    const std::uint32_t client_id = channel->id();
    std::lock_guard lock(_mutex);
    FAIL_COND_MSG(!_sessions.contains(client_id), "No session created with this client ID.");
    const session_ptr sender = _sessions.at(client_id);

    session_commands commands;
    // A batch that cannot be read applies nothing; its sender still gets its reply.
    if (deserialize_commands(_schema_version, text, commands)) {
        session_ptr target = sender;
        // A session id of 0 or of the sender itself targets the sender.
        if (commands.session_id != 0 && commands.session_id != client_id) {
            FAIL_COND_MSG(!_sessions.contains(commands.session_id),
                          "[client #{}] attempted to send commands to non-existent session {}", client_id,
                          commands.session_id);
            target = _sessions.at(commands.session_id);
        }
        // Commands are applied while the manager's mutex is held, so callbacks and ticks cannot
        // run in between.
        _command_applier.apply_session_commands(target, commands);
    }

    std::string reply;
    // The reply always describes the sender, not the target. It is a full snapshot only when the
    // sender has a pending full-state request.
    if (sender->take_full_state_request()) {
        serialize_full_snapshot(_schema_version, sender->devices_state(), *sender, reply);
    } else {
        serialize_streaming_snapshot(_schema_version, sender->devices_state(), *sender, reply);
    }
    channel->send(reply);
}

}  // namespace corvane::service
