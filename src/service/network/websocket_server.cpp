/*
 * Runs one HTTP and WebSocket server on its own io_context and single worker thread. start binds
 * the listener and launches the worker; every request then reaches on_request, which answers 503
 * while stopping, upgrades it when a WebSocket service is set and the headers ask for it, or hands
 * it to the HTTP dispatcher. Upgraded connections live in a locked map by id; their frames pass
 * through on_frame to the service's on_message, and close_connection ends them and calls on_close.
 * Closes the service starts are closing handshakes, held in a deadline queue served by the linger
 * timer, while a periodic sweep closes connections stuck mid-message. begin_stop and stop run in
 * order: refuse new clients, send each WebSocket client a going-away close, wait for those
 * handshakes, then stop the worker and destroy transports, server and io_context.
 */
#include "service/network/detail/restinio.hpp"

#include "service/network/websocket_server.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "service/network/detail/http_dispatch.hpp"
#include "service/network/detail/websocket_link.hpp"
#include "service/network/http_service.hpp"
#include "service/network/websocket_service.hpp"

namespace corvane::service::network {

namespace rws = restinio::websocket::basic;

namespace {

// Fixed limits on the request line and headers, passed to RESTinio in start; the body limit is the
// per-server max_message_size instead.
constexpr std::size_t MAX_URL_SIZE = 8 * 1024;
constexpr std::size_t MAX_FIELD_NAME_SIZE = 1024;
constexpr std::size_t MAX_FIELD_VALUE_SIZE = 8 * 1024;
constexpr std::size_t MAX_FIELD_COUNT = 100;
// Appended to the client's Sec-WebSocket-Key before hashing in accept_key, as the WebSocket
// handshake prescribes.
constexpr const char* WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The only protocol version accepted; any other value, or none, is answered with 426 naming this
// one.
constexpr std::string_view WEBSOCKET_VERSION = "13";
constexpr const char* TEXT_PLAIN = "text/plain";
// Bounds for a timer period taken as a quarter of a timeout; the message sweep and RESTinio's
// timer manager both clamp into this range.
constexpr std::chrono::milliseconds MIN_SWEEP_PERIOD{20};
constexpr std::chrono::milliseconds MAX_SWEEP_PERIOD{1000};
static_assert(websocket_server::MAX_PIPELINED_REQUESTS == detail::PIPELINE_DEPTH);
// Replies RESTinio keeps room for per connection: the requests of one read, and as many left in
// its buffer behind a refused upgrade request (after which it reads on at once).
constexpr std::size_t PIPELINED_REPLY_ROOM = 2 * websocket_server::MAX_PIPELINED_REQUESTS;

using frame_handler = std::function<void(detail::ws_handle, detail::ws_message_handle)>;
using http_server = restinio::http_server_t<detail::server_traits>;

// Lowercases a copy of the field's value and looks for the token anywhere in it, so the token must
// be given in lower case; e.g. "Upgrade: WebSocket" matches "websocket". A missing field gives
// false.
bool header_has_token(const restinio::http_request_header_t& header, restinio::http_field_t field,
                      std::string_view token) {
    const auto value = header.opt_value_of(field);
    if (!value) {
        return false;
    }
    std::string lower(*value);
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.find(token) != std::string::npos;
}

// All three are needed: a GET, a Connection header RESTinio reads as upgrade, and an Upgrade
// header naming websocket; anything else is handled as an ordinary HTTP request.
bool is_websocket_upgrade(const restinio::request_t& request) {
    const auto& header = request.header();
    return header.method() == restinio::http_method_get() &&
           header.connection() == restinio::http_connection_header_t::upgrade &&
           header_has_token(header, restinio::http_field::upgrade, "websocket");
}

// The Sec-WebSocket-Accept value: base64 of the SHA-1 digest of the client key followed by the
// GUID, which the client checks against the key it sent.
std::string accept_key(std::string_view client_key) {
    const std::string joined = std::string(client_key) + WEBSOCKET_GUID;
    const auto digest = restinio::utils::sha1::make_digest(joined);
    return restinio::utils::base64::encode(restinio::utils::sha1::to_string(digest));
}

}  // namespace

struct websocket_server::impl {
    // Set before start.
    std::string host = ANY_HOST;
    // 0 lets the system pick a free port; while running, port() reports the one actually bound
    // from bound_port.
    std::uint16_t configured_port = 0;
    // When null, start leaves CORS off.
    const http_service* http = nullptr;
    // When null, no request is upgraded: every request goes to the HTTP dispatcher.
    const websocket_service* websocket = nullptr;
    std::size_t max_message_size = DEFAULT_MAX_MESSAGE_SIZE;
    // 0 makes the WebSocket cap fall back to max_message_size; e.g. 0 with a 65536-byte body limit
    // caps each message at 65536 bytes.
    std::size_t max_websocket_message_size = 0;
    // Copied into each link at upgrade, so a change reaches only connections upgraded afterwards.
    std::size_t max_send_queue_size = DEFAULT_MAX_SEND_QUEUE_SIZE;
    std::size_t max_connections = DEFAULT_MAX_CONNECTIONS;
    // Time RESTinio allows for the next HTTP message on a connection; a quarter of it, clamped, is
    // also the timer manager's period.
    std::chrono::milliseconds http_request_timeout = DEFAULT_HTTP_REQUEST_TIMEOUT;
    // How long a WebSocket message may stay incomplete before sweep closes its connection.
    std::chrono::milliseconds message_timeout = DEFAULT_MESSAGE_TIMEOUT;

