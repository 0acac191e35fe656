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
    std::uint32_t port = 10000;
    std::uint32_t port_3_1 = 10001;
    std::uint32_t events_port = 10020;  // unkeyed
};

struct detection_config {
    std::set<std::string> blacklisted_ports;
    std::uint32_t max_number_retry = 5;
    std::uint32_t timeout = 5;                        // seconds
    std::uint32_t period = 500;                       // engine tick, milliseconds
    std::uint32_t detection_failure_log_delay = 10;  // seconds
    // Unkeyed lists.
    std::vector<std::string> allowed_port_descriptions;
    std::vector<std::string> vendor_ids;
    std::vector<std::string> wireless_port_descriptions;
    std::vector<std::string> driver_service_names;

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
    vantor_workspace_config left_workspace = with_cursor_offset({0.022F, 0.14F, -0.2F});
    vantor_workspace_config right_workspace = with_cursor_offset({-0.022F, 0.14F, -0.2F});
    vantor_workspace_config pellox_workspace = with_cursor_offset({-0.14F, 0.08F, -0.03F});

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
    zelvo_grip_device_config wireless_zelvo_grip;
};

struct other_config {
    float force_scale = 1.0F;
    bool serial_enable = true;
};

struct zelvo_grip_stopper_config {
    bool enable = false;
    std::uint32_t hall = 17;
    float min_ez_trigger = 0.97F;
    float min_ez_release = 0.85F;
    std::uint32_t hold_duration = 200;  // milliseconds
};

struct screensaver_config {
    bool enable = false;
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
    std::uint32_t idle_delay = 5000;                        // milliseconds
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
// a detection period below 1 ms keeps its default.
void check_loaded_config(engine_config& config);

}  // namespace corvane::service::config

