/*
 * Reads a schema 3.0 arm command list in place, then drops the motion commands whose values did
 * not decode, with one warning per dropped command.
 */
#include "serialization/commands_v3_0.hpp"

#include <algorithm>

#include "serialization/command_values.hpp"

namespace corvane::serialization::commands::v3_0 {

bool needs_values(vantor_command_type type) {
    // An enum value with no JSON name counts as needing no values.
    const auto* name = json::detail::find_enum_name(type);
    return name != nullptr && is_motion_command(*name);
}

void read_vantor_command_values_v3_0(vantor_command& command, std::string_view raw) {
    command.values_decoded = decode_vantor_values(raw, command.values);
}

void read_vantor_command_list(std::vector<vantor_command>& list, json::reader& r) {
    std::size_t count = 0;
    json::detail::read_array(r, json::error_code::expected_bracket, [&](std::size_t index) {
        if (index >= list.size()) list.emplace_back();
        // An element read over an earlier one (a device id given twice) must bring values of its own.
        list[index].values_decoded = false;
        json::codec<vantor_command>::read(list[index], r);
        count = index + 1;
        return true;
    });
    if (r.failed()) return;
    // Trims elements left over from a longer earlier list; this is skipped on failure, when the
    // list stays partly overwritten.
    list.resize(count);
    const auto dropped = std::remove_if(list.begin(), list.end(), [](const vantor_command& command) {
        if (!needs_values(command.command) || command.values_decoded) return false;
        // The name is not null here, because needs_values returned true only for a named type.
        warn_dropped_command(*json::detail::find_enum_name(command.command));
        return true;
    });
    list.erase(dropped, list.end());
}

}  // namespace corvane::serialization::commands::v3_0