    // Owned by the controlling thread between start and stop.
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<http_server> server;
    // Keeps io->run() from returning while idle; released in stop just before io->stop().
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::unique_ptr<detail::http_dispatch> dispatch;
    std::unique_ptr<asio::steady_timer> sweep_timer;  // worker thread only
    // Count of released connections at the last sweep; a change triggers malloc_trim.
    std::uint64_t released_seen = 0;                  // worker thread only
    // Read from the http service at start, so allow_cors after start does not reach this server.
    bool cors = false;
    std::thread worker;
    std::atomic<bool> running{false};
    // The port the listener actually bound, written by the post-bind hook inside open_sync.
    std::atomic<std::uint16_t> bound_port{0};

    mutable std::mutex connections_mutex;
    // Upgraded connections by id: an entry is added only once its link is open and removed by
    // close_connection.
    std::map<std::uint32_t, websocket_connection_ptr> connections;

    // Worker thread only: closing handshakes by deadline (oldest first; finished ones stay until
    // their deadline), how many have not finished, and the stop waiting for them.
    struct closing {
        std::chrono::steady_clock::time_point deadline;
        // Kept alive until the deadline, when finish is called on its closing state.
        std::shared_ptr<detail::websocket_input> input;
    };
    std::deque<closing> closings;
    // Raised by start_closing, lowered by closing_finished; stop waits for it to reach 0.
    std::size_t closings_open = 0;
    std::unique_ptr<asio::steady_timer> linger_timer;
    bool refusing = false;  // the listener is closed: requests get 503 and the connection closes
    // Points at all_closed while a stop waits for open closings; the last closing_finished fulfils
    // it and clears the pointer.
    std::promise<void>* stop_waiting = nullptr;
    // Set by begin_stop on the controlling thread, kept until stop has seen it.
    std::optional<std::promise<void>> all_closed;

    // How a connection ends: the peer closed (RESTinio answers its close frame) or its transport
    // failed; the service closes it with a code (closing handshake); or the transport is dropped.
    enum class ending { by_peer, handshake, drop };

