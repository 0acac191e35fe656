/*
 * Fills the 3.0 and 3.1 snapshot records from device states, field by field. The state, status and
 * config copiers are shared by the full and streaming forms. to_devices_v3_1_lists drives all
 * three 3.1 builders over the snapshot's id-keyed containers and routes each wireless handle by
 * its handle-type byte into the custom or the plain list. The 3.0 form keys entries by id in maps,
 * while the 3.1 forms append to vectors in iteration order. The rvalue overload moves the arm's
 * strings out of the snapshot instead of copying them.
 */
#include "serialization/conversions.hpp"

#include <utility>

namespace corvane::serialization {

namespace {

template <class State>
void copy_vantor3_v3_1_state(const vantor3_state& s, State& out) {
    out.angular_position = s.angular_position;
    out.angular_velocity = s.angular_velocity;
    out.body_orientation = s.body_orientation;
    out.cursor_position = s.cursor_position;
    out.cursor_velocity = s.cursor_velocity;
    // Derived from control_domain, not copied, so the two always agree: cartesian gives position.
    out.mode = to_vantor_mode(s.control_domain);
    out.control_domain = s.control_domain;
    out.control_mode = s.control_mode;
}

void copy_vantor3_v3_1_status(const vantor3_state& s, vantor3::v3_1::status& out) {
    out.calibrated = s.calibrated;
    out.in_use = s.in_use;
    out.power_supply = s.is_powered;
    out.ready = s.ready;
    out.started = s.started;
}

// Splits one grip state into the 3.1 state and status halves; shared by the full and streaming
// forms.
template <class State>
void copy_zelvo_grip_v3_1(const zelvo_grip_state& s, State& state, zelvo_grip::v3_1::status& status) {
    state.button = s.button_pressed;
    state.hall = s.hall_effect_sensor_level;
    state.orientation = s.orientation;
    status.error = s.error;
    status.ready = s.ready;
}

// Members common to the plain and the extended wireless state.
template <class State>
void copy_wireless_v3_1_state(const wireless_zelvo_grip_state& s, State& out) {
    out.battery_voltage = s.battery_voltage;
    out.battery_level = s.battery_percentage;
    // The three separate button flags become one buttons value in a, b, c order.
    out.buttons = {s.button_a, s.button_b, s.button_c};
    out.hall = s.hall;
    out.orientation = s.orientation;
    // Only a state type with an extension_data member, namely state_extended, gets the payload;
    // for the plain state the branch is discarded at compile time.
    if constexpr (requires { out.extension_data; })
        out.extension_data = s.data_payload;
}

void copy_wireless_v3_1_status(const wireless_zelvo_grip_state& s, wireless_zelvo_grip::v3_1::status& out) {
    out.connected = s.ready;
    out.awake = s.awake;
    out.ready = s.ready;
}

void copy_wireless_v3_1_config(const wireless_zelvo_grip_state& s, device_type type,
                               wireless_zelvo_grip::v3_1::config& out) {
    out.port = s.port_name;
    // type is passed in so one copier serves plain handles (wireless_zelvo_grip) and custom ones
    // (custom_zelvo_grip).
    out.type = type;
    out.major_version = s.major_version;
    out.minor_version = s.minor_version;
    out.hardware_version = s.hardware_version;
    out.streaming_mode = s.streaming_mode;
}

// Full is full or full_extended; they differ only in their state type, which
// copy_wireless_v3_1_state handles for both.
template <class Full>
void copy_wireless_v3_1_full(const wireless_zelvo_grip_state& s, device_type type, Full& out) {
    out.device_id = s.device_id;
    copy_wireless_v3_1_config(s, type, out.config);
    copy_wireless_v3_1_state(s, out.state);
    copy_wireless_v3_1_status(s, out.status);
}

template <class Streaming>
void copy_wireless_v3_1_streaming(const wireless_zelvo_grip_state& s, Streaming& out) {
    out.device_id = s.device_id;
    copy_wireless_v3_1_state(s, out.state);
    copy_wireless_v3_1_status(s, out.status);
}

// Appends one default entry per state, in the snapshot's id order, and fills it.
template <class List, class Map, class Copier>
void append_each(Map& states, List& list, Copier copier) {
    // Reserves for the whole batch so the emplace_back loop does not reallocate.
    list.reserve(list.size() + states.size());
    // The copier sees each state with the snapshot's constness, which lets the rvalue overload's
    // copier move from it.
    for (auto& [id, state] : states) copier(state, list.emplace_back());
}

// The 3.1 lists of both snapshot forms: custom handles apart from the others. The copiers get
// the states as const unless the snapshot is given to be taken.
template <class Snapshot, class All, class Arm, class Grip, class Wireless, class Custom>
void to_devices_v3_1_lists(Snapshot& snapshot, All& out, Arm arm, Grip grip, Wireless wireless, Custom custom) {
    append_each(snapshot.vantor3, out.vantor3, arm);
    append_each(snapshot.zelvo_grip, out.zelvo_grip, grip);
    // No reserve here: how the handles split between the two lists is known only after checking
    // each one.
    for (auto& [id, state] : snapshot.wireless_zelvo_grip) {
        // Custom handles go to their own list with the extended record type; every other handle
        // type counts as plain.
        if (state.handle_type == CUSTOM_HANDLE_TYPE) {
            custom(state, out.custom_zelvo_grip.emplace_back());
        } else {
            wireless(state, out.wireless_zelvo_grip.emplace_back());
        }
    }
}

// Copies a const state; an rvalue one gives up its long texts (each member is taken once).
template <class State>
void fill_vantor3_v3_1_full(State&& s, vantor3::v3_1::full& out) {
    out.device_id = s.id;
    auto& config = out.config;
    config.type = s.type;
    config.device_info.major_version = s.major_version;
    config.device_info.minor_version = s.minor_version;
    config.device_info.id = s.id;
    config.device_info.device_type = s.model;
    // When State is a non-reference (an rvalue was passed), std::forward makes this member an
    // rvalue and the string is moved; for a const lvalue it is copied. The same holds for the next
    // three texts.
    config.device_info.uuid = std::forward<State>(s).uuid;
    config.port = std::forward<State>(s).port_name;
    config.extended_device_id = std::forward<State>(s).extended_device_id;
    config.extended_firmware_version = std::forward<State>(s).extended_firmware_version;
    config.gravity_compensation = {s.gravity_comp_enabled, s.gravity_comp_scaling};
    config.handedness = s.handedness;
    config.streaming_mode = s.streaming_mode;
    config.torque_scaling.enabled = s.torque_scaling_enabled;
    // s is a named variable here, so these helpers bind it by const reference; they read only
    // members that were not moved above.
    copy_vantor3_v3_1_state(s, out.state);
    copy_vantor3_v3_1_status(s, out.status);
}

}  // namespace

vantor3::mode to_vantor_mode(control_domain domain) {
    switch (domain) {
        case control_domain::cartesian:
            return vantor3::mode::position;
        case control_domain::angular:
            return vantor3::mode::angular;
        default:
            return vantor3::mode::idle;
    }
}

void to_vantor3_v3_0_full(const vantor3_state& s, vantor3::v3_0::full& out) {
    out.device_id = s.id;
    auto& config = out.config;
    config.type = s.type;
    // 3.0 fills firmware_version from minor_version and hardware_version from major_version, and
    // both model and device_type from the raw model number.
    config.device_info.firmware_version = s.minor_version;
    config.device_info.hardware_version = s.major_version;
    config.device_info.major_version = s.major_version;
    config.device_info.minor_version = s.minor_version;
    config.device_info.id = s.id;
    config.device_info.model = s.model;
    config.device_info.device_type = s.model;
    config.device_info.uuid = s.uuid;
    config.extended_device_id = s.extended_device_id;
    config.extended_firmware_version = s.extended_firmware_version;
    config.gravity_compensation = {s.gravity_comp_enabled, s.gravity_comp_scaling};
    config.handedness = s.handedness;
    config.torque_scaling.enabled = s.torque_scaling_enabled;

    auto& state = out.state;
    // In 3.0 the flags calibrated, in_use, power, ready and started live in state and the port in
    // status; 3.1 moves them to status and config.
    state.angular_position = s.angular_position;
    state.angular_velocity = s.angular_velocity;
    state.body_orientation = s.body_orientation;
    state.calibrated = s.calibrated;
    state.cursor_position = s.cursor_position;
    state.cursor_velocity = s.cursor_velocity;
    state.in_use = s.in_use;
    state.mode = to_vantor_mode(s.control_domain);
    state.control_domain = s.control_domain;
    state.control_mode = s.control_mode;
    state.power_supply = s.is_powered;
    state.ready = s.ready;
    state.started = s.started;

    auto& received = out.status.initialization_received;
    received.body_orientation = s.body_orientation_received;
    received.device_handedness = s.device_handedness_received;
    received.device_info = s.device_info_received;
    received.extended_device_id = s.extended_id_received;
    received.extended_firmware_version = s.extended_firmware_version_received;
    received.gravity_compensation = s.gravity_compensation_received;
    received.torque_scaling = s.torque_scaling_received;
    out.status.port = s.port_name;
}

// Passes a const lvalue, so every text is copied and the state is untouched.
void to_vantor3_v3_1_full(const vantor3_state& s, vantor3::v3_1::full& out) { fill_vantor3_v3_1_full(s, out); }

void to_vantor3_v3_1_streaming(const vantor3_state& s, vantor3::v3_1::streaming& out) {
    out.device_id = s.id;
    copy_vantor3_v3_1_state(s, out.state);
    copy_vantor3_v3_1_status(s, out.status);
}

void to_zelvo_grip_v3_0_full(const zelvo_grip_state& s, zelvo_grip::v3_0::full& out) {
    out.device_id = s.device_id;
    out.button = s.button_pressed;
    out.error = s.error;
    out.hall = s.hall_effect_sensor_level;
    out.orientation = s.orientation;
}

void to_zelvo_grip_v3_1_full(const zelvo_grip_state& s, zelvo_grip::v3_1::full& out) {
    out.device_id = s.device_id;
    out.config.port = s.port_name;
    // The type is constant for this kind; wired grips have no custom variant.
    out.config.type = device_type::zelvo_grip;
    copy_zelvo_grip_v3_1(s, out.state, out.status);
}

void to_zelvo_grip_v3_1_streaming(const zelvo_grip_state& s, zelvo_grip::v3_1::streaming& out) {
    out.device_id = s.device_id;
    copy_zelvo_grip_v3_1(s, out.state, out.status);
}

void to_wireless_zelvo_grip_v3_0_full(const wireless_zelvo_grip_state& s, wireless_zelvo_grip::v3_0::full& out) {
    out.device_id = s.device_id;
    out.battery_level = s.battery_percentage;
    out.buttons = {s.button_a, s.button_b, s.button_c};
    out.hall = s.hall;
    out.orientation = s.orientation;
}

void to_wireless_zelvo_grip_v3_1_full(const wireless_zelvo_grip_state& s, wireless_zelvo_grip::v3_1::full& out) {
    copy_wireless_v3_1_full(s, device_type::wireless_zelvo_grip, out);
}

void to_wireless_zelvo_grip_v3_1_full_extended(const wireless_zelvo_grip_state& s,
                                               wireless_zelvo_grip::v3_1::full_extended& out) {
    // custom_zelvo_grip marks the config as a custom handle; full_extended also carries the
    // extension bytes.
    copy_wireless_v3_1_full(s, device_type::custom_zelvo_grip, out);
}

void to_wireless_zelvo_grip_v3_1_streaming(const wireless_zelvo_grip_state& s,
                                           wireless_zelvo_grip::v3_1::streaming& out) {
    copy_wireless_v3_1_streaming(s, out);
}

void to_wireless_zelvo_grip_v3_1_streaming_extended(const wireless_zelvo_grip_state& s,
                                                    wireless_zelvo_grip::v3_1::streaming_extended& out) {
    copy_wireless_v3_1_streaming(s, out);
}

void to_devices_v3_0(const service::devices_snapshot& snapshot, devices::v3_0::all& out) {
    // operator[] on the id-keyed output maps creates or reuses the entry for each id, so records
    // for ids already in out are overwritten field by field.
    for (const auto& [id, state] : snapshot.vantor3) to_vantor3_v3_0_full(state, out.vantor3[id]);
    for (const auto& [id, state] : snapshot.zelvo_grip) to_zelvo_grip_v3_0_full(state, out.zelvo_grip[id]);
    // Every wireless state lands here regardless of handle_type; 3.0 has no custom list.
    for (const auto& [id, state] : snapshot.wireless_zelvo_grip) {
        to_wireless_zelvo_grip_v3_0_full(state, out.wireless_zelvo_grip[id]);
    }
}

void to_devices_v3_1(const service::devices_snapshot& snapshot, devices::v3_1::all& out) {
    // Plain functions serve as copiers; every state is taken as const and copied.
    to_devices_v3_1_lists(snapshot, out, to_vantor3_v3_1_full, to_zelvo_grip_v3_1_full,
                          to_wireless_zelvo_grip_v3_1_full, to_wireless_zelvo_grip_v3_1_full_extended);
}

void to_devices_v3_1(service::devices_snapshot&& snapshot, devices::v3_1::all& out) {
    // Takes a non-const state because the named snapshot is an lvalue inside
    // to_devices_v3_1_lists; std::move selects the moving path of fill_vantor3_v3_1_full. Only
    // arms give up their texts, and they are left moved-from in the snapshot.
    const auto take_arm = [](vantor3_state& s, vantor3::v3_1::full& o) { fill_vantor3_v3_1_full(std::move(s), o); };
    to_devices_v3_1_lists(snapshot, out, take_arm, to_zelvo_grip_v3_1_full, to_wireless_zelvo_grip_v3_1_full,
                          to_wireless_zelvo_grip_v3_1_full_extended);
}

void to_devices_v3_1_streaming(const service::devices_snapshot& snapshot, devices::v3_1::all_streaming& out) {
    // Same routing as the full snapshot, with the streaming copiers, which leave out config.
    to_devices_v3_1_lists(snapshot, out, to_vantor3_v3_1_streaming, to_zelvo_grip_v3_1_streaming,
                          to_wireless_zelvo_grip_v3_1_streaming, to_wireless_zelvo_grip_v3_1_streaming_extended);
}

}  // namespace corvane::serialization
