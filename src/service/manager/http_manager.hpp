#pragma once
// HTTP API routes on the engine's shared route table. Placeholder until the HTTP API arrives: it
// keeps its references and registers no route. It reads nothing of the context while constructed
// (the context is built after it).

namespace corvane::service {

namespace network {
class http_service;
}
class engine;
class context;
class devices_manager;

class http_manager {
public:
    http_manager(network::http_service& http_service, engine& engine, context& context,
                 devices_manager& devices_manager);

    http_manager(const http_manager&) = delete;
    http_manager& operator=(const http_manager&) = delete;

private:
    network::http_service& _http_service;
    engine& _engine;
    context& _context;
    devices_manager& _devices_manager;
};

}  // namespace corvane::service
