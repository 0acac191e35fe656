#pragma once
// One server on one port: HTTP routes and static files of an http_service and the WebSocket
// upgrade to a websocket_service, all on a single worker thread of its own that runs every
// callback and handler. start() binds at once and returns (false when the port cannot be bound);
// stop() closes every connection and joins the worker; start -> stop -> start works. begin_stop()
// is its first half: once it returns no callback runs for the connections any more (their input is
// discarded) and the closing handshakes are under way; stop() then waits for them.
// stop_accepting() is the part of begin_stop that concerns new clients: from its return the port
// refuses new connections (its listener is closed) and a request on a connection already open,
// an upgrade too, is answered 503 with Connection: close and the CORS headers; open WebSocket
// clients are served on until stop(). Only stop() (then start()) undoes it.
// Configure, start and stop from one controlling thread, never from a server callback; stop waits
// for the handler the worker is running, so do not call it holding a lock that a handler takes.
// A WebSocket connection that the server closes gets a close frame with a code, and its socket is
// closed once the peer's close frame came, or after LINGER (1 s), never while the peer may still
// be writing before then: message over the size cap 1009; message left unfinished past the
// message timeout, or more than the send queue cap of outgoing bytes left unread, 1008; stop()
// 1001 to every client, waiting up to LINGER for their answers (new clients are refused meanwhile,
// as after stop_accepting()). A peer that takes none of a waiting write for 5 s (RESTinio's write
// time limit) is dropped without a close frame, usually before the send queue cap is reached.
// The connection counts under max_connections until its socket is closed. An HTTP request that
// cannot be parsed, or whose body (by its Content-Length, before any of it is read), target or
// headers exceed their limits, is answered 400, 413, 414 or 431 with Connection: close, and the
// connection ends the same unhurried way; one not complete within the request timeout is closed.
// An upgrade without Sec-WebSocket-Version 13 is answered 426. At most max_connections live at
// once; extras are answered 503 and closed. Every refusal carries the CORS headers when allowed.
// A failed accept (out of descriptors) is retried.
// Memory freed by closed connections is handed back to the system.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvane::service::network {

class http_service;
struct websocket_service;

class websocket_server {
public:
    static constexpr const char* ANY_HOST = "0.0.0.0";
    static constexpr std::size_t DEFAULT_MAX_MESSAGE_SIZE = 1024 * 1024;
    static constexpr std::size_t DEFAULT_MAX_SEND_QUEUE_SIZE = 16 * 1024 * 1024;
    static constexpr std::size_t DEFAULT_MAX_CONNECTIONS = 512;
    static constexpr std::chrono::milliseconds DEFAULT_HTTP_REQUEST_TIMEOUT{10000};
    static constexpr std::chrono::milliseconds DEFAULT_MESSAGE_TIMEOUT{5000};
    // Requests of one connection handled ahead of their replies at most: while a reply is being
    // written the server reads no more from that connection, and one read holds fewer requests.
    // Every request handled is answered, in order (none after one whose answer closes).
    static constexpr std::size_t MAX_PIPELINED_REQUESTS = 64;

    websocket_server();
    ~websocket_server();

    websocket_server(const websocket_server&) = delete;
    websocket_server& operator=(const websocket_server&) = delete;

    // Port 0 lets the system choose; port() tells the bound one while running.
    void set_port(std::uint16_t port);
    void set_host(std::string host);
    // Services must outlive the server; null leaves that side out.
    void set_http_service(const http_service* service);
    void set_websocket_service(const websocket_service* service);
    void set_max_message_size(std::size_t bytes);
    // A lower cap for WebSocket messages alone (HTTP bodies keep max_message_size); 0: the same.
    void set_max_websocket_message_size(std::size_t bytes);
    // Outgoing bytes one connection may leave waiting for its peer before it is closed; 0: no cap.
    void set_max_send_queue_size(std::size_t bytes);
    // Connections (HTTP and WebSocket) open at once; one more is refused.
    void set_max_connections(std::size_t count);
    // Time for an HTTP request to arrive whole, idle keep-alive time included.
    void set_http_request_timeout(std::chrono::milliseconds timeout);
    // Time for a WebSocket message (all its fragments) to arrive once its first byte came.
    void set_message_timeout(std::chrono::milliseconds timeout);

    bool start();
    void stop_accepting();
    void begin_stop();
    void stop();

    bool is_running() const;
    std::uint16_t port() const;
    std::size_t connection_count() const;

private:
    struct impl;
    std::unique_ptr<impl> _impl;
};

}  // namespace corvane::service::network
