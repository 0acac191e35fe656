#pragma once
// What the wireless ZelvoGrip client hands to its owner: one callback per received frame kind
// (no slot for sent frames), and the observable that notifies them. Callbacks run on the
// io_context thread, outside every client lock; a payload is valid during the call only.

#include "core/patterns/observable.hpp"
#include "protocol/firmware/wireless_zelvo_grip/frames.hpp"

namespace corvane::protocol {

class wireless_zelvo_grip_protocol_listener {
public:
    virtual void on_extended_status_received(const wireless_zelvo_grip_status_payload&) {}
    virtual void on_status_received(const wireless_zelvo_grip_status_payload&) {}
    virtual void on_handle_info_received(const wireless_zelvo_grip_handle_info_payload&) {}
    virtual void on_transceiver_info_received(const wireless_zelvo_grip_transceiver_info_payload&) {}

protected:
    // Owned through shared_ptr of the concrete type, never deleted through this base.
    ~wireless_zelvo_grip_protocol_listener() = default;
};

class wireless_zelvo_grip_protocol_observable
    : public core::patterns::observable<wireless_zelvo_grip_protocol_listener> {
public:
    ~wireless_zelvo_grip_protocol_observable() override = default;

    void notify_extended_status_received(const wireless_zelvo_grip_status_payload& p) {
        notify(&wireless_zelvo_grip_protocol_listener::on_extended_status_received, p);
    }
    void notify_status_received(const wireless_zelvo_grip_status_payload& p) {
        notify(&wireless_zelvo_grip_protocol_listener::on_status_received, p);
    }
    void notify_handle_info_received(const wireless_zelvo_grip_handle_info_payload& p) {
        notify(&wireless_zelvo_grip_protocol_listener::on_handle_info_received, p);
    }
    void notify_transceiver_info_received(const wireless_zelvo_grip_transceiver_info_payload& p) {
        notify(&wireless_zelvo_grip_protocol_listener::on_transceiver_info_received, p);
    }
};

}  // namespace corvane::protocol
