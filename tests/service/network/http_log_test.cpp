// The HTTP log when connections end the ordinary way: the client closes, resets or goes away, or
// the service closes the socket itself (its own close code, a time limit, its stop). None of these
// is an error of the service, so none may leave an error record.
#include "service/network/http_log.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/ws_client.hpp"

namespace corvane::service::network {
namespace {

using namespace std::chrono_literals;
using core::log::severity;
using test::tcp_end;
using test::ws_client;
using test::ws_opcode;
using testing::recording_server;

// Websocket message cap set on each server below; the first 1009 row builds a frame of CAP * 64 =
// 262144 bytes, far over it.
constexpr std::size_t CAP = 4096;
// Sent raw by the reset row before the connection is reset, so no websocket client code runs
// between handshake and reset.
const std::string UPGRADE =
    "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
// Announces 100 body bytes but sends three, so the server waits for the rest until the 300 ms
// request limit ends the connection.
const std::string HALF_REQUEST = "POST /version HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc";
// A connection ended here is reported by the library as an error.
const std::string HALF_HEAD = "GET /version HTTP/1.1\r\nHost: x\r\n";
// Served whole before HALF_HEAD on the same connection in the reset row.
const std::string WHOLE_REQUEST = "GET /version HTTP/1.1\r\nHost: x\r\n\r\n";

// Two overloads because eof belongs to asio's misc_errors and the other codes to basic_errors;
// using the platform's own message text makes the expectations match whatever the system reports.
std::string message_of(asio::error::basic_errors code) {
    return asio::error_code(code).message();
}
std::string message_of(asio::error::misc_errors code) {
    return asio::error_code(code).message();
}

// Records of the HTTP log while alive.
class http_log_records {
public:
    // Keeps every record from trace up, with its level, so loud() can later filter by severity.
    http_log_records() {
        set_http_log_writer(
            [this](severity level, std::string_view text) {
                // The writer is called from server threads while the test thread reads, so every
                // access to _records takes the mutex.
                std::lock_guard lock(_mutex);
                _records.push_back({level, std::string(text)});
            },
            severity::trace);
    }
    // Clearing the writer keeps later logging from reaching a destroyed object.
    ~http_log_records() { set_http_log_writer({}); }

