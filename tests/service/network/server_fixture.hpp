/*
 * Wraps a websocket_server listening on every interface at port 0 with an http_service and, by
 * default, a websocket_service whose open, message and close callbacks append ws_event records
 * under one mutex. Tests set limits on server, call start(), then block in wait_for on a condition
 * variable until enough events of a kind arrived, and read copies of the events or of the opened
 * connections. The callbacks run on the server's threads and capture this, so the destructor stops
 * the server before the recorded members go away. An optional on_message hook gets each message
 * after it is recorded.
 */
#pragma once
// A server on every interface (as the service runs it), port 0, with recording WebSocket callbacks, for the server layer tests.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/network/http_service.hpp"
#include "service/network/websocket_server.hpp"
#include "service/network/websocket_service.hpp"

namespace corvane::service::network::testing {

using namespace std::chrono_literals;

struct ws_event {
    std::string kind;  // "open", "message", "close"
    std::uint32_t id = 0;
    std::string text;
    // Thread that ran the callback which recorded the event.
    std::thread::id thread;
};

class recording_server {
public:
    // With with_websocket false the ws callbacks are still assigned but ws is never handed to the
    // server, so no WebSocket events are recorded.
    explicit recording_server(bool with_websocket = true) {
        ws.on_open = [this](const websocket_connection_ptr& c) {
            {
                std::lock_guard lock(_mutex);
                // Stored before the open event is recorded, so once wait_for("open") returns, the
                // connection is already in connections().
                _connections.push_back(c);
            }
            record({"open", c->id(), {}, std::this_thread::get_id()});
        };
        ws.on_message = [this](const websocket_connection_ptr& c, const std::string& text) {
            record({"message", c->id(), text, std::this_thread::get_id()});
            // Runs after record() has released the lock, so the hook may call events() or
            // connections() without deadlocking.
            if (on_message) {
                on_message(c, text);
            }
        };
        ws.on_close = [this](const websocket_connection_ptr& c) { record({"close", c->id(), {}, std::this_thread::get_id()}); };
        server.set_host(websocket_server::ANY_HOST);
        // Port 0 leaves the choice of a free port to the system; tests reach it through port()
        // after start().
        server.set_port(0);
        server.set_http_service(&http);
        if (with_websocket) {
            server.set_websocket_service(&ws);
        }
    }

    // The callbacks record into members declared after the server: stop it first.
    ~recording_server() { server.stop(); }

    bool start() { return server.start(); }
    std::uint16_t port() const { return server.port(); }

    // Waits until `count` events of `kind` were recorded.
    bool wait_for(const std::string& kind, std::size_t count = 1, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(_mutex);
        // The predicate is rechecked on every wakeup, spurious ones included; false means the
        // timeout passed first. Counts are totals since construction, not events new since the
        // call.
        return _changed.wait_for(lock, timeout, [&] { return count_locked(kind) >= count; });
    }

    std::vector<ws_event> events() {
        std::lock_guard lock(_mutex);
        return _events;
    }
    std::vector<ws_event> events(const std::string& kind) {
        std::lock_guard lock(_mutex);
        std::vector<ws_event> out;
        for (const auto& e : _events) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }
    std::vector<websocket_connection_ptr> connections() {
        std::lock_guard lock(_mutex);
        return _connections;
    }

    std::function<void(const websocket_connection_ptr&, const std::string&)> on_message;
    http_service http;
    websocket_service ws;
    websocket_server server;

private:
    // Every waiter is woken and rechecks its own kind and count.
    void record(ws_event e) {
        std::lock_guard lock(_mutex);
        _events.push_back(std::move(e));
        _changed.notify_all();
    }
    // The caller must hold _mutex.
    std::size_t count_locked(const std::string& kind) const {
        std::size_t n = 0;
        for (const auto& e : _events) n += e.kind == kind ? 1 : 0;
        return n;
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<ws_event> _events;
    std::vector<websocket_connection_ptr> _connections;
};

}  // namespace corvane::service::network::testing
