/*
 * Loopback test networking: tcp_test_connection drives an asio socket synchronously, starting one
 * asynchronous operation at a time and running the io_context until it completes or a deadline
 * passes, and keeps unread bytes in a buffer so size- or delimiter-based reads can span several
 * socket reads. It also notes whether the peer ended with FIN or reset. ws_client layers the
 * WebSocket handshake, masked client frames, frame parsing and both close handshakes on it. Free
 * helpers send bytes then reset a raw socket, and make one HTTP request per connection.
 */
#include "support/ws_client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <random>

namespace corvane::test {

namespace {

// fill() asks for at most this many bytes per socket read.
constexpr std::size_t READ_CHUNK = 64 * 1024;

std::string lower(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // A trailing CR is stripped too; an all-blank string yields empty.
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string{} : text.substr(first, last - first + 1);
}

// Status line and header fields of a reply head (without the blank line).
bool parse_head(const std::string& head, http_reply& reply) {
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    // Needs at least "HTTP/1.x NNN", 12 characters; the digits at offset 9 are the status, so
    // "HTTP/1.1 101 Switching Protocols" gives 101.
    if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
        return false;
    }
    reply.status = std::stoi(status_line.substr(9, 3));
    // Header names are lowercased and values trimmed; a later duplicate replaces an earlier one,
    // and lines without a colon, such as the empty last line, are skipped.
    while (line_end != std::string::npos && line_end + 2 < head.size()) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            reply.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
        }
    }
    return true;
}

}  // namespace

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at zero so a passed deadline means an immediate timeout, not a negative wait.
    return std::max(left, std::chrono::milliseconds(0));
}

std::string encode_frame_header(std::uint8_t first_byte, std::uint64_t length, bool masked) {
    const char mask_bit = masked ? static_cast<char>(0x80) : 0;
    std::string header(1, static_cast<char>(first_byte));
    // Under 126 the length fits the second byte (100 gives 0x64); up to 0xFFFF it is marker 126
    // plus two big-endian bytes (300 gives 7E 01 2C); larger uses 127 plus eight bytes.
    if (length < 126) {
        header.push_back(static_cast<char>(mask_bit | static_cast<char>(length)));
    } else if (length <= 0xFFFF) {
        header.push_back(static_cast<char>(mask_bit | 126));
        header.push_back(static_cast<char>(length >> 8));
        header.push_back(static_cast<char>(length & 0xFF));
    } else {
        header.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            header.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
    }
    return header;
}

std::string encode_client_frame(ws_opcode opcode, std::string_view payload, bool final) {
    // One engine per thread, seeded once, so concurrent tests share no generator state.
    static thread_local std::mt19937 random{std::random_device{}()};
    std::string frame = encode_frame_header(
        static_cast<std::uint8_t>((final ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode)), payload.size(), true);
    std::array<char, 4> mask{};
    for (auto& byte : mask) {
        byte = static_cast<char>(random() & 0xFF);
    }
    frame.append(mask.data(), mask.size());
    // Payload byte i is XORed with mask byte i mod 4; the mask precedes the payload on the wire.
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    }
    return frame;
}

tcp_test_connection::tcp_test_connection() : _socket(_io) {}

tcp_test_connection::~tcp_test_connection() { close(); }

bool tcp_test_connection::run_until(const bool& done, std::chrono::milliseconds timeout) {
    _io.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // One handler at a time, so the loop stops as soon as `done` is set.
    while (!done && _io.run_one_until(deadline) > 0) {
    }
    // On timeout the operation is cancelled and the context run dry, so its handler, which writes
    // the caller's locals by reference, runs before they go out of scope.
    if (!done) {
        asio::error_code ignored;
        _socket.cancel(ignored);
        _io.restart();
        _io.run();
    }
    return done;
}

bool tcp_test_connection::connect(std::uint16_t port, std::chrono::milliseconds timeout, const std::string& host) {
    bool done = false;
    asio::error_code result = asio::error::timed_out;
    _socket.async_connect({asio::ip::make_address(host), port}, [&](const asio::error_code& ec) {
        result = ec;
        done = true;
    });
    return run_until(done, timeout) && !result;
}

bool tcp_test_connection::write(std::string_view bytes, std::chrono::milliseconds timeout) {
    bool done = false;
    asio::error_code result = asio::error::timed_out;
    asio::async_write(_socket, asio::buffer(bytes.data(), bytes.size()), [&](const asio::error_code& ec, std::size_t) {
        result = ec;
        done = true;
    });
    return run_until(done, timeout) && !result;
}

