/*
 * Decodes the three numbers of an arm command's values and names the commands that need them.
 * decode_vantor_values reads one JSON object, and its first recognised key fixes which key set
 * applies. Each key fills one slot. The result is written to out only after all three slots are
 * seen and nothing follows the object.
 */
#include "serialization/command_values.hpp"

#include <array>

#include "core/json/codec.hpp"
#include "core/log.hpp"

namespace corvane::serialization::commands {

namespace {

constexpr std::array<std::string_view, 3> VECTOR_KEYS = {"x", "y", "z"};
constexpr std::array<std::string_view, 3> ANGLE_KEYS = {"a0", "a1", "a2"};

// Returns the position of key in keys, or -1 when it is absent; the caller uses the position as
// the slot index.
int key_index(const std::array<std::string_view, 3>& keys, std::string_view key) {
    for (int i = 0; i < 3; ++i) {
        if (key == keys[static_cast<std::size_t>(i)]) return i;
    }
    return -1;
}

constexpr std::array<std::string_view, 4> MOTION_COMMANDS = {"set_cursor_position", "set_cursor_force",
                                                            "set_angular_position", "set_angular_torque"};

}  // namespace

bool is_motion_command(std::string_view name) {
    for (const auto motion : MOTION_COMMANDS) {
        if (name == motion) return true;
    }
    return false;
}

bool decode_vantor_values(std::string_view raw, core::vec3& out) {
    json::reader r(raw);
    r.skip_ws();
    if (r.peek() != '{') return false;
    const std::array<std::string_view, 3>* form = nullptr;
    std::array<float, 3> numbers{};
    std::array<bool, 3> seen{};
    json::detail::read_object(r, [&](json::reader& rr) {
        std::string_view key;
        if (!rr.read_key(key)) return;
        // Only the first key picks the form; afterwards a key of the other set gets -1, so
        // {"x":1,"a1":2} fails as unknown_key.
        if (form == nullptr) {
            if (key_index(VECTOR_KEYS, key) >= 0) form = &VECTOR_KEYS;
            if (key_index(ANGLE_KEYS, key) >= 0) form = &ANGLE_KEYS;
        }
        const int index = form == nullptr ? -1 : key_index(*form, key);
        // A repeated key also fails rather than overwriting the earlier number.
        if (index < 0 || seen[static_cast<std::size_t>(index)]) {
            rr.fail(json::error_code::unknown_key);
            return;
        }
        seen[static_cast<std::size_t>(index)] = true;
        rr.read_float(numbers[static_cast<std::size_t>(index)]);
    });
    if (r.failed() || !seen[0] || !seen[1] || !seen[2]) return false;
    r.skip_ws();
    // Text after the closing brace rejects the whole value.
    if (r.p != r.end) return false;
    out = {numbers[0], numbers[1], numbers[2]};
    return true;
}

void warn_dropped_command(std::string_view command_name) {
    LOG_WARNING("vantor3 command `{}` dropped: its values are missing or not a vector (x, y, z) or joint angles "
                "(a0, a1, a2)",
                command_name);
}

}  // namespace corvane::serialization::commands
