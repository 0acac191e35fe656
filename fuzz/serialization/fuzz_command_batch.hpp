#pragma once
// One fuzz input through both command batch readers. Besides not crashing, a batch that
// reads must hold no motion command without decoded values and no plugin command under a
// built-in name. Shared by the libFuzzer target and the corpus replay test. Traps on a
// broken invariant.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_serializer.hpp"
#include "serialization/commands_v3_0.hpp"
#include "serialization/commands_v3_1.hpp"

namespace corvane::fuzz {

inline void check_v3_0(std::string_view text) {
    using namespace serialization::commands::v3_0;
    devices_commands batch;
    if (!serialization::serializer<0>::deserialize(text, batch)) return;
    for (const auto& [id, list] : batch.vantor3) {
        for (const auto& command : list) {
            if (needs_values(command.command) && !command.values_decoded) __builtin_trap();
        }
    }
}

inline void check_v3_1(std::string_view text) {
    using namespace serialization::commands::v3_1;
    incoming_commands batch;
    if (!serialization::serializer<0>::deserialize(text, batch)) return;
    for (const auto& arm : batch.vantor3) {
        for (const auto& [type, data] : arm.commands) {
            if (needs_values(type) && !data.values_decoded) __builtin_trap();
        }
        for (const auto& entry : serialization::json::enum_names<vantor_command_type>::names) {
            if (arm.plugin_commands.contains(std::string(entry.name))) __builtin_trap();
        }
    }
}

inline int run_command_batch_input(const std::uint8_t* data, std::size_t size) {
    // No NUL after the data: the readers must stay within the view.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_v3_0(text);
    check_v3_1(text);
    return 0;
}

}  // namespace corvane::fuzz
