#pragma once
// Plain HTTP side of a server: the routes copied from an http_service when the server starts
// (express router, exact paths), CORS headers and preflight answers, static files from the
// document root for GETs that match no route, 405 for a known path with another method, else 404.
// HEAD is answered as GET, headers and Content-Length alike, without the body.
// Routes whose paths hold no pattern syntax are also found by a hash lookup of the exact path
// before the router's regexes are tried; a path with percent escapes goes to the router, which
// decodes them first. Built by the server on start; handle() runs on that server's worker thread.
#include "service/network/detail/restinio.hpp"

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "service/network/http_service.hpp"

namespace corvane::service::network::detail {

class http_dispatch {
public:
    explicit http_dispatch(const http_service* service);

    restinio::request_handling_status_t handle(const restinio::request_handle_t& request);

private:
    using router = restinio::router::express_router_t<>;
    using route_handler = std::function<restinio::request_handling_status_t(const restinio::request_handle_t&)>;

    struct path_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    using path_table =
        std::unordered_map<std::string, std::shared_ptr<const route_handler>, path_hash, std::equal_to<>>;

    // The route of this exact method and path, or null when the router has to decide.
    const route_handler* exact_route(const restinio::request_t& request) const;
    restinio::request_handling_status_t on_unmatched(const restinio::request_handle_t& request);
    restinio::request_handling_status_t answer_preflight(const restinio::request_handle_t& request);
    restinio::request_handling_status_t serve_static(const restinio::request_handle_t& request);

    const http_service* _service;
    bool _cors = false;
    std::string _document_root;
    std::set<std::string> _known_paths;
    path_table _exact_get;
    path_table _exact_post;
    std::unique_ptr<router> _router;
};

using extra_headers = std::initializer_list<std::pair<restinio::http_field_t, const char*>>;

// Whole reply with a text body (only its length for HEAD), CORS headers added when allowed.
restinio::request_handling_status_t send_reply(const restinio::request_handle_t& request, int status,
                                               const std::string& content_type, std::string body, bool cors,
                                               extra_headers extra = {});

// The status with its reason phrase as a plain-text body, then the connection closes
// (Connection: close); CORS headers added when allowed.
restinio::request_handling_status_t send_final_reply(const restinio::request_handle_t& request, int status, bool cors);

const char* reason_phrase(int status);

// Raw answer to a request that cannot be served: the status, Connection: close, the CORS header
// when allowed, and the reason phrase as a plain-text body.
std::string refused_request_answer(int status, bool cors);

}  // namespace corvane::service::network::detail