    restinio::request_handling_status_t on_request(const restinio::request_handle_t& request);
    restinio::request_handling_status_t upgrade(const restinio::request_handle_t& request);
    void on_frame(const websocket_connection_ptr& connection, const restinio::websocket::basic::message_t& frame);
    void deliver(const websocket_connection_ptr& connection, std::string text);
    void close_connection(const websocket_connection_ptr& connection, ending how,
                          rws::status_code_t code = rws::status_code_t::normal_closure);
    void start_closing(detail::websocket_link& link, const detail::ws_transport& transport, rws::status_code_t code);
    void closing_finished();
    void arm_linger_timer();
    void expire_closings();
    void close_all();
    void refuse_new();
    void run_worker();
    void schedule_sweep();
    void sweep();
};

// Checked in this order: a stopping server answers 503 to everything, upgrade requests included;
// only then is an upgrade tried, and the rest goes to the route dispatcher.
restinio::request_handling_status_t websocket_server::impl::on_request(const restinio::request_handle_t& request) {
    if (refusing) {
        return detail::send_final_reply(request, 503, cors);
    }
    if (websocket && is_websocket_upgrade(*request)) {
        return upgrade(request);
    }
    return dispatch->handle(request);
}

restinio::request_handling_status_t websocket_server::impl::upgrade(const restinio::request_handle_t& request) {
    const auto version = request->header().opt_value_of(restinio::http_field::sec_websocket_version);
    // A missing version is refused like a wrong one: 426 with the accepted version and the Upgrade
    // header, so the client can retry with 13.
    if (!version || *version != WEBSOCKET_VERSION) {
        return detail::send_reply(request, 426, TEXT_PLAIN, detail::reason_phrase(426), cors,
                                  {{restinio::http_field::sec_websocket_version, WEBSOCKET_VERSION.data()},
                                   {restinio::http_field::upgrade, "websocket"}});
    }
    const auto key = request->header().opt_value_of(restinio::http_field::sec_websocket_key);
    // Without a key no accept value can be computed, so the request gets 400.
    if (!key || key->empty()) {
        return detail::send_reply(request, 400, TEXT_PLAIN, detail::reason_phrase(400), cors);
    }

    auto link = std::make_shared<detail::websocket_link>();
    link->id = next_connection_id();
    link->remote_address = fmt::format("{}", restinio::fmtlib_tools::streamed(request->remote_endpoint()));
    auto connection = std::make_shared<websocket_connection>(link);
    // Callbacks kept in the link and the transport hold only this weak pointer: the connection
    // owns the link, so a strong capture would form a cycle keeping both alive after close.
    std::weak_ptr<websocket_connection> weak = connection;
    link->max_send_queue_size = max_send_queue_size;
    // Called by a send on any thread while the link is open, so before stop() closes it and with
    // the io_context still alive; the close itself runs on the worker.
    link->request_close = [this, weak, &io_context = *io] {
        asio::post(io_context, [this, weak] {
            if (auto alive = weak.lock()) {
                close_connection(alive, ending::handshake, rws::status_code_t::policy_violation);
            }
        });
    };
    // A bare `this` is safe: frames arrive on the worker only, and stop() joins the worker and
    // destroys every transport (with this handler) before the server can go away.
    frame_handler handler = [this, weak](detail::ws_handle, detail::ws_message_handle frame) {
        if (auto alive = weak.lock()) {
            on_frame(alive, *frame);
        }
    };

    using connection_t = restinio::impl::connection_t<detail::server_traits>;
    using ws_connection_t = rws::impl::ws_connection_t<detail::server_traits, frame_handler>;
    try {
        // Moves the connection out of the request, leaving it empty there; a null result means
        // another taker already had it.
        auto base = std::move(restinio::impl::access_req_connection(*request));
        FAIL_COND_V_MSG(!base, restinio::request_rejected(), "[client #{}] connection already taken", link->id);
        // A connection of another type throws std::bad_cast, which the catch below logs as a
        // failed upgrade.
        auto& http_connection = dynamic_cast<connection_t&>(*base);
        // Moves the socket, settings and lifetime monitor out of the HTTP connection; from here
        // the WebSocket transport owns them.
        auto internals = http_connection.move_upgrade_internals();
        const std::size_t cap = max_websocket_message_size != 0 ? max_websocket_message_size : max_message_size;
        link->input = std::make_shared<detail::websocket_input>(cap);
        // Runs inside a read of this connection, on the worker.
        link->input->on_oversize = [this, weak] {
            if (auto alive = weak.lock()) {
                close_connection(alive, ending::handshake, rws::status_code_t::too_big_message);
            }
        };
        internals.m_socket.enable_websocket_input(link->input);
        auto transport = std::make_shared<ws_connection_t>(
            http_connection.connection_id(), std::move(internals.m_settings), std::move(internals.m_socket),
            std::move(internals.m_lifetime_monitor), std::move(handler));

        // The 101 Switching Protocols reply: the accept key, Upgrade: websocket and Connection:
        // upgrade, with no Content-Length.
        restinio::http_header_fields_t fields;
        fields.set_field(restinio::http_field::sec_websocket_accept, accept_key(*key));
        fields.set_field(restinio::http_field::upgrade, "websocket");
        restinio::http_response_header_t header{restinio::status_switching_protocols()};
        header.swap_fields(fields);
        header.connection(restinio::http_connection_header_t::upgrade);
        restinio::writable_items_container_t items;
        items.emplace_back(restinio::impl::create_header_string(
            header, restinio::impl::content_length_field_presence_t::skip_content_length));
        // Queued before on_open runs, so frames the service sends from on_open follow the 101
        // reply on the transport.
        transport->write_data(restinio::write_group_t{std::move(items)}, false);

        auto handle = std::make_shared<rws::ws_t>(transport, request->remote_endpoint());
        {
            // open becomes true only here, under the link's mutex, so is_connected stays false
            // until handle and transport are both set.
            std::lock_guard lock(link->mutex);
            link->handle = handle;
            link->transport = transport;
            link->open = true;
        }
        {
            // Listed only once the link is open, so sweep and close_all see only complete
            // connections.
            std::lock_guard lock(connections_mutex);
            connections.emplace(link->id, connection);
        }
        http_log_adapter{}.info([&] { return fmt::format("[client #{}] websocket opened from {}", link->id, link->remote_address); });
        // on_open runs before activate starts reading, so on_message cannot come before it for
        // this connection.
        if (websocket->on_open) {
            websocket->on_open(connection);
        }
        activate(*handle);
    } catch (const std::exception& e) {
        LOG_ERROR("[client #{}] websocket upgrade failed: {}", link->id, e.what());
        // The failed connection is dropped with no closing handshake; the request below is still
        // reported accepted.
        close_connection(connection, ending::drop);
    }
    return restinio::request_accepted();
}

// Runs on the worker for each frame RESTinio reads: the close is deferred, pings are answered,
// data frames and continuations are joined into whole messages, other opcodes are ignored.
void websocket_server::impl::on_frame(const websocket_connection_ptr& connection,
                                      const restinio::websocket::basic::message_t& frame) {
    auto& link = connection->link();
    switch (frame.opcode()) {
    case rws::opcode_t::connection_close_frame:
        // Deferred: RESTinio may report a close from inside a send made by the service.
        asio::post(*io, [this, connection] { close_connection(connection, ending::by_peer); });
        return;
    case rws::opcode_t::ping_frame:
        // The pong carries the ping's payload back unchanged.
        link.send_frame(rws::opcode_t::pong_frame, frame.payload());
        return;
    case rws::opcode_t::text_frame:
    case rws::opcode_t::binary_frame:
        // A message in one frame goes straight out; binary frames reach on_message the same way as
        // text.
        if (frame.final_flag() == rws::final_frame) {
            deliver(connection, frame.payload());
        } else {
            // Starts a fragmented message, replacing any unfinished one.
            link.fragments = frame.payload();
            link.in_fragmented_message = true;
        }
        return;
    case rws::opcode_t::continuation_frame:
        // A continuation with no message started is dropped.
        if (!link.in_fragmented_message) {
            return;
        }
        link.fragments += frame.payload();
        if (frame.final_flag() == rws::final_frame) {
            link.in_fragmented_message = false;
            deliver(connection, std::move(link.fragments));
            // The buffer was moved out; clear leaves it empty for the next message.
            link.fragments.clear();
        }
        return;
    default:
        return;
    }
}

// Skips connections closed since the frame was read and services without on_message, and keeps a
// throwing handler from escaping into the io_context.
void websocket_server::impl::deliver(const websocket_connection_ptr& connection, std::string text) {
    if (!connection->is_connected() || !websocket->on_message) {
        return;
    }
    try {
        websocket->on_message(connection, text);
    } catch (const std::exception& e) {
        LOG_ERROR("[client #{}] message handler failed: {}", connection->id(), e.what());
    }
}

// Only a call whose detach succeeds goes on: the connection leaves the map, its transport is
// handled as how says, and on_close runs.
void websocket_server::impl::close_connection(const websocket_connection_ptr& connection, ending how,
                                              rws::status_code_t code) {
    // These take over the link's references and live to the end of this call, so the handle is
    // released only after start_closing has queued the service's close frame.
    detail::ws_handle handle;
    detail::ws_transport transport;
    if (!connection->link().detach(handle, transport)) {
        return;
    }
    {
        std::lock_guard lock(connections_mutex);
        connections.erase(connection->id());
    }
    // by_peer, or a link with no transport, takes neither branch: nothing is sent and nothing is
    // killed here.
    if (transport && how == ending::handshake) {
        // Before the handle goes: RESTinio then sends no close frame of its own.
        start_closing(connection->link(), transport, code);
    } else if (transport && how == ending::drop) {
        // The transport is killed at once, with no close frame.
        transport->kill();
    }
    http_log_adapter{}.info([&] {
        return how == ending::handshake
                   ? fmt::format("[client #{}] websocket closed ({})", connection->id(), static_cast<std::uint16_t>(code))
                   : fmt::format("[client #{}] websocket closed", connection->id());
    });
    // Called outside connections_mutex; a throwing on_close is logged so the worker keeps running.
    if (websocket && websocket->on_close) {
        try {
            websocket->on_close(connection);
        } catch (const std::exception& e) {
            LOG_ERROR("[client #{}] close handler failed: {}", connection->id(), e.what());
        }
    }
}

// Sends the service's close frame and tracks the handshake: the closing state gets a kill callback
// and closing_finished, and the deque gets a deadline LINGER from now.
void websocket_server::impl::start_closing(detail::websocket_link& link, const detail::ws_transport& transport,
                                           rws::status_code_t code) {
    auto input = link.input;
    // Weak, so a kill that runs after the transport is gone does nothing.
    std::weak_ptr<rws::impl::ws_connection_base_t> weak_transport = transport;
    ++closings_open;
    // Both run on the worker, or while stop() drops the io_context's handlers after the worker ended.
    input->closing.start(
        [weak_transport] {
            if (auto alive = weak_transport.lock()) {
                alive->kill();
            }
        },
        [this] { closing_finished(); });
    closings.push_back({std::chrono::steady_clock::now() + detail::LINGER, input});
    // Every deadline is now plus the same LINGER, so the deque stays in deadline order; the timer
    // is armed only when the queue was empty, since otherwise it already waits for an earlier
    // deadline.
    if (closings.size() == 1) {
        arm_linger_timer();
    }

    // The close payload carries the status code in its two-byte form.
    const std::string payload = rws::status_code_to_bin(code);
    restinio::writable_items_container_t items;
    items.reserve(2);
    items.emplace_back(rws::impl::write_message_details(rws::final_frame, rws::opcode_t::connection_close_frame,
                                                        payload.size()));
    items.emplace_back(payload);
    restinio::write_group_t group{std::move(items)};
    // The write's outcome, success or failure, is reported to the closing state.
    group.after_write_notificator([input](const asio::error_code& ec) { input->closing.frame_written(!ec); });
    transport->write_data(std::move(group), true);
}

void websocket_server::impl::closing_finished() {
    // Once the last open closing ends during a stop, the promise is fulfilled and the pointer
    // cleared, so it is set only once.
    if (--closings_open == 0 && stop_waiting != nullptr) {
        stop_waiting->set_value();
        stop_waiting = nullptr;
    }
}

void websocket_server::impl::arm_linger_timer() {
    linger_timer->expires_at(closings.front().deadline);
    // A bare `this` is safe: stop() joins the worker and destroys the timer before the impl goes.
    linger_timer->async_wait([this](const std::error_code& ec) {
        if (!ec) {
            expire_closings();
        }
    });
}

// Finishes every closing whose deadline has passed and rearms for the next; e.g. deadlines 100 and
// 300 ms after start with now at 150 ms finish the first and wait for the second.
void websocket_server::impl::expire_closings() {
    const auto now = std::chrono::steady_clock::now();
    while (!closings.empty() && closings.front().deadline <= now) {
        const auto input = std::move(closings.front().input);
        closings.pop_front();
        input->closing.finish();
    }
    if (!closings.empty()) {
        arm_linger_timer();
    }
}

void websocket_server::impl::close_all() {
    // Works on a copy: close_connection takes connections_mutex itself and erases entries.
    std::map<std::uint32_t, websocket_connection_ptr> open;
    {
        std::lock_guard lock(connections_mutex);
        open = connections;
    }
    for (auto& [id, connection] : open) {
        // Each client gets a closing handshake with going_away.
        close_connection(connection, ending::handshake, rws::status_code_t::going_away);
    }
}

void websocket_server::impl::refuse_new() {
    // Runs once; refusing is set even when close_sync throws, so later requests on kept-alive
    // connections still get 503.
    if (refusing) {
        return;
    }
    try {
        server->close_sync();
    } catch (const std::exception& e) {
        LOG_ERROR("http server on port {} failed to close: {}", bound_port.load(), e.what());
    }
    refusing = true;
}

void websocket_server::impl::schedule_sweep() {
    // A quarter of message_timeout, clamped: e.g. 10 s gives 2.5 s, cut to 1 s; 40 ms gives 10 ms,
    // raised to 20 ms.
    const auto period = std::clamp<std::chrono::milliseconds>(message_timeout / 4, MIN_SWEEP_PERIOD, MAX_SWEEP_PERIOD);
    sweep_timer->expires_after(period);
    // A bare `this` is safe: stop() cancels the timer on the worker and joins it before the impl goes.
    sweep_timer->async_wait([this](const std::error_code& ec) {
        // A cancelled wait, as in begin_stop, ends the chain; otherwise the sweep repeats.
        if (!ec) {
            sweep();
            schedule_sweep();
        }
    });
}

void websocket_server::impl::sweep() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<websocket_connection_ptr> stale;
    {
        std::lock_guard lock(connections_mutex);
        for (const auto& [id, connection] : connections) {
            const auto& input = connection->link().input;
            // Stale: a message started more than message_timeout ago and still incomplete.
            if (input && input->guard.mid_message() && now - input->guard.message_started_at() > message_timeout) {
                stale.push_back(connection);
            }
        }
    }
    for (const auto& connection : stale) {
        LOG_WARNING("[client #{}] message not complete within {} ms: closing the connection", connection->id(),
                    message_timeout.count());
        close_connection(connection, ending::handshake, rws::status_code_t::policy_violation);
    }
#if defined(__GLIBC__)
    // Buffers of closed connections stay in the heap otherwise: a burst would keep its peak for good.
    const auto released = detail::released_connections();
    // Trims only when some connection was released since the last sweep.
    if (released != released_seen) {
        released_seen = released;
        ::malloc_trim(0);
    }
#endif
}

