#include "service/manager/http_manager.hpp"

namespace corvane::service {

http_manager::http_manager(network::http_service& http_service, engine& engine, context& context,
                           devices_manager& devices_manager)
    : _http_service(http_service), _engine(engine), _context(context), _devices_manager(devices_manager) {}

}  // namespace corvane::service