// JSON keys, in declaration (and file) order.
namespace corvane::serialization::json {

#define CORVANE_CONFIG_FIELD(type, name) member(#name, &corvane::service::config::type::name)

template <>
struct meta<corvane::service::config::networking_config> {
    static constexpr auto fields = std::tuple{CORVANE_CONFIG_FIELD(networking_config, port),
                                              member("port_3.1", &corvane::service::config::networking_config::port_3_1)};
};

template <>
struct meta<corvane::service::config::detection_config> {
    static constexpr auto fields = std::tuple{CORVANE_CONFIG_FIELD(detection_config, blacklisted_ports),
                                              CORVANE_CONFIG_FIELD(detection_config, max_number_retry),
                                              CORVANE_CONFIG_FIELD(detection_config, timeout),
                                              CORVANE_CONFIG_FIELD(detection_config, period),
                                              CORVANE_CONFIG_FIELD(detection_config, detection_failure_log_delay)};
};

template <>
struct meta<corvane::service::config::vantor_workspace_config> {
    static constexpr auto fields = std::tuple{CORVANE_CONFIG_FIELD(vantor_workspace_config, basis_converter_enabled),
                                              CORVANE_CONFIG_FIELD(vantor_workspace_config, basis),
                                              CORVANE_CONFIG_FIELD(vantor_workspace_config, coordinate_origin),
                                              CORVANE_CONFIG_FIELD(vantor_workspace_config, cursor_offset),
                                              CORVANE_CONFIG_FIELD(vantor_workspace_config, transform_enabled),
                                              CORVANE_CONFIG_FIELD(vantor_workspace_config, transform)};
};

template <>
struct meta<corvane::service::config::zelvo_grip_workspace_config> {
    static constexpr auto fields =
        std::tuple{CORVANE_CONFIG_FIELD(zelvo_grip_workspace_config, basis_converter_enabled),
                   CORVANE_CONFIG_FIELD(zelvo_grip_workspace_config, basis),
                   CORVANE_CONFIG_FIELD(zelvo_grip_workspace_config, transform_enabled),
                   CORVANE_CONFIG_FIELD(zelvo_grip_workspace_config, transform)};
};

template <>
struct meta<corvane::service::config::vantor_device_config> {
    static constexpr auto fields = std::tuple{CORVANE_CONFIG_FIELD(vantor_device_config, idle_body_orientation_query),
                                              CORVANE_CONFIG_FIELD(vantor_device_config, left_workspace),
                                              CORVANE_CONFIG_FIELD(vantor_device_config, right_workspace),
                                              CORVANE_CONFIG_FIELD(vantor_device_config, pellox_workspace)};
};

template <>
struct meta<corvane::service::config::one_euro_filter_config> {
    static constexpr auto fields = std::tuple{CORVANE_CONFIG_FIELD(one_euro_filter_config, min_cutoff),
                                              CORVANE_CONFIG_FIELD(one_euro_filter_config, beta),
                                              CORVANE_CONFIG_FIELD(one_euro_filter_config, d_cutoff)};
};

template <>
struct meta<corvane::service::config::filter_config> {
    static constexpr auto fields =
        std::tuple{CORVANE_CONFIG_FIELD(filter_config, enabled), CORVANE_CONFIG_FIELD(filter_config, oef)};
};

template <>
struct meta<corvane::service::config::zelvo_grip_device_config> {
    static constexpr auto fields = std::tuple{CORVANE_CONFIG_FIELD(zelvo_grip_device_config, filter),
                                              CORVANE_CONFIG_FIELD(zelvo_grip_device_config, workspace)};
};

template <>
struct meta<corvane::service::config::devices_config> {
    static constexpr auto fields = std::tuple{CORVANE_CONFIG_FIELD(devices_config, vantor),
                                              CORVANE_CONFIG_FIELD(devices_config, zelvo_grip),
                                              CORVANE_CONFIG_FIELD(devices_config, wireless_zelvo_grip)};
};

template <>
struct meta<corvane::service::config::other_config> {
    static constexpr auto fields =
        std::tuple{CORVANE_CONFIG_FIELD(other_config, force_scale), CORVANE_CONFIG_FIELD(other_config, serial_enable)};
};

template <>
struct meta<corvane::service::config::zelvo_grip_stopper_config> {
    static constexpr auto fields = std::tuple{CORVANE_CONFIG_FIELD(zelvo_grip_stopper_config, enable),
                                              CORVANE_CONFIG_FIELD(zelvo_grip_stopper_config, hall),
                                              CORVANE_CONFIG_FIELD(zelvo_grip_stopper_config, min_ez_trigger),
                                              CORVANE_CONFIG_FIELD(zelvo_grip_stopper_config, min_ez_release),
                                              CORVANE_CONFIG_FIELD(zelvo_grip_stopper_config, hold_duration)};
};

template <>
struct meta<corvane::service::config::screensaver_config> {
    static constexpr auto fields =
        std::tuple{CORVANE_CONFIG_FIELD(screensaver_config, enable),
                   CORVANE_CONFIG_FIELD(screensaver_config, left_handed_points),
                   CORVANE_CONFIG_FIELD(screensaver_config, right_handed_points),
                   CORVANE_CONFIG_FIELD(screensaver_config, pellox_points),
                   CORVANE_CONFIG_FIELD(screensaver_config, speed),
                   CORVANE_CONFIG_FIELD(screensaver_config, distracted_speed),
                   CORVANE_CONFIG_FIELD(screensaver_config, onboarding_distraction_distance_threshold),
                   CORVANE_CONFIG_FIELD(screensaver_config, distraction_distance_threshold),
                   CORVANE_CONFIG_FIELD(screensaver_config, idle_distance_threshold),
                   CORVANE_CONFIG_FIELD(screensaver_config, idle_delay),
                   CORVANE_CONFIG_FIELD(screensaver_config, offboarding_force_disable_duration)};
};

template <>
struct meta<corvane::service::config::extensions_config> {
    static constexpr auto fields = std::tuple{CORVANE_CONFIG_FIELD(extensions_config, zelvo_grip_stopper),
                                              CORVANE_CONFIG_FIELD(extensions_config, screensaver)};
};

template <>
struct meta<corvane::service::config::engine_config> {
    static constexpr auto fields =
        std::tuple{CORVANE_CONFIG_FIELD(engine_config, networking), CORVANE_CONFIG_FIELD(engine_config, detection),
                   CORVANE_CONFIG_FIELD(engine_config, devices), CORVANE_CONFIG_FIELD(engine_config, other),
                   CORVANE_CONFIG_FIELD(engine_config, extensions)};
};

#undef CORVANE_CONFIG_FIELD

}  // namespace corvane::serialization::json
