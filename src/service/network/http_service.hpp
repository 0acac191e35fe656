#pragma once
// Route table shared by several servers: exact-path GET and POST routes, the static-file document
// root and the CORS switch. Configure it before the servers that carry it start; a server takes a
// copy of the routes when it starts. It must outlive those servers. Accessors lock a mutex, so
// reading from server threads while another thread configures is safe.
// Handlers run on the worker thread of the server that received the request.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane::service::network {

enum class http_method { get, post };

struct http_request {
    http_method method = http_method::get;
    std::string path;   // without the query
    std::string query;  // text after '?', empty when none
    std::string body;
};

struct http_response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

using http_handler = std::function<void(const http_request&, http_response&)>;

struct http_route {
    http_method method;
    std::string path;
    http_handler handler;
};

class http_service {
public:
    static constexpr const char* DEFAULT_DOCUMENT_ROOT = "assets/dashboard";

    // A second route for the same method and path replaces the first (logged).
    void add_route(http_method method, const std::string& path, http_handler handler);
    void add_get(const std::string& path, http_handler handler) { add_route(http_method::get, path, std::move(handler)); }
    void add_post(const std::string& path, http_handler handler) { add_route(http_method::post, path, std::move(handler)); }

    std::vector<http_route> routes() const;

    // Relative paths resolve against the current folder at request time.
    void set_document_root(std::string root);
    std::string document_root() const;

    // Cross-origin headers on every reply and preflight OPTIONS answered.
    void allow_cors();
    bool cors_allowed() const;

private:
    mutable std::mutex _mutex;
    std::vector<http_route> _routes;
    std::string _document_root = DEFAULT_DOCUMENT_ROOT;
    bool _cors = false;
};

const char* to_string(http_method method);

}  // namespace corvane::service::network
