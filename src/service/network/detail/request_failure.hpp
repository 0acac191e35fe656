#pragma once
// Why RESTinio's HTTP parser gave up on a request, so that the request gets an answer.
// The server's parser callbacks wrap RESTinio's own and note which limit refused the request; the
// socket that hands a read over to the parser opens a parsing_read_scope for it, and when RESTinio
// closes that socket inside the scope (it only does so when parsing failed) the socket answers
// with the status of the note (unparsable when no limit spoke). A request that closes the
// connection is the last one a read hands over. Worker threads only: the scope and
// its note belong to the thread that parses.
#include <cstdint>

namespace corvane::service::network::detail {

enum class request_failure { unparsable, body_too_large, target_too_long, headers_too_large };

// 400, 413, 414 or 431.
int status_of(request_failure failure);

// Header bytes (request line and fields) one request may bring; the parser's own hard limit is higher.
inline constexpr std::uint32_t MAX_HEADER_BLOCK_SIZE = 64 * 1024;

// The read that RESTinio parses on this thread: which socket brought it, and what refused it.
class parsing_read_scope {
public:
    explicit parsing_read_scope(const void* socket);
    ~parsing_read_scope();
    parsing_read_scope(const parsing_read_scope&) = delete;
    parsing_read_scope& operator=(const parsing_read_scope&) = delete;

    // True inside a scope opened for this socket.
    static bool parsing(const void* socket);
    // Notes why the current request was refused; the parser callbacks' way to fail.
    static int refuse(request_failure failure);
    static request_failure failure();
    // Notes that a request of this read asks to close the connection once answered: the parser
    // then stops before the next one, which would be handled and never answered.
    static void note_closing_request();
    static bool closing_request_seen();
};

}  // namespace corvane::service::network::detail
