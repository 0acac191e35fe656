#pragma once
// A record the size and shape of a session snapshot (two arms with workspaces, two
// wireless handles: nested records, enums, texts, about seventy floats), declared for
// both the project's serializer and nlohmann-json so the two run on the same data.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/meta.hpp"

namespace corvane::bench {

enum class control_mode : std::int32_t { idle = 0, position = 1, force = 2 };
enum class handedness : std::int32_t { unknown = 0, left = 1, right = 2 };

struct vec {
    float x = 0, y = 0, z = 0;
};
struct quat {
    float x = 0, y = 0, z = 0, w = 1;
};
struct angles {
    float a0 = 0, a1 = 0, a2 = 0;
};
struct gravity {
    bool enabled = false;
    float scaling_factor = 0;
};
struct workspace {
    bool basis_converter_enabled = false;
    std::string basis = "XYZ";
    vec cursor_offset;
    bool transform_enabled = false;
    vec position;
    quat rotation;
    vec scale{1, 1, 1};
};
struct arm_config {
    std::string extended_device_id;
    std::string extended_firmware_version;
    gravity gravity_compensation;
    handedness hand = handedness::unknown;
};
struct arm_state {
    angles angular_position;
    angles angular_velocity;
    quat body_orientation;
    vec cursor_position;
    vec cursor_velocity;
    bool calibrated = false;
    bool in_use = false;
    bool ready = false;
    control_mode mode = control_mode::idle;
};
struct arm {
    std::string device_id;
    arm_config config;
    arm_state state;
    workspace space;
};
struct buttons {
    bool a = false, b = false, c = false;
};
struct handle {
    std::string device_id;
    float battery_level = 0;
    buttons pressed;
    std::uint32_t hall = 0;
    quat orientation;
};
struct snapshot {
    std::uint32_t session_id = 0;
    std::vector<arm> vantor3;
    std::vector<handle> wireless_zelvo_grip;
};

NLOHMANN_JSON_SERIALIZE_ENUM(control_mode, {{control_mode::idle, "idle"},
                                            {control_mode::position, "position"},
                                            {control_mode::force, "force"}})
NLOHMANN_JSON_SERIALIZE_ENUM(handedness,
                             {{handedness::unknown, "unknown"}, {handedness::left, "left"}, {handedness::right, "right"}})
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(vec, x, y, z)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(quat, x, y, z, w)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(angles, a0, a1, a2)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(gravity, enabled, scaling_factor)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(workspace, basis_converter_enabled, basis, cursor_offset, transform_enabled,
                                   position, rotation, scale)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(arm_config, extended_device_id, extended_firmware_version, gravity_compensation,
                                   hand)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(arm_state, angular_position, angular_velocity, body_orientation, cursor_position,
                                   cursor_velocity, calibrated, in_use, ready, mode)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(arm, device_id, config, state, space)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(buttons, a, b, c)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(handle, device_id, battery_level, pressed, hall, orientation)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(snapshot, session_id, vantor3, wireless_zelvo_grip)

}  // namespace corvane::bench

namespace corvane::serialization::json {

#define BENCH_FIELD(type, name) member(#name, &corvane::bench::type::name)

template <>
struct enum_names<corvane::bench::control_mode> {
    using E = corvane::bench::control_mode;
    static constexpr std::array<enum_name<E>, 3> names{
        {{E::idle, "idle"}, {E::position, "position"}, {E::force, "force"}}};
};
template <>
struct enum_names<corvane::bench::handedness> {
    using E = corvane::bench::handedness;
    static constexpr std::array<enum_name<E>, 3> names{
        {{E::unknown, "unknown"}, {E::left, "left"}, {E::right, "right"}}};
};
template <>
struct meta<corvane::bench::vec> {
    static constexpr auto fields = std::tuple{BENCH_FIELD(vec, x), BENCH_FIELD(vec, y), BENCH_FIELD(vec, z)};
};
template <>
struct meta<corvane::bench::quat> {
    static constexpr auto fields =
        std::tuple{BENCH_FIELD(quat, x), BENCH_FIELD(quat, y), BENCH_FIELD(quat, z), BENCH_FIELD(quat, w)};
};
template <>
struct meta<corvane::bench::angles> {
    static constexpr auto fields =
        std::tuple{BENCH_FIELD(angles, a0), BENCH_FIELD(angles, a1), BENCH_FIELD(angles, a2)};
};
template <>
struct meta<corvane::bench::gravity> {
    static constexpr auto fields = std::tuple{BENCH_FIELD(gravity, enabled), BENCH_FIELD(gravity, scaling_factor)};
};
template <>
struct meta<corvane::bench::workspace> {
    static constexpr auto fields =
        std::tuple{BENCH_FIELD(workspace, basis_converter_enabled), BENCH_FIELD(workspace, basis),
                   BENCH_FIELD(workspace, cursor_offset), BENCH_FIELD(workspace, transform_enabled),
                   BENCH_FIELD(workspace, position), BENCH_FIELD(workspace, rotation), BENCH_FIELD(workspace, scale)};
};
template <>
struct meta<corvane::bench::arm_config> {
    static constexpr auto fields =
        std::tuple{BENCH_FIELD(arm_config, extended_device_id), BENCH_FIELD(arm_config, extended_firmware_version),
                   BENCH_FIELD(arm_config, gravity_compensation), BENCH_FIELD(arm_config, hand)};
};
template <>
struct meta<corvane::bench::arm_state> {
    static constexpr auto fields = std::tuple{
        BENCH_FIELD(arm_state, angular_position), BENCH_FIELD(arm_state, angular_velocity),
        BENCH_FIELD(arm_state, body_orientation), BENCH_FIELD(arm_state, cursor_position),
        BENCH_FIELD(arm_state, cursor_velocity),  BENCH_FIELD(arm_state, calibrated),
        BENCH_FIELD(arm_state, in_use),           BENCH_FIELD(arm_state, ready),
        BENCH_FIELD(arm_state, mode)};
};
template <>
struct meta<corvane::bench::arm> {
    static constexpr auto fields = std::tuple{BENCH_FIELD(arm, device_id), BENCH_FIELD(arm, config),
                                              BENCH_FIELD(arm, state), BENCH_FIELD(arm, space)};
};
template <>
struct meta<corvane::bench::buttons> {
    static constexpr auto fields = std::tuple{BENCH_FIELD(buttons, a), BENCH_FIELD(buttons, b), BENCH_FIELD(buttons, c)};
};
template <>
struct meta<corvane::bench::handle> {
    static constexpr auto fields =
        std::tuple{BENCH_FIELD(handle, device_id), BENCH_FIELD(handle, battery_level), BENCH_FIELD(handle, pressed),
                   BENCH_FIELD(handle, hall), BENCH_FIELD(handle, orientation)};
};
template <>
struct meta<corvane::bench::snapshot> {
    static constexpr auto fields = std::tuple{BENCH_FIELD(snapshot, session_id), BENCH_FIELD(snapshot, vantor3),
                                              BENCH_FIELD(snapshot, wireless_zelvo_grip)};
};

#undef BENCH_FIELD

}  // namespace corvane::serialization::json
