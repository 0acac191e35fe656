#pragma once
// Blocking WebSocket and HTTP test clients over loopback TCP on asio. Every wait is bounded by a
// timeout; a timeout or a transport error is reported as an empty result, never by blocking.
// Client frames are masked as RFC 6455 requires; raw bytes can be sent to play a broken client.
// One thread per client object.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <asio.hpp>

namespace corvane::test {

using namespace std::chrono_literals;

enum class ws_opcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

struct ws_frame {
    ws_opcode opcode = ws_opcode::text;
    bool final = true;
    std::string payload;
};

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline);

// Where the clients connect unless told otherwise; IPV6_LOOPBACK is the other loopback.
inline constexpr const char* IPV4_LOOPBACK = "127.0.0.1";
inline constexpr const char* IPV6_LOOPBACK = "::1";

// How the peer ended a TCP connection: with a FIN, with a reset (or another error), or not yet.
enum class tcp_end { fin, reset, open };
inline std::ostream& operator<<(std::ostream& out, tcp_end end) {
    return out << (end == tcp_end::fin ? "fin" : end == tcp_end::reset ? "reset" : "open");
}

// Frame header up to the length field (no masking key); first_byte holds FIN and the opcode.
std::string encode_frame_header(std::uint8_t first_byte, std::uint64_t length, bool masked);
// Masked client frame bytes.
std::string encode_client_frame(ws_opcode opcode, std::string_view payload, bool final = true);

class tcp_test_connection {
public:
    tcp_test_connection();
    ~tcp_test_connection();

    bool connect(std::uint16_t port, std::chrono::milliseconds timeout = 2s, const std::string& host = IPV4_LOOPBACK);
    bool write(std::string_view bytes, std::chrono::milliseconds timeout = 2s);
    // Exactly `size` bytes, or nothing.
    std::optional<std::string> read_exactly(std::size_t size, std::chrono::milliseconds timeout);
    // Bytes up to and including the delimiter.
    std::optional<std::string> read_until(std::string_view delimiter, std::chrono::milliseconds timeout);
    // Reads and drops what comes until the peer ends the connection or the timeout passes.
    tcp_end wait_end(std::chrono::milliseconds timeout);
    // True when the peer closes (or resets) the connection within the timeout.
    bool wait_closed(std::chrono::milliseconds timeout) { return wait_end(timeout) != tcp_end::open; }
    // Ends the sending side (FIN) and keeps reading, as a client done with its requests.
    void shutdown_send();
    void close();
    bool is_open() const { return _socket.is_open(); }

private:
    bool fill(std::size_t size, std::chrono::steady_clock::time_point deadline);
    // Runs the io_context until `done` or the deadline; cancels what is left.
    bool run_until(const bool& done, std::chrono::milliseconds timeout);

    // Remembers how the connection ended: asio completes no read after the end.
    void note_end(const asio::error_code& ec);

    asio::io_context _io;
    asio::ip::tcp::socket _socket;
    std::string _buffer;         // received, not consumed yet
    std::optional<tcp_end> _end;  // set once a read found the end
};

// The server's end of a WebSocket connection as a browser sees it.
struct ws_server_close {
    std::optional<std::uint16_t> code;  // of the server's close frame; none when none came
    tcp_end end = tcp_end::open;
};

class ws_client {
public:
    // Opens the TCP connection and completes the upgrade handshake on `path`.
    bool connect(std::uint16_t port, const std::string& path = "/", std::chrono::milliseconds timeout = 2s,
                 const std::string& host = IPV4_LOOPBACK);
    bool send_text(std::string_view text);
    bool send_frame(ws_opcode opcode, std::string_view payload, bool final = true);
    bool send_raw(std::string_view bytes);
    // Next frame from the server (control frames included).
    std::optional<ws_frame> receive_frame(std::chrono::milliseconds timeout = 2s);
    // Next text message; answers pings, skips pongs, nothing on close or timeout.
    std::optional<std::string> receive_text(std::chrono::milliseconds timeout = 2s);
    // True when no data frame arrives within the wait.
    bool quiet_for(std::chrono::milliseconds wait);
    // Sends a close frame and waits for the server's.
    bool close(std::chrono::milliseconds timeout = 2s);
    // As a browser does: reads up to the server's close frame (dropping what comes before it),
    // answers it with a close frame of the same code, then waits for the connection to end (an
    // answer that cannot be sent counts as a reset).
    ws_server_close answer_close(std::chrono::milliseconds timeout = 3s);
    // The connection ends within the timeout (a close frame from the server is answered).
    bool wait_closed(std::chrono::milliseconds timeout = 2s) { return answer_close(timeout).end != tcp_end::open; }
    tcp_test_connection& tcp() { return _tcp; }

private:
    tcp_test_connection _tcp;
};

struct http_reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    std::string header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string{} : it->second;
    }
};

// Blocking loopback TCP connection on a bare descriptor (close it with ::close); -1 when none can
// be had (for loads that must not spend an io_context per connection).
int connect_loopback_fd(std::uint16_t port);

// Plays a client that vanishes: connects, sends `bytes`, reads up to `until` when given, then
// closes with a reset (SO_LINGER 0). False when it could not connect or send.
bool send_and_reset(std::uint16_t port, std::string_view bytes, std::string_view until = {},
                    std::chrono::milliseconds timeout = 3s);

// Status line, headers and body (by Content-Length; none for a reply to HEAD) of the next reply.
std::optional<http_reply> read_http_reply(tcp_test_connection& tcp, bool head = false,
                                          std::chrono::milliseconds timeout = 2s);

// One request on a fresh connection ("Connection: close"); extra_headers are whole lines with CRLF.
std::optional<http_reply> http_request(std::uint16_t port, const std::string& method, const std::string& target,
                                       const std::string& body = {}, const std::string& extra_headers = {},
                                       std::chrono::milliseconds timeout = 2s, const std::string& host = IPV4_LOOPBACK);

}  // namespace corvane::test
