#pragma once
// Command batch of a schema 3.0 client: per device kind, an ordered map from device id to
// that device's list of commands. Only read, with serializer<0>::deserialize; a failed
// read returns false and the batch must not be applied. An arm command's "values" are
// cut out raw and decoded as x, y, z or a0, a1, a2; a motion command whose values are
// missing or do not decode is dropped from its list with a warning (never turned into
// zeros, which would drive the arm to the origin). Reading is stateless, any thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "serialization/wire_values.hpp"

namespace corvane::serialization::commands::v3_0 {

enum class vantor_command_type : std::int32_t {
    unknown = 0,
    set_cursor_position = 1,
    set_cursor_force = 2,
    set_angular_position = 3,
    set_angular_torque = 4,
    probe_position = 5,
    probe_angles = 6,
};

enum class zelvo_grip_command_type : std::int32_t { unknown = 0, probe_orientation = 1 };

enum class wireless_zelvo_grip_command_type : std::int32_t { unknown = 0, probe_orientation = 1 };

struct vantor_command {
    vantor_command_type command = vantor_command_type::unknown;
    core::vec3 values{0.0F, 0.0F, 0.0F};
    // Not on the wire: whether the last "values" of this command decoded.
    bool values_decoded = false;
};

struct zelvo_grip_command {
    zelvo_grip_command_type command = zelvo_grip_command_type::unknown;
};

struct wireless_zelvo_grip_command {
    wireless_zelvo_grip_command_type command = wireless_zelvo_grip_command_type::unknown;
};

struct devices_commands {
    std::map<std::string, std::vector<vantor_command>> vantor3;
    std::map<std::string, std::vector<zelvo_grip_command>> zelvo_grip;
    std::map<std::string, std::vector<wireless_zelvo_grip_command>> wireless_zelvo_grip;
};

// True for the commands that move the arm with their three values.
bool needs_values(vantor_command_type type);

// Decodes the raw "values" text into the command (values and values_decoded).
void read_vantor_command_values_v3_0(vantor_command& command, std::string_view raw);

// One arm's command list: read in place like any list, then the motion commands without
// decodable values are removed, each with a warning.
void read_vantor_command_list(std::vector<vantor_command>& list, json::reader& r);

}  // namespace corvane::serialization::commands::v3_0

CORVANE_JSON_ENUM(corvane::serialization::commands::v3_0::vantor_command_type, unknown, set_cursor_position,
                  set_cursor_force, set_angular_position, set_angular_torque, probe_position, probe_angles);
CORVANE_JSON_ENUM(corvane::serialization::commands::v3_0::zelvo_grip_command_type, unknown, probe_orientation);
CORVANE_JSON_ENUM(corvane::serialization::commands::v3_0::wireless_zelvo_grip_command_type, unknown,
                  probe_orientation);
CORVANE_JSON_RECORD(corvane::serialization::commands::v3_0::zelvo_grip_command, command);
CORVANE_JSON_RECORD(corvane::serialization::commands::v3_0::wireless_zelvo_grip_command, command);
CORVANE_JSON_RECORD(corvane::serialization::commands::v3_0::devices_commands, vantor3, zelvo_grip,
                    wireless_zelvo_grip);

template <>
struct corvane::serialization::json::meta<corvane::serialization::commands::v3_0::vantor_command> {
    using T = corvane::serialization::commands::v3_0::vantor_command;
    static constexpr auto fields =
        std::tuple{member("command", &T::command),
                   raw_hook("values", &corvane::serialization::commands::v3_0::read_vantor_command_values_v3_0)};
};

template <>
struct corvane::serialization::json::codec<std::vector<corvane::serialization::commands::v3_0::vantor_command>> {
    static void read(std::vector<corvane::serialization::commands::v3_0::vantor_command>& list, reader& r) {
        corvane::serialization::commands::v3_0::read_vantor_command_list(list, r);
    }
};
