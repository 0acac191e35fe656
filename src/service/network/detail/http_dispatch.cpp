/*
 * Turns an http_service's routes into RESTinio request handling and builds every reply the server
 * sends for plain HTTP. The constructor wraps each route once in a shared handler. It enters that
 * handler in the express router and, while no pattern route came before it, in an exact-path table
 * per method. handle() answers CORS preflights first, then tries the exact tables, then the
 * router, whose non-matched handler chooses among 405, static files and 404. Every reply goes
 * through reply_with, which logs the access and, for HEAD, sends the headers and Content-Length
 * without the body. refused_request_answer writes the raw text that the socket sends when the
 * parser gives up.
 */
#include "service/network/detail/restinio.hpp"

#include "service/network/detail/http_dispatch.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "core/log.hpp"
#include "service/network/detail/static_files.hpp"

namespace corvane::service::network::detail {

namespace {

// Advertised in every preflight answer, whatever routes exist.
constexpr const char* ALLOWED_METHODS = "GET, POST, OPTIONS";
// Allowed when a preflight does not name its own Access-Control-Request-Headers.
constexpr const char* DEFAULT_ALLOWED_HEADERS = "Content-Type";
// Seconds a preflight answer may be cached: 24 hours.
constexpr const char* PREFLIGHT_MAX_AGE = "86400";
constexpr const char* TEXT_PLAIN = "text/plain";

// One line per answered request: peer, method, path without the query, status.
void log_access(const restinio::request_t& request, int status) {
    http_log_adapter{}.info([&] {
        return fmt::format("{} \"{} {}\" {}", restinio::fmtlib_tools::streamed(request.remote_endpoint()),
                           request.header().method().c_str(), request.header().path(), status);
    });
}

constexpr const char* ANY_ORIGIN = "*";

bool is_head(const restinio::request_t& request) {
    return request.header().method() == restinio::http_method_head();
}

template <typename Reply>
void apply_cors(const restinio::request_t& request, Reply& reply) {
    // A request with an Origin gets it echoed back, plus Vary: Origin, because the reply then
    // differs by origin; without one, any origin is allowed.
    const auto origin = request.header().opt_value_of(restinio::http_field::origin);
    if (origin) {
        reply.append_header(restinio::http_field::access_control_allow_origin, std::string(*origin));
        reply.append_header(restinio::http_field::vary, "Origin");
    } else {
        reply.append_header(restinio::http_field::access_control_allow_origin, ANY_ORIGIN);
    }
}

// Letters, digits and "/._~-" only: path2regex reads such a path as itself alone, matched exactly
// with the options the routes use, so a hash lookup of the path finds the same route.
bool is_plain_path(std::string_view path) {
    // For example, "/api/v1/status" is plain, while "/items/:id" is not, because of its ':'.
    return std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
               c == '_' || c == '~' || c == '-';
    });
}

// The reason text comes from reason_phrase, so codes outside its table read "Unknown".
restinio::http_status_line_t status_line(int status) {
    return restinio::http_status_line_t{restinio::http_status_code_t{static_cast<std::uint16_t>(status)},
                                        reason_phrase(status)};
}

}  // namespace