    bool has(const std::string& piece) {
        std::lock_guard lock(_mutex);
        for (const auto& [level, text] : _records) {
            if (text.find(piece) != std::string::npos)
                return true;
        }
        return false;
    }
    // Records at warning or above, one a line.
    std::string loud() {
        std::lock_guard lock(_mutex);
        std::string out;
        for (const auto& [level, text] : _records) {
            // Relies on severity ordering: warning and every level above it count as loud.
            if (level >= severity::warning)
                out += text + "\n";
        }
        return out;
    }
    std::string all() {
        std::lock_guard lock(_mutex);
        std::string out;
        // Levels are printed as numbers; used only as the failure message.
        for (const auto& [level, text] : _records) out += std::to_string(static_cast<int>(level)) + " " + text + "\n";
        return out;
    }

private:
    std::mutex _mutex;
    std::vector<std::pair<severity, std::string>> _records;
};

TEST(http_log, ordinary_endings_of_a_connection_leave_no_warning_or_error) {
    struct row {
        const char* name;
        // Drives one connection to its ending; handled names a record logged once that ending is
        // processed.
        std::function<void(recording_server&)> end;
        // Logged once the ending has been handled, so the check below sees its records.
        std::string handled;
    };
    const std::vector<row> rows = {
        {"websocket client closes",
         [](recording_server& s) {
             ws_client c;
             ASSERT_TRUE(c.connect(s.port()));
             ASSERT_TRUE(c.close());
         },
         "websocket closed"},
        {"websocket client goes without a close frame",
         [](recording_server& s) {
             ws_client c;
             ASSERT_TRUE(c.connect(s.port()));
             // Waiting for "open" ensures the server holds an open websocket before the TCP socket
             // simply closes.
             ASSERT_TRUE(s.wait_for("open"));
             c.tcp().close();
         },
         "websocket closed"},
        {"websocket client resets",
         [](recording_server& s) { ASSERT_TRUE(test::send_and_reset(s.port(), UPGRADE, "\r\n\r\n")); },
         "websocket closed"},
        {"1009 while the client still sends its message",
         [](recording_server& s) {
             ws_client c;
             ASSERT_TRUE(c.connect(s.port()));
             const std::string too_big = test::encode_client_frame(ws_opcode::text, std::string(CAP * 64, 'b'));
             // Only the first 100 bytes go out, so the server must answer the oversize frame from
             // its header, before the payload arrives.
             ASSERT_TRUE(c.send_raw(too_big.substr(0, 100)));
             const auto close = c.receive_frame(3s);
             ASSERT_TRUE(close);
             // The rest of the frame and the echoed close payload follow, and the server must then
             // end with an orderly FIN.
             ASSERT_TRUE(c.send_raw(too_big.substr(100)));
             ASSERT_TRUE(c.send_frame(ws_opcode::close, close->payload));
             EXPECT_EQ(c.tcp().wait_end(3s), tcp_end::fin);
         },
         "websocket closed (1009)"},
        {"1009 never answered",
         [](recording_server& s) {
             ws_client c;
             ASSERT_TRUE(c.connect(s.port()));
             // A header announcing 512 MiB (512 << 20) plus four mask bytes, with no close answer
             // afterwards; any ending other than open is accepted.
             ASSERT_TRUE(c.send_raw(test::encode_frame_header(0x81, 512ull << 20, true) + "mask"));
             EXPECT_NE(c.tcp().wait_end(5s), tcp_end::open);
         },
         "websocket closed (1009)"},
        {"1008 for a message left unfinished",
         [](recording_server& s) {
             ws_client c;
             ASSERT_TRUE(c.connect(s.port()));
             // Sent with its final flag false, so the message stays unfinished.
             ASSERT_TRUE(c.send_frame(ws_opcode::text, "first fragment", false));
             EXPECT_NE(c.answer_close(3s).end, tcp_end::open);
         },
         "websocket closed (1008)"},
        {"the stop, a client never answering",
         [](recording_server& s) {
             ws_client c;
             ASSERT_TRUE(c.connect(s.port()));
             ASSERT_TRUE(s.wait_for("open"));
             // Stopping while the client never answers the close must still end quietly.
             s.server.stop();
         },
         "websocket closed (1001)"},
        {"http request time limit",
         [](recording_server& s) {
             test::tcp_test_connection tcp;
             ASSERT_TRUE(tcp.connect(s.port()));
             ASSERT_TRUE(tcp.write(HALF_REQUEST));
             EXPECT_TRUE(tcp.wait_closed(3s));
         },
         "wait for request timed out"},
        {"http client closes mid-request",
         [](recording_server& s) {
             test::tcp_test_connection tcp;
             ASSERT_TRUE(tcp.connect(s.port()));
             ASSERT_TRUE(tcp.write(HALF_HEAD));
             // Ends the sending side mid-head, so the server reads end of file; the expected
             // record is asio's eof message.
             tcp.shutdown_send();
             EXPECT_TRUE(tcp.wait_closed(3s));
         },
         message_of(asio::error::eof)},
        {"http client resets mid-request",
         // Served once first, so the server reads the rest on a connection it has taken.
         [](recording_server& s) { ASSERT_TRUE(test::send_and_reset(s.port(), WHOLE_REQUEST + HALF_HEAD, "{}")); },
         message_of(asio::error::connection_reset)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Built outside the inner block so it outlives the server; records written during the
        // server's stop and destruction still reach loud().
        http_log_records log;
        {
            recording_server server;
            server.http.add_get("/version", [](const http_request&, http_response& out) { out.body = "{}"; });
            server.server.set_max_websocket_message_size(CAP);
            server.server.set_message_timeout(300ms);
            server.server.set_http_request_timeout(300ms);
            ASSERT_TRUE(server.start());
            r.end(server);
            if (!r.handled.empty()) {
                // Waiting for the handled record ensures the ending was processed before the stop,
                // otherwise an empty loud() could mean nothing had happened yet.
                EXPECT_TRUE(test::eventually([&] { return log.has(r.handled); }, 5s)) << log.all();
            }
            server.server.stop();
        }
        // Any warning or error record left by this ending fails the row, with all records shown.
        EXPECT_EQ(log.loud(), "") << log.all();
    }
}

// error_level maps a logged text to its severity: peer endings and aborted or broken writes stay
// info, a parser fault is a warning, and faults of the service itself are errors.
TEST(http_log, faults_of_the_service_stay_errors_and_bad_requests_are_warnings) {
    const std::pair<std::string, severity> rows[] = {
        {"[ws_connection:3] reading message header error: " + message_of(asio::error::eof), severity::info},
        {"[connection:4] read socket error: " + message_of(asio::error::connection_reset) + "; parsed bytes: 12",
         severity::info},
        {"[ws_connection:5] unable to write: " + message_of(asio::error::operation_aborted), severity::info},
        {"[ws_connection:6] unable to write: " + message_of(asio::error::broken_pipe), severity::info},
        {"[connection:7] parser error HPE_INVALID_HEADER_TOKEN: invalid character in header", severity::warning},
        {"[connection:8] unable to handle response: std::bad_alloc", severity::error},
        {"[connection:9] send file data error: 9 (" + message_of(asio::error::bad_descriptor) + ") bytes",
         severity::error},
        {"[ws_connection:10] execute handler error: " + message_of(asio::error::eof) + " in a handler",
         severity::error},
    };
    for (const auto& [text, level] : rows) {
        EXPECT_EQ(error_level(text), level) << text;
    }
}

}  // namespace
}  // namespace corvane::service::network
