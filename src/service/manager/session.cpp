/*
 * Keeps one client's per-device workspace records and applies its workspace commands.
 * update_devices gives each listed device that has no record one with the devices manager's
 * default workspace. Each setter finds a record by device id and, for transforms, refuses a bad
 * scale; it then changes the workspace under _mutex and raises _full_state_request, which
 * take_full_state_request hands out once and then clears. The _for_all setters walk the devices
 * manager's lists and call the per-device setters, so a device without a record only logs a
 * warning. Lookups scan linearly and read _configs without the lock.
 */
#include "service/manager/session.hpp"

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "service/manager/session_frame.hpp"

namespace corvane::service {

const char* to_string(session_state state) {
    switch (state) {
        case session_state::init:
            return "init";
        case session_state::running:
            return "running";
        case session_state::closing:
            return "closing";
        case session_state::closed:
            return "closed";
    }
    // Reached only for a value outside the four enumerators, such as a session_state cast from 7.
    return "unknown";
}

// _state starts as init from its member initializer, so a new session already counts as active.
session::session(std::uint32_t id, devices_manager* devices_manager) : _id(id), _devices_manager(devices_manager) {}

void session::set_state(session_state state) {
    // Setting the current state again does nothing, so the log shows only real transitions.
    if (state == _state) {
        return;
    }
    LOG_INFO("[session #{}] {} -> {}", _id, to_string(_state), to_string(state));
    _state = state;
}

session::client_configs session::copy_configs() const {
    std::lock_guard lock(_mutex);
    return _configs;
}

bool session::take_full_state_request() {
    std::lock_guard lock(_mutex);
    // Returns the old flag and clears it. Two setters followed by one take give true; a second
    // take then gives false.
    return std::exchange(_full_state_request, false);
}

// Returns the first matching index, or nullopt on an empty or unmatched list. Callers index the
// vector afresh after taking _mutex, because a reference could be invalidated when emplace_back
// reallocates.
std::optional<std::size_t> session::find_vantor_config(const std::string& device_id) const {
    for (std::size_t i = 0; i < _configs.vantor_configs.size(); ++i) {
        if (_configs.vantor_configs[i].device_id == device_id) {
            return i;
        }
    }
    return std::nullopt;
}

// Wired and wireless handles share grip_configs, so a wired and a wireless handle with the same id
// share one record.
std::optional<std::size_t> session::find_zelvo_grip_config(const std::string& device_id) const {
    for (std::size_t i = 0; i < _configs.grip_configs.size(); ++i) {
        if (_configs.grip_configs[i].device_id == device_id) {
            return i;
        }
    }
    return std::nullopt;
}

void session::update_devices() {
    // A closing or closed session gets no new records.
    if (!is_active()) {
        LOG_DEBUG("[session #{}] session is not running: skipping devices update", _id);
        return;
    }
    // The device lists are taken before _mutex.
    const auto arms = _devices_manager->vantor3_devices(true);
    const auto grips = _devices_manager->zelvo_grips(true);
    const auto wireless_grips = _devices_manager->wireless_zelvo_grips(true);

    std::lock_guard lock(_mutex);
    for (const auto& arm : arms) {
        const auto state = arm->get_state(false);
        // A device that already has a record keeps its workspace, so running this again never
        // resets a client's changes; records of devices no longer listed are not removed.
        if (!find_vantor_config(state.id)) {
            add_vantor_client_config(arm);
            LOG_DEBUG("[session #{}] vantor3 #{} added", _id, state.id);
        }
    }
    for (const auto& grip : grips) {
        const auto id = grip->get_state().device_id;
        if (!find_zelvo_grip_config(id)) {
            add_zelvo_grip_client_config(grip);
            LOG_DEBUG("[session #{}] zelvo_grip #{} added", _id, id);
        }
    }
    for (const auto& grip : wireless_grips) {
        const auto id = grip->get_state().device_id;
        // A wireless handle whose id already has a wired record gets no second record.
        if (!find_zelvo_grip_config(id)) {
            add_wireless_zelvo_grip_client_config(grip);
            LOG_DEBUG("[session #{}] wireless_zelvo_grip #{} added", _id, id);
        }
    }
}

// The default workspace is chosen by the arm's type and handedness. The returned reference lives
// only until the next addition to the same vector.
session::vantor_client_config& session::add_vantor_client_config(const std::shared_ptr<devices::vantor3>& device) {
    const auto state = device->get_state(false);
    vantor_client_config record;
    record.device_id = state.id;
    record.workspace = _devices_manager->vantor3_workspace(state.type, state.handedness);
    return _configs.vantor_configs.emplace_back(std::move(record));
}

session::zelvo_grip_client_config& session::add_zelvo_grip_client_config(
    const std::shared_ptr<devices::zelvo_grip>& device) {
    zelvo_grip_client_config record;
    record.device_id = device->get_state().device_id;
    record.workspace = _devices_manager->zelvo_grip_workspace(devices::device_type::zelvo_grip);
    return _configs.grip_configs.emplace_back(std::move(record));
}

session::zelvo_grip_client_config& session::add_wireless_zelvo_grip_client_config(
    const std::shared_ptr<devices::wireless_zelvo_grip>& device) {
    zelvo_grip_client_config record;
    record.device_id = device->get_state().device_id;
    // The same record type as the wired handle, but with the wireless type's default workspace.
    record.workspace = _devices_manager->zelvo_grip_workspace(devices::device_type::wireless_zelvo_grip);
    return _configs.grip_configs.emplace_back(std::move(record));
}

bool session::refuse_transform(const char* kind, const std::string& device_id,
                               const core::math::transform& transform) {
    const auto& scale = transform.scale;
    // A scale of (2, 2, 2) passes. A scale of (1, 0, 1) or one holding a NaN is refused, because
    // its mapping could not be undone.
    if (core::math::is_finite(scale) && scale.x != 0.0F && scale.y != 0.0F && scale.z != 0.0F) {
        return false;
    }
    // n is nonzero only on the occurrences that are logged, and it carries the running count for
    // the message.
    if (const auto n = _refused_transforms.occur()) {
        LOG_WARNING("[session #{}] {} #{} transform {} refused: its scale must be finite and non-zero ({} so far)",
                    _id, kind, device_id, log_text(transform), n);
    }
    return true;
}

void session::note_driven_arm(const std::string& device_id) {
    // The search runs without the lock; a repeated id is dropped, so each arm appears once, in the
    // order it was first driven.
    if (std::find(_driven_arms.begin(), _driven_arms.end(), device_id) != _driven_arms.end()) {
        return;
    }
    std::lock_guard lock(_mutex);
    _driven_arms.push_back(device_id);
}

template <class Config>
void session::store_transform(Config& record, const core::math::transform& transform) {
    // The client transform is converted with the basis in force when it is stored. A basis set
    // later does not re-map a stored transform, so the order of these two commands changes the
    // result.
    record.workspace.transform_enabled = true;
    record.workspace.transform =
        transform_from_frame(record.workspace.basis_converter_enabled, record.workspace.basis, transform);
}

void session::set_vantor_coordinate_origin(const std::string& device_id, config::coordinate_origin origin) {
    LOG_TRACE("[session #{}] setting vantor3 #{} coordinate origin to {}", _id, device_id, log_text(origin));
    const auto index = find_vantor_config(device_id);
    // The lookup runs before the lock; an unknown device is only logged and raises no full-state
    // request.
    if (!index) {
        LOG_WARNING("[session #{}] vantor3 #{} not found : skipping command...", _id, device_id);
        return;
    }
    std::lock_guard lock(_mutex);
    _configs.vantor_configs[*index].workspace.coordinate_origin = origin;
    _full_state_request = true;
}

void session::set_vantor_coordinate_system(const std::string& device_id, const core::basis_converter& basis) {
    LOG_TRACE("[session #{}] setting vantor3 #{} basis to {}", _id, device_id, log_text(basis));
    const auto index = find_vantor_config(device_id);
    if (!index) {
        LOG_WARNING("[session #{}] vantor3 #{} not found : skipping command...", _id, device_id);
        return;
    }
    std::lock_guard lock(_mutex);
    auto& workspace = _configs.vantor_configs[*index].workspace;
    // Turning the converter on here makes later transforms be stored through this basis.
    workspace.basis_converter_enabled = true;
    workspace.basis = basis;
    _full_state_request = true;
}

void session::set_zelvo_grip_coordinate_system(const std::string& device_id, const core::basis_converter& basis) {
    LOG_TRACE("[session #{}] setting zelvo_grip #{} basis to {}", _id, device_id, log_text(basis));
    const auto index = find_zelvo_grip_config(device_id);
    if (!index) {
        LOG_WARNING("[session #{}] zelvo_grip #{} not found : skipping command...", _id, device_id);
        return;
    }
    std::lock_guard lock(_mutex);
    auto& workspace = _configs.grip_configs[*index].workspace;
    workspace.basis_converter_enabled = true;
    workspace.basis = basis;
    _full_state_request = true;
}

void session::set_vantor_workspace_transform(const std::string& device_id, const core::math::transform& transform) {
    LOG_TRACE("[session #{}] setting vantor3 #{} transform to {}", _id, device_id, log_text(transform));
    const auto index = find_vantor_config(device_id);
    if (!index) {
        LOG_WARNING("[session #{}] vantor3 #{} not found : skipping command...", _id, device_id);
        return;
    }
    // A missing record is reported first, so a bad transform for an unknown device logs only the
    // not-found warning.
    if (refuse_transform("vantor3", device_id, transform)) {
        return;
    }
    std::lock_guard lock(_mutex);
    store_transform(_configs.vantor_configs[*index], transform);
    _full_state_request = true;
}

void session::set_zelvo_grip_workspace_transform(const std::string& device_id,
                                                 const core::math::transform& transform) {
    LOG_TRACE("[session #{}] setting zelvo_grip #{} transform to {}", _id, device_id, log_text(transform));
    const auto index = find_zelvo_grip_config(device_id);
    if (!index) {
        LOG_WARNING("[session #{}] zelvo_grip #{} not found : skipping command...", _id, device_id);
        return;
    }
    if (refuse_transform("zelvo_grip", device_id, transform)) {
        return;
    }
    std::lock_guard lock(_mutex);
    store_transform(_configs.grip_configs[*index], transform);
    _full_state_request = true;
}

void session::set_coordinate_origin_for_all(config::coordinate_origin origin) {
    // The origin applies to arms only, so handles are not walked.
    for (const auto& arm : _devices_manager->vantor3_devices(true)) {
        set_vantor_coordinate_origin(arm->get_state(false).id, origin);
    }
}

void session::set_coordinate_system_for_all(const core::basis_converter& basis) {
    for (const auto& arm : _devices_manager->vantor3_devices(true)) {
        set_vantor_coordinate_system(arm->get_state(false).id, basis);
    }
    for (const auto& grip : _devices_manager->zelvo_grips(true)) {
        set_zelvo_grip_coordinate_system(grip->get_state().device_id, basis);
    }
    for (const auto& grip : _devices_manager->wireless_zelvo_grips(true)) {
        set_zelvo_grip_coordinate_system(grip->get_state().device_id, basis);
    }
}

// One bad transform counts once per device it is refused for: with two arms and one wired handle,
// the fault counter advances by three.
void session::set_workspace_transform_for_all(const core::math::transform& transform) {
    for (const auto& arm : _devices_manager->vantor3_devices(true)) {
        set_vantor_workspace_transform(arm->get_state(false).id, transform);
    }
    for (const auto& grip : _devices_manager->zelvo_grips(true)) {
        set_zelvo_grip_workspace_transform(grip->get_state().device_id, transform);
    }
}

}  // namespace corvane::service
