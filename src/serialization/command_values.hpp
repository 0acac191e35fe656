#pragma once
// The three numbers of an arm command, decoded from the raw text of its "values": a JSON
// object holding exactly the keys x, y, z (a vector) or a0, a1, a2 (joint angles or
// torques), in any order, each a number. Shared by both command schemas. Stateless.

#include <string_view>

#include "core/math/vector.hpp"

namespace corvane::serialization::commands {

// True for the arm commands that move the arm with their three values; both schemas name
// them alike.
bool is_motion_command(std::string_view name);

// True and out set when raw decodes; false and out untouched otherwise.
bool decode_vantor_values(std::string_view raw, core::vec3& out);

// The warning for a motion command left out of a batch because its values did not decode.
void warn_dropped_command(std::string_view command_name);

}  // namespace corvane::serialization::commands
