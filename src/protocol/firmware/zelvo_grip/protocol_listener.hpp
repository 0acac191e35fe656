#pragma once
// What the wired ZelvoGrip client hands to its owner: one callback per received kind and one
// per sent request, and the observable that notifies them. Callbacks run on the io_context
// thread, outside every client lock; a payload refers to the client's buffer during the call.

#include "core/patterns/observable.hpp"
#include "protocol/firmware/zelvo_grip/messages.hpp"

namespace corvane::protocol {

class zelvo_grip_protocol_listener {
public:
    virtual void on_device_info_received(const zelvo_grip_device_info_payload&) {}
    virtual void on_error_response_received(const zelvo_grip_error_payload&) {}
    virtual void on_state_received(const zelvo_grip_state_payload&) {}
    virtual void on_wakeup_sent() {}
    virtual void on_error_query_sent() {}
    virtual void on_state_update_sent() {}

protected:
    // Owned through shared_ptr of the concrete type, never deleted through this base.
    ~zelvo_grip_protocol_listener() = default;
};

class zelvo_grip_protocol_observable : public core::patterns::observable<zelvo_grip_protocol_listener> {
public:
    ~zelvo_grip_protocol_observable() override = default;

    void notify_device_info_received(const zelvo_grip_device_info_payload& p) {
        notify(&zelvo_grip_protocol_listener::on_device_info_received, p);
    }
    void notify_error_response_received(const zelvo_grip_error_payload& p) {
        notify(&zelvo_grip_protocol_listener::on_error_response_received, p);
    }
    void notify_state_received(const zelvo_grip_state_payload& p) {
        notify(&zelvo_grip_protocol_listener::on_state_received, p);
    }
    void notify_wakeup_sent() { notify(&zelvo_grip_protocol_listener::on_wakeup_sent); }
    void notify_error_query_sent() { notify(&zelvo_grip_protocol_listener::on_error_query_sent); }
    void notify_state_update_sent() { notify(&zelvo_grip_protocol_listener::on_state_update_sent); }
};

}  // namespace corvane::protocol