// With the work guard held, run returns once stop calls io->stop(); an exception escaping a
// handler is logged and the io_context is run again.
void websocket_server::impl::run_worker() {
    for (;;) {
        try {
            io->run();
            return;
        } catch (const std::exception& e) {
            LOG_ERROR("http server on port {}: handler escaped with: {}", bound_port.load(), e.what());
        }
    }
}

websocket_server::websocket_server() : _impl(std::make_unique<impl>()) {}

// A server that is not running returns from stop at once.
websocket_server::~websocket_server() { stop(); }

void websocket_server::set_port(std::uint16_t port) { _impl->configured_port = port; }
void websocket_server::set_host(std::string host) { _impl->host = std::move(host); }
void websocket_server::set_http_service(const http_service* service) { _impl->http = service; }
void websocket_server::set_websocket_service(const websocket_service* service) { _impl->websocket = service; }
// Read by start for the HTTP body limit and by each upgrade as the fallback WebSocket cap.
void websocket_server::set_max_message_size(std::size_t bytes) { _impl->max_message_size = bytes; }
void websocket_server::set_max_websocket_message_size(std::size_t bytes) {
    _impl->max_websocket_message_size = bytes;
}
void websocket_server::set_max_send_queue_size(std::size_t bytes) { _impl->max_send_queue_size = bytes; }
void websocket_server::set_max_connections(std::size_t count) { _impl->max_connections = count; }
void websocket_server::set_http_request_timeout(std::chrono::milliseconds timeout) {
    _impl->http_request_timeout = timeout;
}
void websocket_server::set_message_timeout(std::chrono::milliseconds timeout) { _impl->message_timeout = timeout; }

