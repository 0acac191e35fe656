/*
 * Declares the configuration sections nested under engine_config and registers each with the JSON
 * layer, so load_config can serialise the defaults and read a file back into a fresh record. Every
 * section is a struct with member initialisers, and the record lists at the end decide which
 * members are keyed. check_loaded_config is the hook that config_detail::check_loaded finds by
 * name and runs on a record that was read successfully.
 */
#pragma once
// engine_config: the whole service configuration, five sections of plain values with
// their defaults; a default-constructed record is complete. Keyed members are the
// configuration file's JSON form (declared below, in file order); unkeyed members
// (events_port and the four detection lists) never reach the file and keep defaults.
// Plain value types: copy freely, no locking, no checks on values.

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/config/coordinate_origin.hpp"
#include "core/json/meta.hpp"
#include "core/math/basis_converter.hpp"
#include "core/math/transform.hpp"
#include "core/math/vector.hpp"
#include "core/math_json.hpp"

namespace corvane::service::config {

struct networking_config {
    // check_loaded_config puts back 10000 when a file gives 0 or a value above 65535.
    std::uint32_t port = 10000;
    // Keyed "port_3.1" in the file and repaired the same way, falling back to 10001.
    std::uint32_t port_3_1 = 10001;
    std::uint32_t events_port = 10020;  // unkeyed
};

struct detection_config {
    // A std::set, so duplicate names read from the file collapse into one.
    std::set<std::string> blacklisted_ports;
    std::uint32_t max_number_retry = 5;
    std::uint32_t timeout = 5;                       // seconds
    // Must be at least 1 after loading: a file value of 0 is replaced by 500.
    std::uint32_t period = 500;                      // engine tick, milliseconds
    std::uint32_t detection_failure_log_delay = 10;  // seconds
    // Unkeyed lists.
    std::vector<std::string> allowed_port_descriptions;
    std::vector<std::string> vendor_ids;
    std::vector<std::string> wireless_port_descriptions;
    std::vector<std::string> driver_service_names;

    // Declared, not defaulted: the constructor in engine_config.cpp fills the four lists, so a
    // default-constructed section is complete only through it.
    detection_config();
};

struct vantor_workspace_config {
    bool basis_converter_enabled = false;
    core::basis_converter basis;
    config::coordinate_origin coordinate_origin = config::coordinate_origin::device_base;
    core::vec3 cursor_offset{0.0F, 0.0F, 0.0F};
    bool transform_enabled = false;
    core::math::transform transform;
};

struct zelvo_grip_workspace_config {
    bool basis_converter_enabled = false;
    core::basis_converter basis;
    bool transform_enabled = false;
    core::math::transform transform;
};

struct vantor_device_config {
    bool idle_body_orientation_query = false;
    // Each workspace starts from the defaults with only cursor_offset changed; the left and right
    // offsets differ only in the sign of x (0.022 against -0.022).
    vantor_workspace_config left_workspace = with_cursor_offset({0.022F, 0.14F, -0.2F});
    vantor_workspace_config right_workspace = with_cursor_offset({-0.022F, 0.14F, -0.2F});
    vantor_workspace_config pellox_workspace = with_cursor_offset({-0.14F, 0.08F, -0.03F});

