#pragma once
// The HTTP API on the engine's shared route table: the version, devices, sessions and status
// reports and the settings operations, each without a prefix and (most) under "/3.1/" and "/3.0/",
// the prefix choosing the schema of the device records and the sessions manager reported; no
// prefix means "3.1". Also sets the static-file root and allows cross-origin requests.
// The constructor fills the table before any server carries it and reads nothing of the context
// or the sessions managers (built after it). Handlers run on the worker thread of the server that
// received the request, up to one per port at a time; the manager holds no state of its own.
// Every reply is status 200 application/json; a refused request is told only in its body.

#include "serialization/wire_values.hpp"
#include "service/network/http/status_records.hpp"
#include "service/network/http_service.hpp"

namespace corvane::service {

class engine;
class context;
class devices_manager;

// GET /version and its prefixed twins.
int version_handler(network::http_response& response);

class http_manager {
public:
    http_manager(network::http_service& http_service, engine& engine, context& context,
                 devices_manager& devices_manager);

    http_manager(const http_manager&) = delete;
    http_manager& operator=(const http_manager&) = delete;

    int devices(network::http_response& response, serialization::version version);
    int sessions(network::http_response& response, serialization::version version);
    int expert_status(network::http_response& response, serialization::version version);

    int force_scale(const network::http_request& request, network::http_response& response);
    int gravity_compensation(const network::http_request& request, network::http_response& response);
    int torque_scaling(const network::http_request& request, network::http_response& response);
    int device_handedness(const network::http_request& request, network::http_response& response);
    int save_configuration(const network::http_request& request, network::http_response& response);
    int serial_enable(const network::http_request& request, network::http_response& response);
    int grip_dropped_simulation_stopper(const network::http_request& request, network::http_response& response);
    int screensaver_enable(const network::http_request& request, network::http_response& response);

    // Live states of the ready devices in the schema of the version (anything but 3.0 is 3.1).
    static devices_report collect_devices(serialization::version version, devices_manager& devices_manager);
    // The sessions of the port of the version: 10000 for 3.0, 10001 otherwise.
    static serialization::sessions::v3_0::all collect_sessions(serialization::version version, engine& engine);

private:
    void register_routes();

    network::http_service& _http_service;
    engine& _engine;
    context& _context;
    devices_manager& _devices_manager;
};

}  // namespace corvane::service
