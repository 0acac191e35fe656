#pragma once
// Short text of a read command batch, so a table row can state the whole expected record
// on one line: "vantor3 00A1: set_cursor_force(1,2,3) probe_position | zelvo_grip A: ...".
// Values are printed for commands that carry them; defaults of the 3.1 command records
// are left out, anything else is spelled.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.hpp"
#include "core/json_serializer.hpp"
#include "serialization/commands_v3_0.hpp"
#include "serialization/commands_v3_1.hpp"
#include "support/log_capture.hpp"

namespace corvane::test {

template <class E>
std::string enum_text(E value) {
    if (const auto* name = serialization::json::detail::find_enum_name(value)) return std::string(*name);
    return std::to_string(static_cast<int>(value));
}

inline std::string vec_text(const core::vec3& v) { return fmt::format("({},{},{})", v.x, v.y, v.z); }

template <class Map, class Item>
void append_devices(std::string& out, const char* kind, const Map& map, Item&& item) {
    for (const auto& [id, list] : map) {
        if (!out.empty()) out += " | ";
        out += fmt::format("{} {}:", kind, id);
        for (const auto& command : list) out += " " + item(command);
    }
}

inline std::string describe(const serialization::commands::v3_0::devices_commands& batch) {
    using namespace serialization::commands::v3_0;
    std::string out;
    append_devices(out, "vantor3", batch.vantor3, [](const vantor_command& c) {
        return enum_text(c.command) + (needs_values(c.command) ? vec_text(c.values) : std::string());
    });
    append_devices(out, "zelvo_grip", batch.zelvo_grip, [](const zelvo_grip_command& c) { return enum_text(c.command); });
    append_devices(out, "wireless_zelvo_grip", batch.wireless_zelvo_grip,
                   [](const wireless_zelvo_grip_command& c) { return enum_text(c.command); });
    return out;
}

// Members of a 3.1 command record that differ from the defaults, as "name=value".
template <class Data>
std::string data_text(const Data& d) {
    std::string out;
    if (!d.execute) out += " execute=false";
    if constexpr (requires { d.coordinate_origin; }) {
        if (d.coordinate_origin != serialization::coordinate_origin::device_base) {
            out += " origin=" + enum_text(d.coordinate_origin);
        }
    }
    if (d.basis.permutation_to_string() != "XYZ") out += " basis=" + d.basis.permutation_to_string();
    if (d.transform.position != core::vec3{0, 0, 0}) out += " position=" + vec_text(d.transform.position);
    if (d.transform.scale != core::vec3{1, 1, 1}) out += " scale=" + vec_text(d.transform.scale);
    if constexpr (requires { d.extension_data; }) {
        std::string bytes;
        for (auto b : d.extension_data) bytes += fmt::format("{},", b);
        if (d.extension_data != decltype(d.extension_data){}) out += " data=" + bytes;
    }
    return out;
}

inline std::string describe(const serialization::commands::v3_1::incoming_commands& batch) {
    using namespace serialization::commands::v3_1;
    std::string out = fmt::format("session {}", batch.session_id);
    for (const auto& [type, data] : batch.session) out += " " + enum_text(type) + "{" + data_text(data) + " }";
    for (const auto& arm : batch.vantor3) {
        out += " | vantor3 " + arm.device_id + ":";
        for (const auto& [type, data] : arm.commands) {
            out += " " + enum_text(type) + (needs_values(type) ? vec_text(data.values) : std::string()) + "{" +
                   data_text(data) + " }";
        }
        for (const auto& [name, payload] : arm.plugin_commands) out += " plugin " + name + "=" + payload;
    }
    for (const auto& grip : batch.zelvo_grip) {
        out += " | zelvo_grip " + grip.device_id + ":";
        for (const auto& [type, data] : grip.commands) out += " " + enum_text(type) + "{" + data_text(data) + " }";
    }
    for (const auto& grip : batch.wireless_zelvo_grip) {
        out += " | wireless_zelvo_grip " + grip.device_id + ":";
        for (const auto& [type, data] : grip.commands) out += " " + enum_text(type) + "{" + data_text(data) + " }";
    }
    return out;
}

struct read_error_case {
    const char* text;
    const char* error;
};

// Each text fails to read into a fresh Batch with one error line naming the error and the type.
template <class Batch, std::size_t N>
void expect_read_errors(const read_error_case (&cases)[N], const char* type_name) {
    for (const auto& c : cases) {
        log_capture log;
        Batch batch;
        EXPECT_FALSE(serialization::serializer<0>::deserialize(c.text, batch)) << c.text;
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1U) << c.text;
        EXPECT_EQ(records[0].message, fmt::format("Unexpected JSON reading error. ({}) - For type `{}`. From : {}",
                                                  c.error, type_name, c.text));
    }
}

// Every proper prefix of a batch that reads fails to read: a cut-off batch is never taken
// as whole.
template <class Batch>
void expect_every_prefix_fails(const std::string& text) {
    log_capture quiet;
    Batch whole;
    ASSERT_TRUE(serialization::serializer<0>::deserialize(text, whole));
    for (std::size_t size = 1; size < text.size(); ++size) {
        Batch batch;
        EXPECT_FALSE(serialization::serializer<0>::deserialize(std::string_view(text).substr(0, size), batch))
            << text.substr(0, size);
    }
}

}  // namespace corvane::test
