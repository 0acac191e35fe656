#pragma once
// corvane::devices::zelvo_grip: one wired ZelvoGrip handle on one serial port. Owns the handle's
// firmware client, polls its state without pause (the next state is asked for after every
// completed exchange) and keeps the handle's state record.
// Always owned through std::shared_ptr (start subscribes it to its client by weak reference).
// Threads: start/stop from the engine pool; readers from any thread; the handlers and client
// callbacks on the io_context thread. _lifecycle_mutex serialises start and stop; _mutex guards
// the state and is never held while the client is called or the device reports.
// Failures are logged; start reports false.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <asio/io_context.hpp>

#include "core/device_client_listener.hpp"
#include "core/math/quaternion.hpp"
#include "devices/device_types.hpp"
#include "devices/device_update_listener.hpp"
#include "protocol/firmware/zelvo_grip/client.hpp"
#include "protocol/firmware/zelvo_grip/protocol_listener.hpp"

namespace corvane::devices {

class zelvo_grip : public device_update_observable,
                   public protocol::device_client_listener,
                   public protocol::zelvo_grip_protocol_listener,
                   public std::enable_shared_from_this<zelvo_grip> {
public:
    // Field names and order are also the keys of the state's log JSON.
    struct state {
        std::string device_id;  // decimal 16-bit id of the first state after a start
        std::string port_name;
        bool button_pressed = false;
        std::uint8_t error = 0;
        std::uint8_t hall_effect_sensor_level = 0;
        core::quaternion orientation{0.0F, 0.0F, 0.0F, 0.0F};  // w, x, y, z all zero
        bool ready = false;
        bool started = false;
    };

    static constexpr std::uint64_t CLIENT_TIMEOUT_MS = 100;
    static constexpr const char* INVALID_ID = "invalid_id";

    // Opens nothing and starts nothing.
    zelvo_grip(const std::string& port_name, asio::io_context& io_context);
    ~zelvo_grip() override;

    zelvo_grip(const zelvo_grip&) = delete;
    zelvo_grip& operator=(const zelvo_grip&) = delete;

    bool start();
    void stop();

    state get_state() const;
    std::string id() const;
    std::string port() const;
    bool is_ready() const;
    bool is_started() const;

    // device_client_listener.
    void on_stopped() override;
    void on_deadline() override;
    void on_message_received() override;

    // zelvo_grip_protocol_listener.
    void on_state_received(const protocol::zelvo_grip_state_payload& payload) override;

private:
    void report_stopped();

    state _state;  // guarded by _mutex
    protocol::zelvo_grip_firmware_client _client;
    std::mutex _lifecycle_mutex;
    mutable std::mutex _mutex;
};

}  // namespace corvane::devices
