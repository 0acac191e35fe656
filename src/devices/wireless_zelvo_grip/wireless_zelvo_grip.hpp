#pragma once
// corvane::devices::wireless_zelvo_grip: one wireless ZelvoGrip reached through one USB
// transceiver port. Owns the transceiver's firmware client and a 500 ms poll of the transceiver
// information; turns every status frame into state (hall, buttons, battery, orientation with an
// optional one-euro filter, extension data), learns the handle's id, versions and type, and
// forwards extension data from sessions to the handle.
// Always owned through std::shared_ptr (start subscribes it to its client by weak reference).
// Threads: start/stop from the engine pool; readers and set_extension_data from any thread; the
// handlers, the poll and the client callbacks on the io_context thread. _lifecycle_mutex
// serialises start and stop; _mutex guards the state and the members after it and is never held
// while the client is started or stopped or while the device reports.
// Failures are logged; start reports false.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <asio/io_context.hpp>

#include "core/device_client_listener.hpp"
#include "core/math/one_euro_filter.hpp"
#include "core/math/quaternion.hpp"
#include "devices/device_types.hpp"
#include "devices/device_update_listener.hpp"
#include "protocol/firmware/wireless_zelvo_grip/client.hpp"
#include "protocol/firmware/wireless_zelvo_grip/protocol_listener.hpp"
#include "protocol/repeat.hpp"

namespace corvane::devices {

class wireless_zelvo_grip : public device_update_observable,
                            public protocol::device_client_listener,
                            public protocol::wireless_zelvo_grip_protocol_listener,
                            public std::enable_shared_from_this<wireless_zelvo_grip> {
public:
    // Field names and order are also the keys of the state's log JSON.
    struct state {
        std::string port_name;
        std::string device_id;  // decimal 16-bit id once known
        std::uint8_t major_version = 0;
        std::uint8_t minor_version = 0;
        std::uint8_t hardware_version = 0;
        std::uint8_t handle_type = 1;  // 'c' (99): a custom handle, which takes extension data
        std::uint8_t dongle_major_version = 0;
        std::uint8_t dongle_minor_version = 0;
        devices::streaming_mode streaming_mode = devices::streaming_mode::USB;
        bool filter_enabled = false;
        std::uint8_t hall = 0;  // 0 to 31
        bool button_a = false;
        bool button_b = false;
        bool button_c = false;
        float battery_voltage = 0.0F;
        float battery_percentage = 0.0F;  // 0 to 1
        core::quaternion orientation{0.0F, 0.0F, 0.0F, 0.0F};  // w, x, y, z all zero
        std::array<std::uint8_t, 12> data_payload{};
        bool started = false;
        bool awake = false;  // a status within the last 100 ms, as of the last get_state
        bool ready = false;
    };

    using time_point = std::chrono::steady_clock::time_point;
    using clock_function = std::function<time_point()>;

    static constexpr std::uint64_t CLIENT_TIMEOUT_MS = 1000;
    static constexpr std::int64_t POLL_PERIOD_MS = 500;
    static constexpr std::int64_t AWAKE_WITHIN_MS = 100;
    // A status this long after the previous one starts the orientation filters afresh.
    static constexpr std::int64_t FILTER_RESET_GAP_MS = 250;
    static constexpr const char* INVALID_ID = "invalid_id";

    // Opens nothing and starts nothing. `clock` replaces the steady clock (tests).
    wireless_zelvo_grip(const std::string& port_name, bool filter_enabled, float min_cutoff, float beta,
                        float d_cutoff, asio::io_context& io_context,
                        clock_function clock = &std::chrono::steady_clock::now);
    ~wireless_zelvo_grip() override;

    wireless_zelvo_grip(const wireless_zelvo_grip&) = delete;
    wireless_zelvo_grip& operator=(const wireless_zelvo_grip&) = delete;

    bool start();
    void stop();

    // A copy of the state, `awake` refreshed first.
    state get_state();
    // Sends 20 bytes to the handle in a set-extension-data frame.
    void set_extension_data(const std::array<std::uint8_t, 20>& data);
    bool is_custom_handle() const;

    std::string id() const;
    std::string port() const;
    bool is_ready() const;
    bool is_started() const;

    // The 500 ms transceiver poll (io_context thread).
    void on_repeat();

    // device_client_listener.
    void on_stopped() override;
    void on_deadline() override;
    void on_message_received() override;

    // wireless_zelvo_grip_protocol_listener.
    void on_extended_status_received(const protocol::wireless_zelvo_grip_status_payload& payload) override;
    void on_status_received(const protocol::wireless_zelvo_grip_status_payload& payload) override;
    void on_handle_info_received(const protocol::wireless_zelvo_grip_handle_info_payload& payload) override;
    void on_transceiver_info_received(const protocol::wireless_zelvo_grip_transceiver_info_payload& payload) override;

private:
    // With _mutex held; what the client must be asked afterwards, outside the lock.
    struct requests {
        bool transceiver_info = false;
        bool handle_info = false;
        std::uint16_t handle_id = 0;
    };
    requests update_status_locked(const protocol::wireless_zelvo_grip_status_payload& payload);
    void filter_orientation_locked(time_point now);
    void send(const requests& wanted);
    device_type type_locked() const;
    void report_stopped();

    const clock_function _clock;
    state _state;                          // guarded by _mutex
    bool _handle_info_requested = false;   // guarded by _mutex; never cleared
    bool _transceiver_answered = false;    // guarded by _mutex: the last poll was answered
    time_point _last_status_time{};        // guarded by _mutex
    time_point _filter_epoch{};            // guarded by _mutex
    time_point _last_filtered_status{};    // guarded by _mutex
    std::array<core::one_euro_filter, 4> _orientation_filters;  // w, x, y, z; guarded by _mutex
    protocol::wireless_zelvo_grip_firmware_client _client;
    std::mutex _lifecycle_mutex;
    mutable std::mutex _mutex;
    // Last: destroyed first, waiting for a poll that runs on the io_context thread.
    protocol::repeat _repeat;
};

}  // namespace corvane::devices
