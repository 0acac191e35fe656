// What a session's client is shown: the devices snapshot mapped into the session's frame and the
// session's own part of the schema 3.1 snapshot records.
#include "serialization/snapshots_v3_1.hpp"
#include "service/manager/session.hpp"
#include "service/manager/session_frame.hpp"

namespace corvane::service {

namespace {

// The find callable returns a record pointer or null. Entries without a record keep whatever the
// snapshot already held, and the others are changed in place.
template <class Entry, class Find, class Fill>
void for_each_with_config(std::vector<Entry>& entries, Find find, Fill fill) {
    for (auto& entry : entries) {
        if (const auto* record = find(entry.device_id)) {
            fill(entry, *record);
        }
    }
}

}  // namespace

// Arm positions and velocities and handle orientations are mapped into the frame. Devices without
// a config record are shown in device axes.
devices_snapshot session::devices_state() const {
    // A spoofed arm is shown frozen at the take-over, in every reply.
    devices_snapshot snapshot = _devices_manager->snapshot(true);
    for (auto& [id, state] : snapshot.vantor3) {
        if (const auto index = find_vantor_config(id)) {
            const auto& workspace = _configs.vantor_configs[*index].workspace;
            // A position gains the cursor offset; a velocity does not.
            state.cursor_position = cursor_position_to_frame(workspace, state.cursor_position);
            state.cursor_velocity = cursor_velocity_to_frame(workspace, state.cursor_velocity);
        }
    }
    for (auto& [id, state] : snapshot.zelvo_grip) {
        if (const auto index = find_zelvo_grip_config(id)) {
            state.orientation = orientation_to_frame(_configs.grip_configs[*index].workspace, state.orientation);
        }
    }
    for (auto& [id, state] : snapshot.wireless_zelvo_grip) {
        if (const auto index = find_zelvo_grip_config(id)) {
            state.orientation = orientation_to_frame(_configs.grip_configs[*index].workspace, state.orientation);
        }
    }
    return snapshot;
}

// This only writes the session id and config-derived fields into records already built. A field
// whose enable flag is off keeps its prior content.
void session::fill_full_snapshot(serialization::devices::v3_1::all& snapshot) const {
    snapshot.session_id = _id;
    const auto arm_config = [this](const std::string& id) -> const vantor_client_config* {
        const auto index = find_vantor_config(id);
        return index ? &_configs.vantor_configs[*index] : nullptr;
    };
    const auto grip_config = [this](const std::string& id) -> const zelvo_grip_client_config* {
        const auto index = find_zelvo_grip_config(id);
        return index ? &_configs.grip_configs[*index] : nullptr;
    };
    for_each_with_config(snapshot.vantor3, arm_config, [](auto& entry, const vantor_client_config& record) {
        const auto& w = record.workspace;
        entry.config.coordinate_origin = w.coordinate_origin;
        if (w.basis_converter_enabled) {
            entry.config.basis = w.basis;
        }
        if (is_workspace_center(w)) {
            // The offset is stored in device axes and shown in the client's basis when one is
            // enabled.
            entry.config.cursor_offset = w.basis_converter_enabled ? w.basis.to_basis(w.cursor_offset) : w.cursor_offset;
        }
        if (w.transform_enabled) {
            // The stored transform is in device axes, so it is converted into the client's basis
            // before being shown.
            entry.state.transform = transform_to_frame(w.basis_converter_enabled, w.basis, w.transform);
        }
    });
    const auto fill_grip = [](auto& entry, const zelvo_grip_client_config& record) {
        const auto& w = record.workspace;
        if (w.basis_converter_enabled) {
            entry.config.basis = w.basis;
        }
        if (w.transform_enabled) {
            entry.state.transform = transform_to_frame(w.basis_converter_enabled, w.basis, w.transform);
        }
    };
    // Wired, wireless and custom handles are all looked up in grip_configs through the same
    // lambda.
    for_each_with_config(snapshot.zelvo_grip, grip_config, fill_grip);
    for_each_with_config(snapshot.wireless_zelvo_grip, grip_config, fill_grip);
    for_each_with_config(snapshot.custom_zelvo_grip, grip_config, fill_grip);
}

void session::fill_streaming_snapshot(serialization::devices::v3_1::all_streaming& snapshot) const {
    // This generic lambda serves both arm and handle records, since it reads only the workspace
    // fields both have. Only transforms are written here.
    const auto fill = [](auto& entry, const auto& record) {
        const auto& w = record.workspace;
        if (w.transform_enabled) {
            entry.state.transform = transform_to_frame(w.basis_converter_enabled, w.basis, w.transform);
        }
    };
    const auto arm_config = [this](const std::string& id) -> const vantor_client_config* {
        const auto index = find_vantor_config(id);
        return index ? &_configs.vantor_configs[*index] : nullptr;
    };
    const auto grip_config = [this](const std::string& id) -> const zelvo_grip_client_config* {
        const auto index = find_zelvo_grip_config(id);
        return index ? &_configs.grip_configs[*index] : nullptr;
    };
    for_each_with_config(snapshot.vantor3, arm_config, fill);
    for_each_with_config(snapshot.zelvo_grip, grip_config, fill);
    for_each_with_config(snapshot.wireless_zelvo_grip, grip_config, fill);
    for_each_with_config(snapshot.custom_zelvo_grip, grip_config, fill);
}

}  // namespace corvane::service
