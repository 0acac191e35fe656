/*
 * Reads the value of an arm entry's "commands" member into its two maps. Each key that names a
 * vantor_command_type is decoded as vantor_command_data, and any other key is kept as plugin text.
 * After a read that did not fail, motion commands whose values never decoded are erased with a
 * warning.
 */
#include "serialization/commands_v3_1.hpp"

#include <cstring>
#include <optional>

#include "serialization/command_values.hpp"

namespace corvane::serialization::commands::v3_1 {

namespace {

// Linear scan of the registered names; nullopt sends the key down the plugin path.
std::optional<vantor_command_type> built_in_command(std::string_view key) {
    for (const auto& entry : json::enum_names<vantor_command_type>::names) {
        if (json::detail::key_equals(key, entry.name)) return entry.value;
    }
    return std::nullopt;
}

std::string_view trim_right(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

void read_plugin_command(vantor_device_commands& entry, json::reader& r, const char* key_start,
                         std::string_view key) {
    std::string name(key);
    if (std::memchr(key.data(), '\\', key.size()) != nullptr) {
        // Plugin names are compared decoded; built-in names never hold escapes.
        r.p = key_start;
        if (!r.read_string(name) || !r.expect(':', json::error_code::expected_colon)) return;
    }
    std::string_view raw;
    // An existing plugin of the same name is overwritten; a value that fails to capture adds
    // nothing.
    if (r.capture_raw(raw)) entry.plugin_commands[std::move(name)] = trim_right(raw);
}

}  // namespace

bool needs_values(vantor_command_type type) {
    const auto* name = json::detail::find_enum_name(type);
    return name != nullptr && is_motion_command(*name);
}

void read_vantor_command_values_v3_1(vantor_command_data& command, std::string_view raw) {
    command.values_decoded = decode_vantor_values(raw, command.values);
}

void read_vantor_device_commands(vantor_device_commands& entry, json::reader& r) {
    // Cleared first, so a repeated "commands" member replaces rather than merges.
    entry.commands.clear();
    entry.plugin_commands.clear();
    r.skip_ws();
    if (r.peek() != '{') {
        std::string_view ignored;
        r.capture_raw(ignored);
        return;
    }
    json::detail::read_object(r, [&entry](json::reader& rr) {
        const char* key_start = rr.p;
        std::string_view key;
        if (!rr.read_key(key)) return;
        if (const auto type = built_in_command(key)) {
            json::codec<vantor_command_data>::read(entry.commands[*type], rr);
        } else {
            read_plugin_command(entry, rr, key_start, key);
        }
    });
    if (r.failed()) return;
    // values_decoded starts false and is set by the values hook, so a motion command with no
    // values member is dropped too.
    std::erase_if(entry.commands, [](const auto& item) {
        if (!needs_values(item.first) || item.second.values_decoded) return false;
        warn_dropped_command(*json::detail::find_enum_name(item.first));
        return true;
    });
}

}  // namespace corvane::serialization::commands::v3_1