bool tcp_test_connection::fill(std::size_t size, std::chrono::steady_clock::time_point deadline) {
    // Extra bytes beyond `size` stay buffered for the next call; once an end was noted no further
    // read is tried.
    while (_buffer.size() < size) {
        if (_end) {
            return false;
        }
        std::string chunk(READ_CHUNK, '\0');
        bool done = false;
        asio::error_code result;
        std::size_t got = 0;
        _socket.async_read_some(asio::buffer(chunk), [&](const asio::error_code& ec, std::size_t n) {
            result = ec;
            got = n;
            done = true;
        });
        // A timeout leaves result as operation_aborted, which note_end ignores, so only FIN or
        // reset is recorded.
        if (!run_until(done, time_left(deadline)) || result) {
            note_end(result);
            return false;
        }
        _buffer.append(chunk.data(), got);
    }
    return true;
}

std::optional<std::string> tcp_test_connection::read_exactly(std::size_t size, std::chrono::milliseconds timeout) {
    if (!fill(size, std::chrono::steady_clock::now() + timeout)) {
        return std::nullopt;
    }
    std::string out = _buffer.substr(0, size);
    _buffer.erase(0, size);
    return out;
}

std::optional<std::string> tcp_test_connection::read_until(std::string_view delimiter, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto at = _buffer.find(delimiter);
        if (at != std::string::npos) {
            std::string out = _buffer.substr(0, at + delimiter.size());
            _buffer.erase(0, out.size());
            return out;
        }
        // Asks for one byte beyond the buffer, forcing another read before the next search.
        if (!fill(_buffer.size() + 1, deadline)) {
            return std::nullopt;
        }
    }
}

void tcp_test_connection::note_end(const asio::error_code& ec) {
    // The first real end wins: EOF means FIN, any other error a reset; cancellations are not an
    // end.
    if (ec && ec != asio::error::operation_aborted && !_end) {
        _end = ec == asio::error::eof ? tcp_end::fin : tcp_end::reset;
    }
}

tcp_end tcp_test_connection::wait_end(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Buffered and newly arriving bytes are discarded until the end; time running out returns
    // open.
    _buffer.clear();
    while (!_end) {
        std::array<char, 4096> sink{};
        bool done = false;
        asio::error_code result;
        _socket.async_read_some(asio::buffer(sink), [&](const asio::error_code& ec, std::size_t) {
            result = ec;
            done = true;
        });
        if (!run_until(done, time_left(deadline)) || result == asio::error::operation_aborted) {
            return tcp_end::open;
        }
        note_end(result);
    }
    return *_end;
}

void tcp_test_connection::shutdown_send() {
    asio::error_code ignored;
    _socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void tcp_test_connection::close() {
    asio::error_code ignored;
    _socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    // Clearing the buffer and the noted end lets the object connect again from a clean state.
    _socket.close(ignored);
    _buffer.clear();
    _end.reset();
}

bool ws_client::connect(std::uint16_t port, const std::string& path, std::chrono::milliseconds timeout,
                        const std::string& host) {
    if (!_tcp.connect(port, timeout, host)) {
        return false;
    }
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!_tcp.write(request, timeout)) {
        return false;
    }
    // Bytes after the head stay buffered, so a frame sent right after the 101 reply reaches
    // receive_frame().
    const auto head = _tcp.read_until("\r\n\r\n", timeout);
    http_reply reply;
    // The key above is the RFC 6455 example, whose accept value is known.
    return head && parse_head(*head, reply) && reply.status == 101 &&
           reply.header("sec-websocket-accept") == "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
}

bool ws_client::send_text(std::string_view text) { return send_frame(ws_opcode::text, text); }

bool ws_client::send_frame(ws_opcode opcode, std::string_view payload, bool final) {
    return _tcp.write(encode_client_frame(opcode, payload, final));
}

bool ws_client::send_raw(std::string_view bytes) { return _tcp.write(bytes); }

std::optional<ws_frame> ws_client::receive_frame(std::chrono::milliseconds timeout) {
    const auto head = _tcp.read_exactly(2, timeout);
    if (!head) {
        return std::nullopt;
    }
    ws_frame frame;
    // FIN is the top bit of the first byte, the opcode its low four bits; the second byte's low
    // seven bits hold the length or marker 126 or 127.
    frame.final = (static_cast<std::uint8_t>((*head)[0]) & 0x80) != 0;
    frame.opcode = static_cast<ws_opcode>(static_cast<std::uint8_t>((*head)[0]) & 0x0F);
    std::uint64_t size = static_cast<std::uint8_t>((*head)[1]) & 0x7F;
    if (size == 126 || size == 127) {
        // No masking key is read; payload bytes are taken as they arrive.
        const auto extended = _tcp.read_exactly(size == 126 ? 2 : 8, timeout);
        if (!extended) {
            return std::nullopt;
        }
        size = 0;
        // Big-endian: 01 2C gives 300.
        for (char byte : *extended) {
            size = (size << 8) | static_cast<std::uint8_t>(byte);
        }
    }
    auto payload = _tcp.read_exactly(static_cast<std::size_t>(size), timeout);
    if (!payload) {
        return std::nullopt;
    }
    frame.payload = std::move(*payload);
    return frame;
}

