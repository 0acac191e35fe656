/*
 * Names the event enumerations and writes event payloads as JSON text by hand: to_name maps
 * category, level and device family to fixed names, append_string escapes text as a JSON string,
 * and append_enum writes an enum by name, or by number when it has none.
 */
#include "service/events/event_types.hpp"

#include <array>
#include <charconv>

namespace corvane::service::events {

namespace {

template <std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, std::int32_t value) {
    // Out-of-range values give an empty view instead of indexing past the table: value 6 on the
    // six categories yields empty.
    if (value < 0 || static_cast<std::size_t>(value) >= N) {
        return {};
    }
    return names[static_cast<std::size_t>(value)];
}

// Entry i names the enumerator with value i, since to_name indexes by the cast value.
constexpr std::array<std::string_view, 6> CATEGORY_NAMES = {"system", "input", "session", "device", "module", "feature"};
constexpr std::array<std::string_view, 6> LEVEL_NAMES = {"info", "notice", "warning", "error", "critical", "panic"};
constexpr std::array<std::string_view, 3> FAMILY_NAMES = {"none", "vantor", "zelvo_grip"};

// Writes {"device_family":...,"device_id":...}, and a family with no name is written as its bare
// number.
template <typename D>
void write_device_data(std::string& out, const D& data) {
    out += "{\"device_family\":";
    json::append_enum(out, to_name(data.device_family), static_cast<std::int32_t>(data.device_family));
    out += ",\"device_id\":";
    json::append_string(out, data.device_id);
    out += '}';
}

// Only the value is escaped; the key goes in as given.
void write_text_data(std::string& out, std::string_view key, const std::string& text) {
    out += "{\"";
    out += key;
    out += "\":";
    json::append_string(out, text);
    out += '}';
}

}  // namespace

std::string_view to_name(event_category value) { return name_in(CATEGORY_NAMES, static_cast<std::int32_t>(value)); }
std::string_view to_name(event_level value) { return name_in(LEVEL_NAMES, static_cast<std::int32_t>(value)); }
std::string_view to_name(device_family value) { return name_in(FAMILY_NAMES, static_cast<std::int32_t>(value)); }

namespace json {

void append_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += HEX[byte >> 4];
                out += HEX[byte & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void append_enum(std::string& out, std::string_view name, std::int32_t value) {
    if (!name.empty()) {
        append_string(out, name);
        return;
    }
    // Sixteen chars hold any int32_t in decimal, the longest being -2147483648 at eleven
    // characters.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, result.ptr);
}

}  // namespace json

void write_json(std::string& out, const device_connected_event_data& data) { write_device_data(out, data); }
void write_json(std::string& out, const device_disconnected_event_data& data) { write_device_data(out, data); }
void write_json(std::string& out, const invalid_io_channel_event_data& data) {
    write_text_data(out, "received_data", data.received_data);
}
void write_json(std::string& out, const command_deprecated_event_data& data) {
    write_text_data(out, "command", data.command);
}

}  // namespace corvane::service::events
