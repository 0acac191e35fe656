#pragma once
// Bodies of the HTTP API: the reply of every settings request, the version report and the request
// records of the settings endpoints, with their JSON keys in writing order. Plain values built for
// one request on the server thread that handles it; the version report is built once and shared.
// Request bodies are read by read_request (request_reader.hpp), replies written by send_json.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/meta.hpp"
#include "devices/device_state_json.hpp"  // the handedness names
#include "devices/device_types.hpp"

namespace corvane::service {

// The answer of every settings request: ok, or refused with the reason.
struct endpoint_response {
    bool ok = true;
    std::string error;
};

struct version_response {
    std::string project_name;
    std::string project_version;
    std::string git_branch;
    std::string git_tag;
    std::string git_hash;
    std::string git_describe;
    std::string build_time;
};

// From the build information; the same texts for the life of the process.
version_response make_version_response();

struct force_scale_request {
    float force_scale = 0.0F;
};

struct gravity_compensation_request {
    std::string device_id;
    bool enable = false;
    float gravity_scaling_factor = 0.0F;
};

struct torque_scaling_request {
    std::string device_id;
    bool enable = false;
};

struct device_handedness_request {
    std::string device_id;
    devices::vantor_handedness handedness = devices::vantor_handedness::unknown;
};

struct save_configuration_request {
    std::string device_id;
};

// /serial_enable and the screensaver switch.
struct enable_request {
    bool enable = false;
};

struct grip_dropped_simulation_stopper_request {
    bool enable = false;
    std::int32_t hall = 0;  // read, not used: the stopper keeps its configured threshold
};

// Keys a request may leave out; every other key of a request record must be in the body.
template <class T>
struct request_traits {
    static constexpr std::string_view optional_key{};
};

template <>
struct request_traits<grip_dropped_simulation_stopper_request> {
    static constexpr std::string_view optional_key = "hall";
};

}  // namespace corvane::service

CORVANE_JSON_RECORD(corvane::service::endpoint_response, ok, error);
CORVANE_JSON_RECORD(corvane::service::version_response, project_name, project_version, git_branch, git_tag, git_hash,
                    git_describe, build_time);
CORVANE_JSON_RECORD(corvane::service::force_scale_request, force_scale);
CORVANE_JSON_RECORD(corvane::service::gravity_compensation_request, device_id, enable, gravity_scaling_factor);
CORVANE_JSON_RECORD(corvane::service::torque_scaling_request, device_id, enable);
CORVANE_JSON_RECORD(corvane::service::device_handedness_request, device_id, handedness);
CORVANE_JSON_RECORD(corvane::service::save_configuration_request, device_id);
CORVANE_JSON_RECORD(corvane::service::enable_request, enable);
CORVANE_JSON_RECORD(corvane::service::grip_dropped_simulation_stopper_request, enable, hall);
