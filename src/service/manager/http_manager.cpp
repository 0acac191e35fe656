/*
 * Builds the HTTP route table for the service's reports and settings operations, and answers those
 * routes. The constructor sets the static-file root and allows cross-origin requests, then
 * registers every route. Each route is a lambda that captures this and forwards to a member;
 * report routes also capture the schema their prefix picks. Report handlers collect the devices
 * snapshot and the sessions for that version and send them as JSON. Settings handlers go through
 * handle_settings, which parses the body and then either calls an endpoint on the context, the
 * devices manager or the engine, or replies with the parse error.
 */
#include "service/manager/http_manager.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "serialization/conversions.hpp"
#include "service/engine.hpp"
#include "service/network/http/endpoints.hpp"
#include "service/network/http/request_reader.hpp"
#include "service/network/http/send_json.hpp"

namespace corvane::service {

namespace {

using network::http_request;
using network::http_response;
using serialization::version;

// Pairs a URL prefix with the schema version its report routes answer in.
struct prefix {
    const char* path;
    version schema;
};

// No prefix answers as "3.1".
constexpr std::array<prefix, 3> PREFIXES{{{"", version::v3_1}, {"/3.1", version::v3_1}, {"/3.0", version::v3_0}}};

// Reads the body into a fresh request record; a body that cannot be read, or lacks a key, is
// refused with the reader's error name and never reaches the endpoint.
template <class Request, class Target, class Endpoint>
int handle_settings(const http_request& in, http_response& out, Target& target, Endpoint endpoint) {
    Request request;
    endpoint_response response;
    const auto code = read_request(in.body, request);
    if (code != serialization::json::error_code::none) {
        response.ok = false;
        response.error = std::string(serialization::json::error_name(code));
    } else {
        // On this path nothing here sets ok or error, so the endpoint fills them along with any
        // other reply fields.
        endpoint(target, request, response);
    }
    // The reply is sent whether or not the endpoint ran, and the handler returns send_json's
    // result.
    return send_json(out, response);
}

}  // namespace

int version_handler(http_response& response) {
    // A function-local static is built once, on the first call, even when servers on several
    // threads reach it together; every later call sends that same record.
    static const version_response VERSION = make_version_response();
    return send_json(response, VERSION);
}

http_manager::http_manager(network::http_service& http_service, engine& engine, context& context,
                           devices_manager& devices_manager)
    : _http_service(http_service), _engine(engine), _context(context), _devices_manager(devices_manager) {
    _http_service.set_document_root(network::http_service::DEFAULT_DOCUMENT_ROOT);
    LOG_TRACE("http document root: {}", _http_service.document_root());
    _http_service.allow_cors();
    // Registration runs last, after every reference member is bound, because each lambda captures
    // this and calls through those members.
    register_routes();
}

void http_manager::register_routes() {
    for (const auto& p : PREFIXES) {
        // The three prefixes give "/version", "/3.1/version" and "/3.0/version", all served the
        // same record; the handler's int result is dropped.
        _http_service.add_get(std::string(p.path) + "/version",
                              [](const http_request&, http_response& out) { version_handler(out); });
    }
    for (const auto& p : PREFIXES) {
        // The schema is copied per route: "/3.0/devices" reports v3_0, while "/devices" and
        // "/3.1/devices" report v3_1.
        _http_service.add_get(std::string(p.path) + "/devices",
                              [this, schema = p.schema](const http_request&, http_response& out) { devices(out, schema); });
    }
    // No sessions route under "/3.0/": that port's sessions show only in its status report.
    for (const char* path : {"/3.1/sessions", "/sessions"}) {
        _http_service.add_get(path, [this](const http_request&, http_response& out) { sessions(out, version::v3_1); });
    }
    using post_member = int (http_manager::*)(const http_request&, http_response&);
    // Six names times three prefixes make 18 POST routes. The prefix chooses no schema for these,
    // so "/3.0/force_scale" and "/force_scale" run the same member.
    const std::array<std::pair<const char*, post_member>, 6> settings{{
        {"/force_scale", &http_manager::force_scale},
        {"/gravity_compensation", &http_manager::gravity_compensation},
        {"/torque_scaling", &http_manager::torque_scaling},
        {"/device_handedness", &http_manager::device_handedness},
        {"/save_configuration", &http_manager::save_configuration},
        {"/serial_enable", &http_manager::serial_enable},
    }};
    for (const auto& [name, member] : settings) {
        for (const auto& p : PREFIXES) {
            // The structured binding is copied into an init-capture because C++17 lambdas cannot
            // capture structured bindings directly.
            _http_service.add_post(std::string(p.path) + name, [this, member = member](const http_request& in,
                                                                                       http_response& out) {
                (this->*member)(in, out);
            });
        }
    }
    for (const auto& p : PREFIXES) {
        _http_service.add_get(std::string(p.path) + "/expert/status",
                              [this, schema = p.schema](const http_request&, http_response& out) {
                                  expert_status(out, schema);
                              });
    }
    // The experimental routes exist only without a prefix.
    _http_service.add_post("/experimental/features/grip_dropped_simulation_stopper",
                           [this](const http_request& in, http_response& out) { grip_dropped_simulation_stopper(in, out); });
    _http_service.add_post("/experimental/features/screensaver_enable",
                           [this](const http_request& in, http_response& out) { screensaver_enable(in, out); });
}

int http_manager::devices(http_response& response, version version) {
    return send_json(response, collect_devices(version, _devices_manager));
}

int http_manager::sessions(http_response& response, version version) {
    return send_json(response, collect_sessions(version, _engine));
}

// Builds one record from the detection text, the devices and sessions in the prefix's schema, and
// two global settings read from the context.
int http_manager::expert_status(http_response& response, version version) {
    expert_status_response status;
    status.detection.text = _engine.get_detection_manager().detection_status_text();
    status.devices = collect_devices(version, _devices_manager);
    status.sessions = collect_sessions(version, _engine);
    // The context's force scale is converted to double for the record.
    status.global.force_scale = static_cast<double>(_context.get_force_scale());
    status.global.serial_enable = _context.is_serial_enabled();
    return send_json(response, status);
}

devices_report http_manager::collect_devices(version version, devices_manager& devices_manager) {
    devices_snapshot snapshot = devices_manager.snapshot(false);
    // Only v3_0 selects the 3.0 device schema; any other version falls through to 3.1.
    if (version == version::v3_0) {
        serialization::devices::v3_0::all report;
        serialization::to_devices_v3_0(snapshot, report);
        return report;
    }
    serialization::devices::v3_1::all report;
    // The snapshot is moved here because nothing reads it afterwards; either report record
    // converts into the returned devices_report.
    serialization::to_devices_v3_1(std::move(snapshot), report);
    return report;
}

serialization::sessions::v3_0::all http_manager::collect_sessions(version version, engine& engine) {
    // Both versions return the same record type; the version only chooses which sessions manager
    // is read.
    return to_sessions_all(version == version::v3_0 ? engine.get_sessions_manager_v3_0()
                                                    : engine.get_sessions_manager_v3_1());
}

int http_manager::force_scale(const http_request& in, http_response& out) {
    // force_scale, grip_dropped_simulation_stopper and screensaver_enable act on the context; the
    // next four act on the devices manager, and serial_enable acts on the engine.
    return handle_settings<force_scale_request>(in, out, _context, force_scale_endpoint);
}

int http_manager::gravity_compensation(const http_request& in, http_response& out) {
    return handle_settings<gravity_compensation_request>(in, out, _devices_manager, gravity_compensation_endpoint);
}

int http_manager::torque_scaling(const http_request& in, http_response& out) {
    return handle_settings<torque_scaling_request>(in, out, _devices_manager, torque_scaling_endpoint);
}

int http_manager::device_handedness(const http_request& in, http_response& out) {
    return handle_settings<device_handedness_request>(in, out, _devices_manager, device_handedness_endpoint);
}

int http_manager::save_configuration(const http_request& in, http_response& out) {
    return handle_settings<save_configuration_request>(in, out, _devices_manager, save_configuration_endpoint);
}

int http_manager::serial_enable(const http_request& in, http_response& out) {
    // serial_enable and screensaver_enable share enable_request but reach different targets
    // through different endpoints.
    return handle_settings<enable_request>(in, out, _engine, serial_enable_endpoint);
}

int http_manager::grip_dropped_simulation_stopper(const http_request& in, http_response& out) {
    return handle_settings<grip_dropped_simulation_stopper_request>(in, out, _context,
                                                                    grip_dropped_simulation_stopper_endpoint);
}

int http_manager::screensaver_enable(const http_request& in, http_response& out) {
    return handle_settings<enable_request>(in, out, _context, screensaver_enable_endpoint);
}

}  // namespace corvane::service