// Builds a fresh io_context, dispatcher, RESTinio server and timers, binds, then starts the
// worker; after a bind failure all it built is dropped and false returned, so start can be tried
// again.
bool websocket_server::start() {
    auto& s = *_impl;
    if (s.running) {
        LOG_WARNING("http server on port {} already running", s.bound_port.load());
        return false;
    }
    // Concurrency hint 1: the single worker thread runs every handler.
    s.io = std::make_unique<asio::io_context>(1);
    s.dispatch = std::make_unique<detail::http_dispatch>(s.http);
    s.cors = s.http != nullptr && s.http->cors_allowed();
    asio::use_service<detail::server_context>(*s.io).cors = s.cors;

    restinio::server_settings_t<detail::server_traits> settings;
    // The timer manager ticks at a quarter of the request time limit, clamped like the sweep: e.g.
    // 30 s gives 7.5 s, cut to 1 s.
    settings.port(s.configured_port)
        .address(s.host)
        .request_handler([impl = _impl.get()](restinio::request_handle_t request) { return impl->on_request(request); })
        .incoming_http_msg_limits(restinio::incoming_http_msg_limits_t{}
                                      .max_url_size(MAX_URL_SIZE)
                                      .max_field_name_size(MAX_FIELD_NAME_SIZE)
                                      .max_field_value_size(MAX_FIELD_VALUE_SIZE)
                                      .max_field_count(MAX_FIELD_COUNT)
                                      .max_body_size(s.max_message_size))
        .max_parallel_connections(s.max_connections)
        // Never full: a full table makes RESTinio parse one request more than it has room for.
        .max_pipelined_requests(PIPELINED_REPLY_ROOM)
        .read_next_http_message_timelimit(s.http_request_timeout)
        .timer_manager(std::chrono::milliseconds(std::clamp<std::chrono::milliseconds>(
            s.http_request_timeout / 4, MIN_SWEEP_PERIOD, MAX_SWEEP_PERIOD)))
        .acceptor_post_bind_hook(
            [impl = _impl.get()](asio::ip::tcp::acceptor& acceptor) { impl->bound_port = acceptor.local_endpoint().port(); });
    try {
        s.server = std::make_unique<http_server>(restinio::external_io_context(*s.io), std::move(settings));
        // Binds and listens before returning, so a busy port fails here on the calling thread and
        // not on the worker.
        s.server->open_sync();
    } catch (const std::exception& e) {
        LOG_ERROR("http server failed to listen on {}:{}: {}", s.host, s.configured_port, e.what());
        s.server.reset();
        s.dispatch.reset();
        s.io.reset();
        return false;
    }
    s.work.emplace(asio::make_work_guard(*s.io));
    s.sweep_timer = std::make_unique<asio::steady_timer>(*s.io);
    s.linger_timer = std::make_unique<asio::steady_timer>(*s.io);
    // Baseline, so the first sweep trims only for connections released after this start.
    s.released_seen = detail::released_connections();
    // Queued before the worker exists; it first fires once the worker runs the io_context.
    s.schedule_sweep();
    s.worker = std::thread([impl = _impl.get()] { impl->run_worker(); });
    // Set last: begin_stop and stop act only once running is true.
    s.running = true;
    return true;
}

