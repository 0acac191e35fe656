/*
 * Keeps, per parsing thread, a note of which socket's read the RESTinio parser is working through
 * and why a request in it was refused, and installs parser callbacks that wrap RESTinio's own to
 * write that note. A parsing_read_scope fills the thread_local record when it is built and clears
 * it when it is destroyed. While it is open, the callbacks call refuse() or
 * note_closing_request(); afterwards the socket reads failure() and maps it through status_of.
 * on_message_begin pauses the parser once a request that closes the connection has completed in
 * the same read.
 */
#include "service/network/detail/restinio.hpp"

#include "service/network/detail/request_failure.hpp"

namespace corvane::service::network::detail {

namespace {

// The socket is used only as an address to compare against and is never dereferenced;
// closing_request defaults to false, so every new scope starts with the flag cleared.
struct parsing_read {
    const void* socket = nullptr;
    request_failure failure = request_failure::unparsable;
    bool closing_request = false;
};

// thread_local because http_parser callbacks get no pointer to this note, so each thread that
// parses keeps its own.
thread_local parsing_read current;

}  // namespace

// unparsable, and any value the switch does not list, fall through to 400.
int status_of(request_failure failure) {
    switch (failure) {
    case request_failure::body_too_large:
        return 413;
    case request_failure::target_too_long:
        return 414;
    case request_failure::headers_too_large:
        return 431;
    case request_failure::unparsable:
        break;
    }
    return 400;
}

parsing_read_scope::parsing_read_scope(const void* socket) { current = {socket, request_failure::unparsable}; }

// The socket is reset to null, so parsing() is false for every socket once the scope is gone.
parsing_read_scope::~parsing_read_scope() { current = {}; }

// A null socket never matches, even though the record also holds null outside any scope.
bool parsing_read_scope::parsing(const void* socket) { return socket != nullptr && current.socket == socket; }

// A nonzero return makes http_parser stop with a callback error; a later refusal overwrites an
// earlier note.
int parsing_read_scope::refuse(request_failure failure) {
    current.failure = failure;
    return -1;
}

request_failure parsing_read_scope::failure() { return current.failure; }

// Outside a scope the flag stays unset, so a request parsed with no scope cannot pause a later
// read.
void parsing_read_scope::note_closing_request() {
    if (current.socket != nullptr) {
        current.closing_request = true;
    }
}

bool parsing_read_scope::closing_request_seen() { return current.closing_request; }

}  // namespace corvane::service::network::detail

namespace restinio::impl {

namespace {

using corvane::service::network::detail::MAX_HEADER_BLOCK_SIZE;
using corvane::service::network::detail::parsing_read_scope;
using corvane::service::network::detail::request_failure;

// RESTinio's 0 passes through; any nonzero result becomes -1 together with the note. For example,
// a nonzero result from restinio_url_cb is reported as target_too_long, so the answer is 414.
int refuse_unless_zero(int result, request_failure failure) {
    return result == 0 ? 0 : parsing_read_scope::refuse(failure);
}

// The parser counts header bytes as it goes (its count is up to date at the start of each read).
bool header_block_too_large(const http_parser* parser) { return parser->nread > MAX_HEADER_BLOCK_SIZE; }

}  // namespace

// Starts from RESTinio's default settings and replaces each callback with one that records which
// limit refused the request.
template <>
http_parser_settings create_parser_settings<corvane::service::network::detail::http_methods>() noexcept {
    http_parser_settings settings = create_parser_settings<default_http_methods_t>();
    settings.on_url = [](http_parser* parser, const char* at, size_t length) {
        return refuse_unless_zero(restinio_url_cb(parser, at, length), request_failure::target_too_long);
    };
    settings.on_header_field = [](http_parser* parser, const char* at, size_t length) {
        // Checked before RESTinio's callback runs, so a block over MAX_HEADER_BLOCK_SIZE is
        // refused with 431 even when RESTinio's own callback would accept it.
        if (header_block_too_large(parser)) {
            return parsing_read_scope::refuse(request_failure::headers_too_large);
        }
        return refuse_unless_zero(restinio_header_field_cb(parser, at, length), request_failure::headers_too_large);
    };
    settings.on_header_value = [](http_parser* parser, const char* at, size_t length) {
        if (header_block_too_large(parser)) {
            return parsing_read_scope::refuse(request_failure::headers_too_large);
        }
        return refuse_unless_zero(restinio_header_value_cb(parser, at, length), request_failure::headers_too_large);
    };
    settings.on_headers_complete = [](http_parser* parser) {
        // A refusal at headers-complete is reported as body_too_large, which gives 413.
        return refuse_unless_zero(restinio_headers_complete_cb(parser), request_failure::body_too_large);
    };
    settings.on_body = [](http_parser* parser, const char* at, size_t length) {
        return refuse_unless_zero(restinio_body_cb(parser, at, length), request_failure::body_too_large);
    };
    // Replies to requests behind one that closes the connection are never written: such requests
    // stay unparsed (the paused parser hands none over), and the connection ends after that reply.
    settings.on_message_begin = [](http_parser* parser) {
        if (parsing_read_scope::closing_request_seen()) {
            // Pausing makes http_parser stop before this message, so it never reaches RESTinio's
            // handler.
            http_parser_pause(parser, 1);
        }
        return 0;
    };
    settings.on_message_complete = [](http_parser* parser) {
        const int result = restinio_message_complete_cb<default_http_methods_t>(parser);
        // This is false for a request that asks to close the connection, and for one whose HTTP
        // version does not keep the connection alive by default.
        if (!http_should_keep_alive(parser)) {
            parsing_read_scope::note_closing_request();
        }
        return result;
    };
    return settings;
}

}  // namespace restinio::impl
