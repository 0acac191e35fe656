/*
 * Keeps the route table and the two server-wide settings behind one mutex. Each accessor returns a
 * copy taken under that lock, so a reader gets a snapshot that later configuration does not
 * change.
 */
#include "service/network/http_service.hpp"

#include "core/log.hpp"

namespace corvane::service::network {

const char* to_string(http_method method) {
    // Any value other than get is named POST; the enum has only get and post.
    return method == http_method::get ? "GET" : "POST";
}

void http_service::add_route(http_method method, const std::string& path, http_handler handler) {
    FAIL_COND_MSG(!handler, "http route {} {} has no handler", to_string(method), path);
    FAIL_COND_MSG(path.empty() || path.front() != '/', "http route path must start with '/': {}", path);
    std::lock_guard lock(_mutex);
    // Linear search, which keeps at most one entry per method and path: a match gets the new
    // handler in place and keeps its position in the table.
    for (auto& route : _routes) {
        if (route.method == method && route.path == path) {
            LOG_WARNING("http route {} {} registered twice: the later handler wins", to_string(method), path);
            route.handler = std::move(handler);
            return;
        }
    }
    _routes.push_back({method, path, std::move(handler)});
}

std::vector<http_route> http_service::routes() const {
    std::lock_guard lock(_mutex);
    return _routes;
}

void http_service::set_document_root(std::string root) {
    std::lock_guard lock(_mutex);
    _document_root = std::move(root);
}

std::string http_service::document_root() const {
    std::lock_guard lock(_mutex);
    return _document_root;
}

void http_service::allow_cors() {
    std::lock_guard lock(_mutex);
    _cors = true;
}

bool http_service::cors_allowed() const {
    std::lock_guard lock(_mutex);
    return _cors;
}

}  // namespace corvane::service::network