// Returns once the stop has begun on the worker: listener closed, sweep cancelled, each client
// sent a close frame. It does not wait for the handshakes; stop does.
void websocket_server::begin_stop() {
    auto& s = *_impl;
    // A second call, or one after a stop began, does nothing because all_closed is already set.
    if (!s.running || s.all_closed) {
        return;
    }
    // From the worker this would wait on itself, since the posted task only runs there.
    FAIL_COND_MSG(std::this_thread::get_id() == s.worker.get_id(), "http server stopped from its own worker thread");
    // Every WebSocket client is told the service is going away; the worker runs on until each
    // closing handshake has finished (at most LINGER), refusing new clients meanwhile.
    s.all_closed.emplace();
    // begun lives on this stack; the wait below keeps it alive until the posted task has set it.
    std::promise<void> begun;
    asio::post(*s.io, [&s, &begun] {
        s.refuse_new();
        s.sweep_timer->cancel();
        s.close_all();
        // No handshake open, e.g. no WebSocket clients: stop may go on at once.
        if (s.closings_open == 0) {
            s.all_closed->set_value();
        } else {
            s.stop_waiting = &*s.all_closed;
        }
        begun.set_value();
    });
    begun.get_future().wait();
}

// Closes the listener and waits for that on the worker; open connections stay, and new requests on
// them get 503.
void websocket_server::stop_accepting() {
    auto& s = *_impl;
    if (!s.running || s.all_closed) {
        return;
    }
    FAIL_COND_MSG(std::this_thread::get_id() == s.worker.get_id(), "http server stopped from its own worker thread");
    std::promise<void> done;
    asio::post(*s.io, [&s, &done] {
        s.refuse_new();
        done.set_value();
    });
    done.get_future().wait();
}