    // Callable from the default member initialisers above because those are evaluated in the
    // complete-class context.
    static vantor_workspace_config with_cursor_offset(const core::vec3& offset) {
        vantor_workspace_config workspace;
        workspace.cursor_offset = offset;
        return workspace;
    }
};

struct one_euro_filter_config {
    float min_cutoff = 0.5F;
    float beta = 1.8F;
    float d_cutoff = 1.0F;
};

struct filter_config {
    bool enabled = false;
    one_euro_filter_config oef;
};

struct zelvo_grip_device_config {
    filter_config filter;
    zelvo_grip_workspace_config workspace;
};

struct devices_config {
    vantor_device_config vantor;
    zelvo_grip_device_config zelvo_grip;
    // The same section type as zelvo_grip, so both start with equal defaults but are keyed
    // separately in the file.
    zelvo_grip_device_config wireless_zelvo_grip;
};

struct other_config {
    float force_scale = 1.0F;
    bool serial_enable = true;
};

struct zelvo_grip_stopper_config {
    bool enable = false;
    std::uint32_t hall = 17;
    // The default trigger threshold 0.97 sits above the default release threshold 0.85.
    float min_ez_trigger = 0.97F;
    float min_ez_release = 0.85F;
    std::uint32_t hold_duration = 200;  // milliseconds
};

struct screensaver_config {
    bool enable = false;
    // Each of the three point lists holds four default vec3 points, written as x, y, z.
    std::vector<core::vec3> left_handed_points{
        {-0.025F, -0.2F, 0.15F}, {-0.025F, -0.1F, 0.1F}, {-0.025F, -0.05F, 0.15F}, {-0.025F, -0.1F, 0.25F}};
    std::vector<core::vec3> right_handed_points{
        {0.15F, -0.15F, 0.2F}, {0.04F, -0.15F, 0.28F}, {-0.05F, -0.18F, 0.2F}, {0.03F, -0.15F, 0.15F}};
    std::vector<core::vec3> pellox_points{
        {0.04F, -0.1F, 0.06F}, {0.17F, -0.1F, 0.06F}, {0.17F, -0.11F, -0.03F}, {0.04F, -0.11F, -0.03F}};
    float speed = 0.05F;
    float distracted_speed = 0.01F;
    float onboarding_distraction_distance_threshold = 0.06F;
    float distraction_distance_threshold = 0.015F;
    float idle_distance_threshold = 0.01F;
    // 5000 ms is 5 s; the offboarding duration below is half a second.
    std::uint32_t idle_delay = 5000;                         // milliseconds
    std::uint32_t offboarding_force_disable_duration = 500;  // milliseconds
};

struct extensions_config {
    zelvo_grip_stopper_config zelvo_grip_stopper;
    screensaver_config screensaver;
};

struct engine_config {
    networking_config networking;
    detection_config detection;
    devices_config devices;
    other_config other;
    extensions_config extensions;
};

// Repairs values read from a file that the service cannot run with (logged as warnings):
// a detection period below 1 ms, or a session port outside 1-65535, keeps its default.
void check_loaded_config(engine_config& config);

}  // namespace corvane::service::config

// JSON keys, in declaration (and file) order. Keys are the member names except "port_3.1".
template <>
struct corvane::serialization::json::meta<corvane::service::config::networking_config> {
    using T = corvane::service::config::networking_config;
    // Written by hand instead of with CORVANE_JSON_RECORD because "port_3.1" cannot be a C++
    // member name and events_port must stay out of the file.
    static constexpr auto fields = std::tuple{member("port", &T::port), member("port_3.1", &T::port_3_1)};
};
// Lists only the first five members, so the four lists built by the constructor never reach the
// file.
CORVANE_JSON_RECORD(corvane::service::config::detection_config, blacklisted_ports, max_number_retry, timeout, period,
                    detection_failure_log_delay);
// coordinate_origin is written and read by name through the CORVANE_JSON_ENUM in
// coordinate_origin.hpp.
CORVANE_JSON_RECORD(corvane::service::config::vantor_workspace_config, basis_converter_enabled, basis,
                    coordinate_origin, cursor_offset, transform_enabled, transform);
CORVANE_JSON_RECORD(corvane::service::config::zelvo_grip_workspace_config, basis_converter_enabled, basis,
                    transform_enabled, transform);
CORVANE_JSON_RECORD(corvane::service::config::vantor_device_config, idle_body_orientation_query, left_workspace,
                    right_workspace, pellox_workspace);
CORVANE_JSON_RECORD(corvane::service::config::one_euro_filter_config, min_cutoff, beta, d_cutoff);
CORVANE_JSON_RECORD(corvane::service::config::filter_config, enabled, oef);
CORVANE_JSON_RECORD(corvane::service::config::zelvo_grip_device_config, filter, workspace);
CORVANE_JSON_RECORD(corvane::service::config::devices_config, vantor, zelvo_grip, wireless_zelvo_grip);
CORVANE_JSON_RECORD(corvane::service::config::other_config, force_scale, serial_enable);
CORVANE_JSON_RECORD(corvane::service::config::zelvo_grip_stopper_config, enable, hall, min_ez_trigger, min_ez_release,
                    hold_duration);
CORVANE_JSON_RECORD(corvane::service::config::screensaver_config, enable, left_handed_points, right_handed_points,
                    pellox_points, speed, distracted_speed, onboarding_distraction_distance_threshold,
                    distraction_distance_threshold, idle_distance_threshold, idle_delay,
                    offboarding_force_disable_duration);
CORVANE_JSON_RECORD(corvane::service::config::extensions_config, zelvo_grip_stopper, screensaver);
// The top-level record: the file's root object holds these five keys, each mapped to its section's
// record above.
CORVANE_JSON_RECORD(corvane::service::config::engine_config, networking, detection, devices, other, extensions);
