/*
 * Drives one wireless grip through its USB transceiver's firmware client. start subscribes the
 * object to the client, starts the client, asks for the transceiver information and starts a poll
 * that repeats that query only after the previous one was answered. Status frames, plain or
 * extended, are decoded under _mutex into buttons, hall level, battery and a mirrored orientation
 * that can be one-euro filtered. The first status of an unready handle also yields handle and
 * transceiver queries, which are sent after the lock is released. Client callbacks turn a stop or
 * deadline into a stopped report, and each received message into an update report once the handle
 * is ready.
 */
#include "devices/wireless_zelvo_grip/wireless_zelvo_grip.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/log.hpp"
#include "protocol/firmware/wireless_zelvo_grip/frames.hpp"

namespace corvane::devices {

namespace {

// Truncates toward zero: 1.9 ms counts as 1.
std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

wireless_zelvo_grip::wireless_zelvo_grip(const std::string& port_name, bool filter_enabled, float min_cutoff,
                                         float beta, float d_cutoff, asio::io_context& io_context,
                                         clock_function clock)
    : _clock(std::move(clock)),
      _orientation_filters{core::one_euro_filter(min_cutoff, beta, d_cutoff),
                           core::one_euro_filter(min_cutoff, beta, d_cutoff),
                           core::one_euro_filter(min_cutoff, beta, d_cutoff),
                           core::one_euro_filter(min_cutoff, beta, d_cutoff)},
      _client(port_name, CLIENT_TIMEOUT_MS, io_context),
      // The poll runs on the io_context thread; _repeat is the last member, destroyed first.
      _repeat(POLL_PERIOD_MS, io_context, [this](void*) { on_repeat(); }, nullptr) {
    _state.port_name = port_name;
    // The id stays INVALID_ID until a status or handle-info frame names the handle.
    _state.device_id = INVALID_ID;
    _state.filter_enabled = filter_enabled;
}

wireless_zelvo_grip::~wireless_zelvo_grip() {
    // The poll stops before the client so that no tick queries a stopped client.
    _repeat.stop();
    _client.stop();
    std::lock_guard lock(_mutex);
    LOG_INFO("WZG device ({}) stopped on port({})", _state.device_id, _state.port_name);
}

bool wireless_zelvo_grip::start() {
    std::lock_guard lifecycle(_lifecycle_mutex);
    const std::string port_name = port();
    if (is_started()) {
        LOG_ERROR("Condition \"_state.started\" is true. Returning: false\n{}",
                  fmt::format("wireless zelvo grip on port({}) is already started: skipping...", port_name));
        return false;
    }
    // Subscribed before the client starts so that its on_started and the first replies reach this
    // object; a failed start unsubscribes again.
    protocol::subscribe_to_client(_client, shared_from_this());
    // No device lock while the client starts: it notifies on_started on this thread.
    if (!_client.start()) {
        protocol::unsubscribe_from_client(_client, shared_from_this());
        LOG_INFO("wireless zelvo grip failed to start on port({})", port_name);
        return false;
    }
    {
        std::lock_guard lock(_mutex);
        _state.started = true;
        // Cleared before the first query so that its answer, not a stale flag, lets the poll send
        // the next one.
        _transceiver_answered = false;
    }
    // The first query goes out here because the poll sends only after an answer has arrived.
    _client.query_transceiver_info();
    _repeat.start();
    return true;
}

void wireless_zelvo_grip::stop() {
    std::lock_guard lifecycle(_lifecycle_mutex);
    if (!is_started()) {
        return;
    }
    // The poll stops first so that no tick sends a query while the client is stopping.
    _repeat.stop();
    // Still subscribed: the client's on_stopped reports the device stopped. No device lock here.
    _client.stop();
    protocol::unsubscribe_from_client(_client, shared_from_this());
    std::lock_guard lock(_mutex);
    // With the steady clock, a default time point keeps awake false in later get_state calls until
    // a new status arrives.
    _last_status_time = time_point{};
    _state.hall = 0;
    _state.button_a = false;
    _state.button_b = false;
    _state.button_c = false;
    _state.battery_percentage = 0.0F;
    // All zero, the same as a freshly built state, not the identity rotation.
    _state.orientation = core::quaternion(0.0F, 0.0F, 0.0F, 0.0F);
    _state.started = false;
    _state.awake = false;
    _state.ready = false;
}

wireless_zelvo_grip::state wireless_zelvo_grip::get_state() {
    std::lock_guard lock(_mutex);
    // Recomputed on every read, and the comparison is strict: a status 99 ms ago gives true, 100
    // ms gives false.
    _state.awake = whole_ms(_clock() - _last_status_time) < AWAKE_WITHIN_MS;
    return _state;
}

void wireless_zelvo_grip::set_extension_data(const std::array<std::uint8_t, 20>& data) {
    // No lock is taken: the data goes straight to the client whatever the handle type or started
    // state.
    _client.set_extension_data(data);
}

bool wireless_zelvo_grip::is_custom_handle() const {
    std::lock_guard lock(_mutex);
    return _state.handle_type == protocol::WZG_CUSTOM_HANDLE_TYPE;
}

std::string wireless_zelvo_grip::id() const {
    std::lock_guard lock(_mutex);
    return _state.device_id;
}

std::string wireless_zelvo_grip::port() const {
    std::lock_guard lock(_mutex);
    return _state.port_name;
}

bool wireless_zelvo_grip::is_ready() const {
    std::lock_guard lock(_mutex);
    return _state.ready;
}

bool wireless_zelvo_grip::is_started() const {
    std::lock_guard lock(_mutex);
    return _state.started;
}

device_type wireless_zelvo_grip::type_locked() const {
    // Only the custom handle type maps to custom_zelvo_grip; any other value, 1 included, is a
    // wireless_zelvo_grip.
    return _state.handle_type == protocol::WZG_CUSTOM_HANDLE_TYPE ? device_type::custom_zelvo_grip
                                                                   : device_type::wireless_zelvo_grip;
}

// ---- frames ----

void wireless_zelvo_grip::on_status_received(const protocol::wireless_zelvo_grip_status_payload& payload) {
    requests wanted;
    {
        std::lock_guard lock(_mutex);
        // A plain status marks a standard handle (type 1) and an extended one the custom type, so
        // the latest frame kind decides until handle info overwrites it.
        _state.handle_type = 1;
        wanted = update_status_locked(payload);
    }
    // The queries go out after the lock is released.
    send(wanted);
}

void wireless_zelvo_grip::on_extended_status_received(const protocol::wireless_zelvo_grip_status_payload& payload) {
    requests wanted;
    {
        std::lock_guard lock(_mutex);
        _state.handle_type = protocol::WZG_CUSTOM_HANDLE_TYPE;
        wanted = update_status_locked(payload);
        // Only extended statuses carry the 12 extension bytes; a plain status leaves the last ones
        // in place.
        _state.data_payload = payload.extension_data;
    }
    send(wanted);
}

wireless_zelvo_grip::requests wireless_zelvo_grip::update_status_locked(
    const protocol::wireless_zelvo_grip_status_payload& payload) {
    requests wanted;
    // Only the first status after construction or a stop names the device, since ready is set
    // below in the same call. Handle information is requested once in the object's life, so after
    // a restart the id comes from the status alone.
    if (!_state.ready) {
        _state.device_id = std::to_string(payload.handle_id);
        if (!_handle_info_requested) {
            wanted = {true, true, payload.handle_id};
            _handle_info_requested = true;
        }
    }
    const auto now = _clock();
    _last_status_time = now;
    // The raw battery field is turned into volts, then the volts into a 0 to 1 level.
    const float voltage = protocol::wzg_battery_voltage(payload.battery);
    const float level = protocol::wzg_battery_level(voltage);
    _state.ready = true;
    _state.hall = protocol::wzg_decode_hall(payload.status);
    const std::uint8_t buttons = protocol::wzg_decode_buttons(payload.status);
    // Bit 0 is A, bit 1 is B and bit 2 is C: buttons 0x05 means A and C are pressed.
    _state.button_a = (buttons & 0x01) != 0;
    _state.button_b = (buttons & 0x02) != 0;
    _state.button_c = (buttons & 0x04) != 0;
    _state.battery_voltage = voltage;
    _state.battery_percentage = level;
    // The handle's x and y axes are mirrored.
    _state.orientation = core::quaternion(protocol::wzg_decode_quaternion_component(payload.w),
                                          -protocol::wzg_decode_quaternion_component(payload.x),
                                          -protocol::wzg_decode_quaternion_component(payload.y),
                                          protocol::wzg_decode_quaternion_component(payload.z));
    // Filtering runs before the check below, so the check sees the filtered quaternion; filtering
    // each component on its own can move it off unit length.
    if (_state.filter_enabled) {
        filter_orientation_locked(now);
    }
    const auto& q = _state.orientation;
    // Accepts a squared norm within 0.02 of 1. Components (0.99, 0, 0, 0) give 0.9801 and pass,
    // while (0.98, 0, 0, 0) give 0.9604 and warn. A NaN fails the comparison and warns too. The
    // value is kept either way.
    if (!(std::fabs(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z - 1.0F) < 0.02F)) {
        LOG_WARNING("quaternion w:{}, x:{}, y:{}, z:{} is NOT normalized", q.w, q.x, q.y, q.z);
    }
    return wanted;
}

// Time stamps in seconds since the filter epoch (the unit of the cutoffs), with sub-millisecond
// resolution so that they always move forward. The filters start afresh after a gap in the
// stream, and at the latest every ~16 minutes, while a float still tells 0.1 ms apart.
void wireless_zelvo_grip::filter_orientation_locked(time_point now) {
    constexpr float REBASE_AFTER_S = 1000.0F;
    // A default _last_filtered_status means no status has been filtered since construction.
    const bool first = _last_filtered_status == time_point{};
    // With statuses every 10 ms, t runs 0, 0.01, 0.02 s; a 300 ms pause exceeds 250 and restarts t
    // at 0.
    const bool gap = whole_ms(now - _last_filtered_status) > FILTER_RESET_GAP_MS;
    float t = std::chrono::duration<float>(now - _filter_epoch).count();
    if (first || gap || t > REBASE_AFTER_S) {
        _filter_epoch = now;
        t = 0.0F;
        for (auto& filter : _orientation_filters) {
            filter.reset();
        }
    }
    // Updated on every call, so a gap is measured from the last filtered status, not from the
    // epoch.
    _last_filtered_status = now;
    auto& q = _state.orientation;
    q.w = _orientation_filters[0].filter(q.w, t);
    q.x = _orientation_filters[1].filter(q.x, t);
    q.y = _orientation_filters[2].filter(q.y, t);
    q.z = _orientation_filters[3].filter(q.z, t);
}

void wireless_zelvo_grip::send(const requests& wanted) {
    // update_status_locked sets both flags together; transceiver info is asked for first.
    if (wanted.transceiver_info) {
        _client.query_transceiver_info();
    }
    if (wanted.handle_info) {
        _client.query_handle_info(wanted.handle_id);
    }
}

void wireless_zelvo_grip::on_handle_info_received(const protocol::wireless_zelvo_grip_handle_info_payload& payload) {
    std::lock_guard lock(_mutex);
    // Overwrites the id, versions and handle type that statuses inferred, and marks the handle
    // ready even before any status.
    _state.device_id = std::to_string(payload.handle_id);
    _state.major_version = payload.major_version;
    _state.minor_version = payload.minor_version;
    _state.hardware_version = payload.hardware_version;
    _state.handle_type = payload.handle_type;
    _state.ready = true;
}

void wireless_zelvo_grip::on_transceiver_info_received(
    const protocol::wireless_zelvo_grip_transceiver_info_payload& payload) {
    std::lock_guard lock(_mutex);
    _state.dongle_major_version = payload.major_version;
    _state.dongle_minor_version = payload.minor_version;
    // An answer from the transceiver means the handle is reached by radio.
    _state.streaming_mode = streaming_mode::Radio;
    // Lets the next poll tick send another query.
    _transceiver_answered = true;
}

// A new poll goes out once the previous one was answered, whatever versions it carried.
void wireless_zelvo_grip::on_repeat() {
    {
        std::lock_guard lock(_mutex);
        if (!_state.started || !_transceiver_answered) {
            return;
        }
        // Cleared under the lock before sending, so two ticks cannot both send before an answer;
        // without an answer the poll stays silent.
        _transceiver_answered = false;
    }
    // The client timeout is set back to CLIENT_TIMEOUT_MS before each query.
    _client.set_timeout(CLIENT_TIMEOUT_MS);
    _client.query_transceiver_info();
}

// ---- client callbacks ----

void wireless_zelvo_grip::report_stopped() {
    device_type type{};
    std::string id;
    std::string port_name;
    {
        // The client stopped, whoever stopped it: the handle is neither started nor ready any more.
        std::lock_guard lock(_mutex);
        _state.started = false;
        _state.ready = false;
        type = type_locked();
        id = _state.device_id;
        port_name = _state.port_name;
    }
    // Reported outside _mutex: it is a std::mutex, so a listener calling back into id() or
    // get_state() would otherwise deadlock.
    notify_device_stopped(type, id, port_name);
}

void wireless_zelvo_grip::on_stopped() { report_stopped(); }

// A missed deadline ends the handle the same way a stop does.
void wireless_zelvo_grip::on_deadline() { report_stopped(); }

void wireless_zelvo_grip::on_message_received() {
    device_type type{};
    std::string id;
    {
        std::lock_guard lock(_mutex);
        // No update is reported before the handle is ready, that is, before any status or
        // handle-info frame.
        if (!_state.ready) {
            return;
        }
        type = type_locked();
        id = _state.device_id;
    }
    notify_device_updated(type, id);
}

}  // namespace corvane::devices