// Waits for the closing handshakes, then tears down in an order the objects need: the worker is
// stopped and joined before anything it uses is destroyed, and the timers and server go before the
// io_context they run on.
void websocket_server::stop() {
    auto& s = *_impl;
    begin_stop();
    if (!s.all_closed) {
        return;  // not running, or called from the worker
    }
    s.all_closed->get_future().wait();
    s.all_closed.reset();
    // Releasing the guard and stopping io makes run return, so the worker ends.
    s.work.reset();
    s.io->stop();
    s.worker.join();
    s.linger_timer.reset();
    s.closings.clear();
    // Reset so a later start accepts requests again.
    s.refusing = false;
    // Destroying the io_context drops the handlers still queued, and with them the idle connections.
    s.server.reset();
    s.sweep_timer.reset();
    s.io.reset();
    s.dispatch.reset();
    s.closings_open = 0;
    s.running = false;
}

bool websocket_server::is_running() const { return _impl->running; }

std::uint16_t websocket_server::port() const {
    // A configured 0 shows as the real port only while running.
    return _impl->running ? _impl->bound_port.load() : _impl->configured_port;
}

// Counts upgraded WebSocket connections only, not plain HTTP ones.
std::size_t websocket_server::connection_count() const {
    std::lock_guard lock(_impl->connections_mutex);
    return _impl->connections.size();
}

}  // namespace corvane::service::network