const char* reason_phrase(int status) {
    // Linear search over 17 pairs; for example, 413 yields "Payload Too Large".
    static constexpr std::array<std::pair<int, const char*>, 17> PHRASES{{
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {426, "Upgrade Required"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {503, "Service Unavailable"},
        {101, "Switching Protocols"},
    }};
    for (const auto& [code, phrase] : PHRASES) {
        if (code == status) {
            return phrase;
        }
    }
    return "Unknown";
}

namespace {

// Connection: close when asked, CORS, content type and extra headers of a reply; the body is the caller's.
template <typename Reply>
void fill_reply(const restinio::request_t& request, Reply& reply, const std::string& content_type, bool cors,
                extra_headers extra, bool close) {
    // The header order is Connection, CORS, Content-Type, then extras; an empty content type adds
    // no header.
    if (close) {
        reply.connection_close();
    }
    if (cors) {
        apply_cors(request, reply);
    }
    if (!content_type.empty()) {
        reply.append_header(restinio::http_field::content_type, content_type);
    }
    for (const auto& [field, value] : extra) {
        reply.append_header(field, value);
    }
}

restinio::request_handling_status_t reply_with(const restinio::request_handle_t& request, int status,
                                               const std::string& content_type, std::string body, bool cors,
                                               extra_headers extra, bool close) {
    log_access(*request, status);
    // For HEAD, user-controlled output sends a Content-Length equal to the body that GET would
    // carry, with no body: a 404 gives "Content-Length: 9" for "Not Found".
    if (is_head(*request)) {
        auto reply = request->create_response<restinio::user_controlled_output_t>(status_line(status));
        fill_reply(*request, reply, content_type, cors, extra, close);
        return reply.set_content_length(body.size()).done();
    }
    auto reply = request->create_response(status_line(status));
    fill_reply(*request, reply, content_type, cors, extra, close);
    return reply.set_body(std::move(body)).done();
}

}  // namespace

restinio::request_handling_status_t send_reply(const restinio::request_handle_t& request, int status,
                                               const std::string& content_type, std::string body, bool cors,
                                               extra_headers extra) {
    // Keeps the connection open for the next request.
    return reply_with(request, status, content_type, std::move(body), cors, extra, false);
}

restinio::request_handling_status_t send_final_reply(const restinio::request_handle_t& request, int status, bool cors) {
    // Body is the reason phrase as text/plain, with Connection: close set.
    return reply_with(request, status, TEXT_PLAIN, reason_phrase(status), cors, {}, true);
}

std::string refused_request_answer(int status, bool cors) {
    const std::string_view body = reason_phrase(status);
    // Built by hand because it goes straight onto the socket, with no parsed request to echo an
    // Origin from, so CORS is always "*". For 413 with CORS the body is "Payload Too Large", so
    // the answer carries Content-Length: 17.
    return fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n{}Content-Type: {}\r\nContent-Length: {}\r\n\r\n{}",
                       status, body, cors ? fmt::format("Access-Control-Allow-Origin: {}\r\n", ANY_ORIGIN) : "",
                       TEXT_PLAIN, body.size(), body);
}

namespace {

// A route's handler on RESTinio's side: the request record in, the reply out.
auto to_route_handler(http_handler handler, http_method method, bool cors) {
    // Copies method, path, query and body into the route's own request record, so the route never
    // sees RESTinio types.
    return [handler = std::move(handler), method, cors](const restinio::request_handle_t& request) {
        http_request in;
        in.method = method;
        in.path = std::string(request->header().path());
        in.query = std::string(request->header().query());
        in.body = request->body();
        http_response out;
        // Only std::exception is turned into a 500 reply here; the error reply still passes
        // through send_reply and is logged.
        try {
            handler(in, out);
        } catch (const std::exception& e) {
            LOG_ERROR("http route {} {} failed: {}", to_string(method), in.path, e.what());
            out = http_response{500, TEXT_PLAIN, reason_phrase(500)};
        }
        return send_reply(request, out.status, out.content_type, std::move(out.body), cors);
    };
}

}  // namespace

http_dispatch::http_dispatch(const http_service* service)
    : _service(service), _router(std::make_unique<router>()) {
    // With no service there are no routes, no CORS and an empty document root.
    if (_service) {
        _cors = _service->cors_allowed();
        _document_root = _service->document_root();
    }
    // Case-sensitive, trailing slash significant, and the whole path must match: under these
    // options a plain path matches only itself.
    const auto options = restinio::path2regex::options_t{}.sensitive(true).strict(true).ending(true);
    // Once a pattern route is in the router, later routes stay behind it: the router keeps order.
    bool exact_open = true;
    for (auto& route : _service ? _service->routes() : std::vector<http_route>{}) {
        // Literal route paths, compared as strings in on_unmatched: a pattern route's path counts
        // only when requested verbatim.
        _known_paths.insert(route.path);
        // One handler object behind both lookups, so a stateful route sees every request.
        auto handler = std::make_shared<const route_handler>(to_route_handler(std::move(route.handler), route.method, _cors));
        // Once a pattern route appears, no later route enters the exact tables. With routes
        // "/items/:id" then "/items/new", the router answers "/items/new" with the pattern route,
        // so a hash hit on "/items/new" would differ.
        exact_open = exact_open && is_plain_path(route.path);
        if (exact_open) {
            (route.method == http_method::get ? _exact_get : _exact_post).emplace(route.path, handler);
        }
        // The route parameters RESTinio passes are dropped; routes read the path themselves.
        auto adaptor = [handler = std::move(handler)](const restinio::request_handle_t& request, auto) {
            return (*handler)(request);
        };
        if (route.method == http_method::get) {
            // GET routes also serve HEAD; reply_with strips the body.
            _router->http_head(route.path, options, adaptor);
            _router->http_get(route.path, options, std::move(adaptor));
        } else {
            _router->http_post(route.path, options, std::move(adaptor));
        }
    }
    // Captures this: requests that no route matches go to on_unmatched.
    _router->non_matched_request_handler(
        [this](restinio::request_handle_t request) { return on_unmatched(request); });
}

