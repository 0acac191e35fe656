#pragma once
// Command batch of a schema 3.1 client: session-wide commands, then per device its
// commands keyed by command name. Only read, with serializer<0>::deserialize; a failed
// read returns false and the batch must not be applied. An arm's "commands" object is
// split member by member: a name of vantor_command_type is a built-in command, read as
// vantor_command_data (a bad one fails the read); any other name is a plugin command,
// kept as the raw text of its value. A motion command whose "values" are missing or do
// not decode as x, y, z or a0, a1, a2 is dropped with a warning (never turned into
// zeros). Reading is stateless, any thread.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "serialization/wire_values.hpp"

namespace corvane::serialization::commands::v3_1 {

enum class session_command_type : std::int32_t {
    unknown = 0,
    force_render_full_state = 1,
    set_coordinate_origin = 2,
    set_basis = 3,
    set_transform = 4,
    force_render_state = 5,
};

struct session_command_data {
    bool execute = true;
    serialization::coordinate_origin coordinate_origin = serialization::coordinate_origin::device_base;
    core::basis_converter basis;
    core::math::transform transform;
};

enum class vantor_command_type : std::int32_t {
    unknown = 0,
    set_coordinate_origin = 1,
    set_basis = 2,
    set_transform = 3,
    set_cursor_position = 4,
    set_cursor_force = 5,
    set_angular_position = 6,
    set_angular_torque = 7,
    probe_position = 8,
    probe_cursor_position = 9,
    probe_angular_position = 10,
};

struct vantor_command_data {
    core::vec3 values{0.0F, 0.0F, 0.0F};
    bool execute = true;
    serialization::coordinate_origin coordinate_origin = serialization::coordinate_origin::device_base;
    core::math::transform transform;
    core::basis_converter basis;
    // Not on the wire: whether the last "values" of this command decoded.
    bool values_decoded = false;
};

struct vantor_device_commands {
    std::string device_id;
    std::map<vantor_command_type, vantor_command_data> commands;
    // Plugin command name -> the raw JSON text of its value.
    std::map<std::string, std::string> plugin_commands;
};

enum class zelvo_grip_command_type : std::int32_t { unknown = 0, set_basis = 1, set_transform = 2, probe_orientation = 3 };

struct zelvo_grip_command_data {
    bool execute = true;
    core::basis_converter basis;
    core::math::transform transform;
};

struct zg_device_commands {
    std::string device_id;
    std::map<zelvo_grip_command_type, zelvo_grip_command_data> commands;
};

enum class wireless_zelvo_grip_command_type : std::int32_t {
    unknown = 0,
    set_basis = 1,
    set_transform = 2,
    set_extension_data = 3,
    probe_orientation = 4,
};

inline constexpr std::size_t EXTENSION_DATA_SIZE = 20;

struct wireless_zelvo_grip_command_data {
    bool execute = true;
    std::array<std::uint8_t, EXTENSION_DATA_SIZE> extension_data{};
    serialization::coordinate_origin coordinate_origin = serialization::coordinate_origin::device_base;
    core::basis_converter basis;
    core::math::transform transform;
};

struct wzg_device_commands {
    std::string device_id;
    std::map<wireless_zelvo_grip_command_type, wireless_zelvo_grip_command_data> commands;
};

struct incoming_commands {
    std::uint32_t session_id = 0;
    std::map<session_command_type, session_command_data> session;
    std::vector<vantor_device_commands> vantor3;
    std::vector<zg_device_commands> zelvo_grip;
    std::vector<wzg_device_commands> wireless_zelvo_grip;
};

// True for the commands that move the arm with their three values.
bool needs_values(vantor_command_type type);

// Decodes the raw "values" text into the command (values and values_decoded).
void read_vantor_command_values_v3_1(vantor_command_data& command, std::string_view raw);

// The value of an arm entry's "commands": both maps are replaced by what it holds. A
// value that is not an object (null, an array, a number) leaves them empty.
void read_vantor_device_commands(vantor_device_commands& entry, json::reader& r);

}  // namespace corvane::serialization::commands::v3_1

CORVANE_JSON_ENUM(corvane::serialization::commands::v3_1::session_command_type, unknown, force_render_full_state,
                  set_coordinate_origin, set_basis, set_transform, force_render_state);
CORVANE_JSON_ENUM(corvane::serialization::commands::v3_1::vantor_command_type, unknown, set_coordinate_origin,
                  set_basis, set_transform, set_cursor_position, set_cursor_force, set_angular_position,
                  set_angular_torque, probe_position, probe_cursor_position, probe_angular_position);
CORVANE_JSON_ENUM(corvane::serialization::commands::v3_1::zelvo_grip_command_type, unknown, set_basis,
                  set_transform, probe_orientation);
CORVANE_JSON_ENUM(corvane::serialization::commands::v3_1::wireless_zelvo_grip_command_type, unknown, set_basis,
                  set_transform, set_extension_data, probe_orientation);
CORVANE_JSON_RECORD(corvane::serialization::commands::v3_1::session_command_data, execute, coordinate_origin, basis,
                    transform);
CORVANE_JSON_RECORD(corvane::serialization::commands::v3_1::zelvo_grip_command_data, execute, basis, transform);
CORVANE_JSON_RECORD(corvane::serialization::commands::v3_1::zg_device_commands, device_id, commands);
CORVANE_JSON_RECORD(corvane::serialization::commands::v3_1::wireless_zelvo_grip_command_data, execute,
                    extension_data, coordinate_origin, basis, transform);
CORVANE_JSON_RECORD(corvane::serialization::commands::v3_1::wzg_device_commands, device_id, commands);
CORVANE_JSON_RECORD(corvane::serialization::commands::v3_1::incoming_commands, session_id, session, vantor3,
                    zelvo_grip, wireless_zelvo_grip);

template <>
struct corvane::serialization::json::meta<corvane::serialization::commands::v3_1::vantor_command_data> {
    using T = corvane::serialization::commands::v3_1::vantor_command_data;
    static constexpr auto fields =
        std::tuple{member("execute", &T::execute),
                   raw_hook("values", &corvane::serialization::commands::v3_1::read_vantor_command_values_v3_1),
                   member("transform", &T::transform), member("coordinate_origin", &T::coordinate_origin),
                   member("basis", &T::basis)};
};

template <>
struct corvane::serialization::json::codec<corvane::serialization::commands::v3_1::vantor_device_commands> {
    using T = corvane::serialization::commands::v3_1::vantor_device_commands;
    static void read(T& entry, reader& r) {
        detail::read_object(r, [&entry](reader& rr) {
            std::string_view key;
            if (!rr.read_key(key)) return;
            if (detail::key_equals(key, "device_id")) {
                rr.read_string(entry.device_id);
            } else if (detail::key_equals(key, "commands")) {
                corvane::serialization::commands::v3_1::read_vantor_device_commands(entry, rr);
            } else {
                rr.skip_value();
            }
        });
    }
};
