#pragma once
// Bodies of the HTTP reports: the sessions report of one sessions manager (the same record for both
// schema versions) and the combined status. Built for one request on its server thread and
// dropped once sent. to_sessions_all copies each session's configs under that session's lock.

#include <cstdint>
#include <variant>
#include <vector>

#include "core/json/meta.hpp"
#include "serialization/snapshots_v3_0.hpp"
#include "serialization/snapshots_v3_1.hpp"
#include "service/manager/session.hpp"

namespace corvane::service {
class sessions_manager;
}

namespace corvane::serialization::sessions::v3_0 {

struct configs {
    std::uint32_t session_id = 0;
    std::vector<service::session::vantor_client_config> vantor_configs;
    std::vector<service::session::zelvo_grip_client_config> grip_configs;
};

struct all {
    std::uint32_t session_count = 0;
    std::vector<configs> sessions;  // ascending session id
};

}  // namespace corvane::serialization::sessions::v3_0

namespace corvane::service {

// A device report in the schema of its route, written as the held record alone.
using devices_report = std::variant<serialization::devices::v3_0::all, serialization::devices::v3_1::all>;

// The context settings the status shows.
struct status_settings {
    double force_scale = 0.0;
    bool serial_enable = false;
};

struct expert_status_response {
    serialization::json::raw_json detection;  // compact text of the detection manager
    devices_report devices;
    serialization::sessions::v3_0::all sessions;
    status_settings global;
};

// The live sessions of the manager, each with a copy of its per-device records.
serialization::sessions::v3_0::all to_sessions_all(const sessions_manager& manager);

}  // namespace corvane::service

CORVANE_JSON_RECORD(corvane::service::session::vantor_client_config, device_id, handedness, workspace);
CORVANE_JSON_RECORD(corvane::service::session::zelvo_grip_client_config, device_id, workspace);
CORVANE_JSON_RECORD(corvane::serialization::sessions::v3_0::configs, session_id, vantor_configs, grip_configs);
CORVANE_JSON_RECORD(corvane::serialization::sessions::v3_0::all, session_count, sessions);
CORVANE_JSON_RECORD(corvane::service::status_settings, force_scale, serial_enable);
CORVANE_JSON_RECORD(corvane::service::expert_status_response, detection, devices, sessions, global);
