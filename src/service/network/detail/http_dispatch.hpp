#pragma once
// Plain HTTP side of a server: the routes copied from an http_service when the server starts
// (express router, exact paths), CORS headers and preflight answers, static files from the
// document root for GETs that match no route, 405 for a known path with another method, else 404.
// Built by the server on start; handle() runs on that server's worker thread.
#include "service/network/detail/restinio.hpp"

#include <memory>
#include <set>
#include <string>

#include "service/network/http_service.hpp"

namespace corvane::service::network::detail {

class http_dispatch {
public:
    explicit http_dispatch(const http_service* service);

    restinio::request_handling_status_t handle(const restinio::request_handle_t& request);

private:
    using router = restinio::router::express_router_t<>;

    restinio::request_handling_status_t on_unmatched(const restinio::request_handle_t& request);
    restinio::request_handling_status_t answer_preflight(const restinio::request_handle_t& request);
    restinio::request_handling_status_t serve_static(const restinio::request_handle_t& request);

    const http_service* _service;
    bool _cors = false;
    std::string _document_root;
    std::set<std::string> _known_paths;
    std::unique_ptr<router> _router;
};

// Whole reply with a text body, CORS headers added when allowed.
restinio::request_handling_status_t send_reply(const restinio::request_handle_t& request, int status,
                                               const std::string& content_type, std::string body, bool cors);

const char* reason_phrase(int status);

}  // namespace corvane::service::network::detail
