#pragma once
// WebSocket front door of the session protocol for one schema version (0: "3.0", 1: "3.1").
// Owns one server on its port that also serves the shared HTTP routes. A client that connects gets
// a session (its id is the connection's) and a full snapshot; every text it sends is one command
// batch, applied and answered with exactly one snapshot; when it leaves, its session holds the
// arms it knew or drove for a 200 ms grace, then is destroyed at the next main-loop tick.
// Threads: connect, message and disconnect on the server's worker thread; on_main_loop_tick on the
// main-loop thread; update_devices on an engine-pool thread; get_sessions on any HTTP server thread.
// Each holds _mutex for its whole run (a reply is written and sent under it); lock order: manager,
// session, devices-manager kind, device. start/stop from the engine's controlling thread, never
// under _mutex. The main-loop tick callback is registered at construction and removed (waiting for
// a running tick) at destruction. Failures are logged; start reports them as false.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/main_loop.hpp"
#include "service/manager/session.hpp"
#include "service/manager/session_command_applier.hpp"
#include "service/network/websocket_server.hpp"
#include "service/network/websocket_service.hpp"

namespace corvane::service {

namespace network {
class http_service;
}
class context;
class devices_manager;

class sessions_manager {
public:
    using clock_function = std::chrono::steady_clock::time_point (*)();

    // A departed client's session expires at the first tick strictly later than this.
    static constexpr std::chrono::milliseconds SESSION_DESTROY_GRACE{200};

    struct destroyed_session {
        std::chrono::steady_clock::time_point disconnected_at;
        session_ptr session;
    };

    // schema_version: 0 for "3.0", 1 for "3.1". host and clock are for tests.
    sessions_manager(std::uint32_t port, std::uint32_t schema_version, network::http_service& http_service,
                     context& context, devices_manager& devices_manager,
                     std::string host = network::websocket_server::ANY_HOST,
                     clock_function clock = &std::chrono::steady_clock::now);
    ~sessions_manager();

    sessions_manager(const sessions_manager&) = delete;
    sessions_manager& operator=(const sessions_manager&) = delete;

    // Binds the port at once; false (logged) when already started or the port cannot be bound.
    bool start();
    // Tells every client the service is going away; once it returns no command batch is applied
    // any more. stop() then waits for the clients' answers and frees the port.
    void begin_stop() { _server.begin_stop(); }
    // New clients and requests are refused from here on; the sessions run on until stop().
    void stop_accepting() { _server.stop_accepting(); }
    void stop();
    bool is_started() const { return _started.load(); }

    // Lets every session add the devices that became ready since its last update.
    void update_devices();
    // Expiry and arm hold of departed sessions, once per main-loop tick.
    void on_main_loop_tick();

    std::map<std::uint32_t, session_ptr> get_sessions() const;
    std::size_t destroyed_session_count() const;

    std::uint32_t port() const { return _port; }
    // The bound port while started (the chosen one when the port is 0).
    std::uint16_t bound_port() const { return _server.port(); }
    std::uint32_t schema_version() const { return _schema_version; }
    std::uint64_t update_devices_count() const { return _update_devices_count.load(); }
    std::uint64_t tick_count() const { return _tick_count.load(); }

    void on_client_connect(const network::websocket_connection_ptr& channel);
    void on_message_received(const network::websocket_connection_ptr& channel, const std::string& text);
    void on_client_disconnect(const network::websocket_connection_ptr& channel);

    // Text of one batch -> converted commands; false (after the reader's logged error) when the
    // text cannot be read, and the batch is then left empty.
    static bool deserialize_commands(std::uint32_t schema_version, const std::string& text, session_commands& out);
    // Snapshot texts by schema version; an unknown version logs a warning and leaves out empty.
    static void serialize_full_snapshot(std::uint32_t schema_version, const devices_snapshot& snapshot,
                                        const session& session, std::string& out);
    static void serialize_streaming_snapshot(std::uint32_t schema_version, const devices_snapshot& snapshot,
                                             const session& session, std::string& out);

private:
    void hold_arms(const session& departed);

    const std::uint32_t _port;
    const std::uint32_t _schema_version;
    network::http_service& _http_service;
    context& _context;
    devices_manager& _devices_manager;
    const clock_function _clock;
    session_command_applier _command_applier;
    network::websocket_service _service;
    network::websocket_server _server;

    mutable std::mutex _mutex;  // guards the three containers below
    std::map<std::uint32_t, network::websocket_connection_ptr> _channels;
    std::map<std::uint32_t, session_ptr> _sessions;
    std::vector<destroyed_session> _destroyed_sessions;

    std::atomic<bool> _started{false};
    std::atomic<std::uint64_t> _update_devices_count{0};
    std::atomic<std::uint64_t> _tick_count{0};
    main_loop::callback_id _tick_callback = 0;
};

}  // namespace corvane::service
