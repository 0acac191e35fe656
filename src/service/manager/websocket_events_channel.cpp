/*
 * Keeps a list of connected clients and sends the JSON of every event the bus delivers to each of
 * them, while treating anything a client writes as misuse. A client message first passes that
 * client's token bucket. If it is let through, it is published as an invalid-io-channel event,
 * which comes back through the bus subscription to every client. start opens the server and only
 * then subscribes. stop undoes this in the reverse order: it unsubscribes, stops the server, and
 * then empties the client list and the echo budgets.
 */
#include "service/manager/websocket_events_channel.hpp"

#include <algorithm>

#include <utf8.h>

#include "core/log.hpp"
#include "service/events/event_types.hpp"
#include "service/network/http_service.hpp"

namespace corvane::service {

namespace {
constexpr const char* OUTPUT_ONLY_MESSAGE = "This websocket channel is output only";
}

websocket_events_channel::websocket_events_channel(std::uint32_t port, network::http_service& http_service,
                                                   std::string host)
    : _port(port) {
    LOG_INFO("Creating websocket event channel on port {}", port);
    _service.on_open = [this](const network::websocket_connection_ptr& channel) { add_channel(channel); };
    // The rate check comes before any text handling, so dropped messages cost only a bucket
    // update.
    _service.on_message = [this](const network::websocket_connection_ptr& channel, const std::string& text) {
        if (take_echo(channel)) {
            ws_onmessage(channel, text);
        }
    };
    _service.on_close = [this](const network::websocket_connection_ptr& channel) { remove_channel(channel); };
    _server.set_host(std::move(host));
    _server.set_port(static_cast<std::uint16_t>(port));
    _server.set_http_service(&http_service);
    _server.set_websocket_service(&_service);
    _server.set_max_websocket_message_size(MAX_CLIENT_MESSAGE_SIZE);
}

// The subscription's handler captures this, so it must be reset here, before the members it
// reaches are destroyed.
websocket_events_channel::~websocket_events_channel() { stop(); }

bool websocket_events_channel::start() {
    if (_server.is_running()) {
        // Leave the running server and its subscription alone.
        LOG_WARNING("Websocket events channel already started on port {}", _server.port());
        return false;
    }
    // A port beyond 16 bits cannot be bound: the same failure as a taken one.
    if (_port > UINT16_MAX || !_server.start()) {
        // Stopped even after a failed start, so nothing half-opened is left. With no subscription
        // taken, broadcast never runs.
        _server.stop();
        LOG_ERROR("Websocket events channel failed to start websocket server at {}", _port);
        return false;
    }
    // Subscribed only once the server is up, so no event is formed for a server that could not
    // start.
    _subscription = events::event_bus::instance().subscribe_all(
        [this](const events::base_event& event) { broadcast(event); });
    return true;
}

void websocket_events_channel::stop() {
    // Not under _mutex: unsubscribing waits for a broadcast in progress, which takes it.
    _subscription.reset();
    _server.stop();
    std::lock_guard lock(_mutex);
    _channels.clear();
    _echo_budgets.clear();
}

std::size_t websocket_events_channel::client_count() const {
    std::lock_guard lock(_mutex);
    return _channels.size();
}

void websocket_events_channel::add_channel(const network::websocket_connection_ptr& channel) {
    std::lock_guard lock(_mutex);
    _channels.push_back(channel);
}

void websocket_events_channel::remove_channel(const network::websocket_connection_ptr& channel) {
    std::lock_guard lock(_mutex);
    _channels.erase(std::remove(_channels.begin(), _channels.end(), channel), _channels.end());
    // The budget goes with the connection, so a later connection with the same id starts with a
    // full bucket.
    _echo_budgets.erase(channel->id());
}

bool websocket_events_channel::take_echo(const network::websocket_connection_ptr& channel) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(_mutex);
    // The first message of a connection creates its budget here: 4 tokens, refilled now.
    auto& budget = _echo_budgets[channel->id()];
    const std::chrono::duration<double> elapsed = now - budget.refilled;
    // Refill at 4 tokens a second, capped at 4. For example, 0.5 tokens 0.2 s later become 0.5 +
    // 0.8 = 1.3, so the message is echoed and 0.3 is left.
    budget.tokens = std::min<double>(ECHOES_PER_SECOND, budget.tokens + elapsed.count() * ECHOES_PER_SECOND);
    budget.refilled = now;
    if (budget.tokens >= 1.0) {
        budget.tokens -= 1.0;
        return true;
    }
    // The count is never reset while the client stays connected, so only the first drop of each
    // connection is logged.
    if (budget.dropped++ == 0) {
        LOG_WARNING("[client #{}] writes to the output-only events channel more than {} times a second: "
                    "dropping the excess",
                    channel->id(), ECHOES_PER_SECOND);
    }
    return false;
}

void websocket_events_channel::broadcast(const events::base_event& event) {
    std::lock_guard lock(_mutex);
    // Formed once, outside the loop; the lock keeps the list from changing during the sends.
    const std::string text = event.to_json();
    for (const auto& channel : _channels) {
        channel->send(text);
    }
}

void websocket_events_channel::ws_onmessage(const network::websocket_connection_ptr&, const std::string& text) {
    // Binary frames carry any bytes: echoed raw, invalid UTF-8 would make every client's text frame
    // invalid and drop them all. Valid text goes out unchanged.
    std::string received = utf8::is_valid(text.begin(), text.end()) ? text : utf8::replace_invalid(text);
    // Reaches the clients like any other event, through the bus subscription, and only while the
    // channel is started.
    events::event_bus::instance().publish(
        events::event<events::invalid_io_channel_event_data>(OUTPUT_ONLY_MESSAGE, {std::move(received)}));
}

}  // namespace corvane::service