std::optional<std::string> ws_client::receive_text(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string message;
    for (;;) {
        // One deadline spans all frames of the message.
        auto frame = receive_frame(time_left(deadline));
        if (!frame || frame->opcode == ws_opcode::close) {
            return std::nullopt;
        }
        // Pings get a pong echoing their payload; pongs are dropped.
        if (frame->opcode == ws_opcode::ping) {
            send_frame(ws_opcode::pong, frame->payload);
            continue;
        }
        if (frame->opcode == ws_opcode::pong) {
            continue;
        }
        // Continuations are appended until a final frame: "ab" not final then "c" final returns
        // "abc".
        message += frame->payload;
        if (frame->final) {
            return message;
        }
    }
}

// Also true when a close frame or the connection's end comes within the wait.
bool ws_client::quiet_for(std::chrono::milliseconds wait) { return !receive_text(wait).has_value(); }

bool ws_client::close(std::chrono::milliseconds timeout) {
    // The payload is status code 1000, big-endian.
    if (!send_frame(ws_opcode::close, std::string("\x03\xE8", 2))) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Other frames, data included, are discarded until the server's close; the socket closes only
    // then.
    for (;;) {
        auto frame = receive_frame(time_left(deadline));
        if (!frame) {
            return false;
        }
        if (frame->opcode == ws_opcode::close) {
            _tcp.close();
            return true;
        }
    }
}

ws_server_close ws_client::answer_close(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ws_server_close result;
    for (;;) {
        auto frame = receive_frame(time_left(deadline));
        if (!frame) {
            // No close frame: the connection ended (or the time is up) without one.
            result.end = _tcp.wait_end(time_left(deadline));
            return result;
        }
        if (frame->opcode == ws_opcode::close) {
            if (frame->payload.size() >= 2) {
                // Payload 03 E8 gives 1000; under two bytes leaves result.code untouched.
                result.code = static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame->payload[0]) << 8 |
                                                         static_cast<std::uint8_t>(frame->payload[1]));
            }
            // A browser that cannot send its answer reports the close as broken.
            const bool answered = send_frame(ws_opcode::close, frame->payload.substr(0, 2));
            // The echo keeps only the code; the end is awaited with what remains of the deadline.
            result.end = _tcp.wait_end(time_left(deadline));
            if (!answered && result.end == tcp_end::fin) {
                result.end = tcp_end::reset;
            }
            return result;
        }
    }
}

int connect_loopback_fd(std::uint16_t port) {
    // Blocking and closed on exec; -1 on any failure, closing the descriptor if connect failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_and_reset(std::uint16_t port, std::string_view bytes, std::string_view until,
                    std::chrono::milliseconds timeout) {
    const int fd = connect_loopback_fd(port);
    if (fd < 0) return false;
    // SO_RCVTIMEO bounds each recv: 1500 ms becomes 1 s and 500000 µs.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timeval wait{static_cast<time_t>(seconds.count()),
                       static_cast<suseconds_t>(std::chrono::microseconds(timeout - seconds).count())};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; success needs all bytes
    // in one send.
    const bool sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    std::string got;
    std::array<char, 1024> buffer{};
    // Reads until `until` appears, the peer ends or a recv times out; an empty `until` skips
    // reading.
    while (sent && !until.empty() && got.find(until) == std::string::npos) {
        const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // Linger on with zero time makes close() reset the connection instead of sending FIN.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    ::close(fd);
    return sent;
}

std::optional<http_reply> read_http_reply(tcp_test_connection& tcp, bool head, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto head_bytes = tcp.read_until("\r\n\r\n", timeout);
    http_reply reply;
    if (!head_bytes || !parse_head(*head_bytes, reply)) {
        return std::nullopt;
    }
    const std::string length = reply.header("content-length");
    // HEAD replies carry a length but no body; without Content-Length no body is read either.
    if (!head && !length.empty()) {
        auto content = tcp.read_exactly(static_cast<std::size_t>(std::stoull(length)), time_left(deadline));
        if (!content) {
            return std::nullopt;
        }
        reply.body = std::move(*content);
    }
    return reply;
}

std::optional<http_reply> http_request(std::uint16_t port, const std::string& method, const std::string& target,
                                       const std::string& body, const std::string& extra_headers,
                                       std::chrono::milliseconds timeout, const std::string& host) {
    tcp_test_connection tcp;
    if (!tcp.connect(port, timeout, host)) {
        return std::nullopt;
    }
    // extra_headers must be whole lines ending in CRLF, since the blank line follows directly.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          extra_headers;
    // A POST always gets a Content-Length, 0 for an empty body.
    if (!body.empty() || method == "POST") {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    if (!tcp.write(request, timeout)) {
        return std::nullopt;
    }
    return read_http_reply(tcp, method == "HEAD", timeout);
}

}  // namespace corvane::test
