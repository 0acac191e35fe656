#pragma once
// One client of a session port: its id (the connection's), its lifecycle state and, per device it
// can see, a client config holding the client's own workspace (basis, origin, cursor offset,
// transform). Commands are mapped out of that workspace into device axes, snapshots into it.
// Threads: every caller holds its sessions manager's mutex, so one thread at a time changes a
// session; _mutex is taken around record additions, record changes and the full-state flag, and
// lookups read without it. Lock order: sessions manager, session, devices-manager kind, device.
// Failures (unknown device, inactive session, a transform that would map values to infinities)
// are logged warnings; nothing throws.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config/engine_config.hpp"
#include "core/recurring_fault.hpp"
#include "service/manager/devices_manager.hpp"
#include "service/manager/session_commands.hpp"

namespace corvane::serialization::devices::v3_1 {
struct all;
struct all_streaming;
}  // namespace corvane::serialization::devices::v3_1

namespace corvane::service {

enum class session_state : std::uint32_t { init = 0, running = 1, closing = 2, closed = 3 };

const char* to_string(session_state state);

class session : public std::enable_shared_from_this<session> {
public:
    struct vantor_client_config {
        std::string device_id;
        devices::vantor_handedness handedness = devices::vantor_handedness::left;
        config::vantor_workspace_config workspace;
    };

    struct zelvo_grip_client_config {
        std::string device_id;
        config::zelvo_grip_workspace_config workspace;
    };

    struct client_configs {
        std::vector<vantor_client_config> vantor_configs;
        std::vector<zelvo_grip_client_config> grip_configs;
    };

    session(std::uint32_t id, devices_manager* devices_manager);

    session(const session&) = delete;
    session& operator=(const session&) = delete;

    std::uint32_t id() const { return _id; }
    session_state state() const { return _state; }
    void set_state(session_state state);
    bool is_active() const { return _state == session_state::init || _state == session_state::running; }

    const client_configs& configs() const { return _configs; }
    // The arms this session sent a motion command to, records or not, in the order first driven.
    const std::vector<std::string>& driven_arms() const { return _driven_arms; }
    // A copy taken under the session's lock, for readers outside the sessions manager's mutex.
    client_configs copy_configs() const;
    // Returns the full-state request and clears it.
    bool take_full_state_request();

    std::optional<std::size_t> find_vantor_config(const std::string& device_id) const;
    std::optional<std::size_t> find_zelvo_grip_config(const std::string& device_id) const;

    // Adds a record, with the configured default workspace, for every ready device without one.
    void update_devices();

    vantor_client_config& add_vantor_client_config(const std::shared_ptr<devices::vantor3>& device);
    zelvo_grip_client_config& add_zelvo_grip_client_config(const std::shared_ptr<devices::zelvo_grip>& device);
    zelvo_grip_client_config& add_wireless_zelvo_grip_client_config(
        const std::shared_ptr<devices::wireless_zelvo_grip>& device);

    // Workspace setters: each change also asks for a full snapshot in the next reply. A transform
    // whose scale has a zero or non-finite component is refused: the previous one stays.
    void set_vantor_coordinate_origin(const std::string& device_id, config::coordinate_origin origin);
    void set_vantor_coordinate_system(const std::string& device_id, const core::basis_converter& basis);
    void set_zelvo_grip_coordinate_system(const std::string& device_id, const core::basis_converter& basis);
    void set_vantor_workspace_transform(const std::string& device_id, const core::math::transform& transform);
    void set_zelvo_grip_workspace_transform(const std::string& device_id, const core::math::transform& transform);
    void set_coordinate_origin_for_all(config::coordinate_origin origin);
    void set_coordinate_system_for_all(const core::basis_converter& basis);
    // Arms and wired handles; wireless handles are left out.
    void set_workspace_transform_for_all(const core::math::transform& transform);

    // True when the arm exists and the screensaver has taken it over.
    bool is_spoofed_arm(const std::string& device_id) const;

    void process_command(const session_wide_command& command);
    void process_command(const std::string& device_id, const session_vantor_command& command, float force_scale);
    void process_command(const std::string& device_id, const session_zelvo_grip_command& command);
    void process_command(const std::string& device_id, const session_wireless_zelvo_grip_command& command);

    // The devices manager's snapshot (live states) mapped into this session's frame.
    devices_snapshot devices_state() const;
    // The session's part of the schema 3.1 snapshots: id, workspace settings and transforms.
    void fill_full_snapshot(serialization::devices::v3_1::all& snapshot) const;
    void fill_streaming_snapshot(serialization::devices::v3_1::all_streaming& snapshot) const;

private:
    bool check_active_for_command() const;
    // The record of a device, or null.
    const vantor_client_config* vantor_config_of(const std::string& device_id) const;
    const zelvo_grip_client_config* zelvo_grip_config_of(const std::string& device_id) const;
    // The transform a client sent, stored in device axes under the basis in force.
    template <class Config>
    void store_transform(Config& record, const core::math::transform& transform);
    // True (with a warning: the first, then every 1000th) when the transform cannot be undone.
    bool refuse_transform(const char* kind, const std::string& device_id, const core::math::transform& transform);
    void note_driven_arm(const std::string& device_id);

    session_state _state = session_state::init;
    const std::uint32_t _id;
    client_configs _configs;
    devices_manager* const _devices_manager;
    bool _full_state_request = false;
    std::vector<std::string> _driven_arms;  // appended under _mutex
    core::recurring_fault _refused_transforms;
    mutable std::mutex _mutex;
};

using session_ptr = std::shared_ptr<session>;

}  // namespace corvane::service