restinio::request_handling_status_t http_dispatch::handle(const restinio::request_handle_t& request) {
    // Without CORS, OPTIONS falls through to the router and ends as 405 or 404.
    if (_cors && request->header().method() == restinio::http_method_options()) {
        return answer_preflight(request);
    }
    if (const auto* handler = exact_route(*request)) {
        return (*handler)(request);
    }
    return (*_router)(request);
}

const http_dispatch::route_handler* http_dispatch::exact_route(const restinio::request_t& request) const {
    const auto method = request.header().method();
    // HEAD shares the GET table, matching the http_head registration in the constructor; other
    // methods always go to the router.
    const path_table* table = method == restinio::http_method_get() || method == restinio::http_method_head()
                                  ? &_exact_get
                              : method == restinio::http_method_post() ? &_exact_post
                                                                       : nullptr;
    const std::string_view path = request.header().path();
    // Escaped paths are left to the router, which decodes them: "/st%61tus" has to reach "/status"
    // there.
    if (table == nullptr || path.find('%') != std::string_view::npos) {
        return nullptr;
    }
    const auto it = table->find(path);
    return it == table->end() ? nullptr : it->second.get();
}

restinio::request_handling_status_t http_dispatch::on_unmatched(const restinio::request_handle_t& request) {
    const std::string path(request->header().path());
    // The path is registered, but not for this method: POST on a GET-only path gives 405.
    if (_known_paths.count(path) != 0) {
        return send_reply(request, 405, TEXT_PLAIN, reason_phrase(405), _cors);
    }
    // Only GET and HEAD may fall back to files; any other method gets 404.
    if (request->header().method() == restinio::http_method_get() || is_head(*request)) {
        return serve_static(request);
    }
    return send_reply(request, 404, TEXT_PLAIN, reason_phrase(404), _cors);
}

restinio::request_handling_status_t http_dispatch::answer_preflight(const restinio::request_handle_t& request) {
    // A 204 answer with no body; the requested headers are echoed back as allowed.
    auto reply = request->create_response(status_line(204));
    apply_cors(*request, reply);
    reply.append_header(restinio::http_field::access_control_allow_methods, ALLOWED_METHODS);
    const auto asked = request->header().opt_value_of(restinio::http_field::access_control_request_headers);
    reply.append_header(restinio::http_field::access_control_allow_headers,
                        asked ? std::string(*asked) : std::string(DEFAULT_ALLOWED_HEADERS));
    reply.append_header(restinio::http_field::access_control_max_age, PREFLIGHT_MAX_AGE);
    log_access(*request, 204);
    return reply.done();
}

restinio::request_handling_status_t http_dispatch::serve_static(const restinio::request_handle_t& request) {
    // The resolver decides whether the path is refused, missing, or which file and content type it
    // names.
    const static_file file = resolve_static_file(_document_root, request->header().path());
    if (file.status == static_file_status::refused) {
        http_log_adapter{}.warn([&] {
            return fmt::format("{} refused static path \"{}\"", restinio::fmtlib_tools::streamed(request->remote_endpoint()),
                               request->header().path());
        });
        return send_reply(request, 403, TEXT_PLAIN, reason_phrase(403), _cors);
    }
    if (file.status == static_file_status::not_found) {
        return send_reply(request, 404, TEXT_PLAIN, reason_phrase(404), _cors);
    }
    try {
        if (is_head(*request)) {
            // file_size may throw if the file vanished after resolving; the catch below turns that
            // into 404.
            const auto size = std::filesystem::file_size(file.path);
            auto reply = request->create_response<restinio::user_controlled_output_t>(status_line(200));
            fill_reply(*request, reply, file.content_type, _cors, {}, false);
            log_access(*request, 200);
            return reply.set_content_length(static_cast<std::size_t>(size)).done();
        }
        auto reply = request->create_response(status_line(200));
        fill_reply(*request, reply, file.content_type, _cors, {}, false);
        // sendfile opens the file here; a failure to open it also ends in the 404 below.
        reply.set_body(restinio::sendfile(file.path.string()));
        log_access(*request, 200);
        return reply.done();
    } catch (const std::exception& e) {
        // Headers were not yet sent, so a plain 404 can still replace the reply.
        LOG_WARNING("static file({}) unavailable: {}", file.path.string(), e.what());
        return send_reply(request, 404, TEXT_PLAIN, reason_phrase(404), _cors);
    }
}

}  // namespace corvane::service::network::detail
