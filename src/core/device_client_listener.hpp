#pragma once
// corvane::protocol::device_client_listener: what every serial client and detector reports about
// its port (start, stop, deadline, traffic), and device_client_observable, the base that notifies
// it. Callbacks run on the notifying thread, outside any client lock (see observable).

#include "core/patterns/observable.hpp"

namespace corvane::protocol {

class device_client_listener {
public:
    virtual void on_started() {}
    virtual void on_stopped() {}
    virtual void on_deadline() {}
    virtual void on_message_received() {}
    virtual void on_message_sent() {}

protected:
    // Listeners are owned through shared_ptr of their concrete type, never deleted through this base.
    ~device_client_listener() = default;
};

class device_client_observable : public core::patterns::observable<device_client_listener> {
public:
    ~device_client_observable() override = default;

    void notify_started() { notify(&device_client_listener::on_started); }
    void notify_stopped() { notify(&device_client_listener::on_stopped); }
    void notify_deadline() { notify(&device_client_listener::on_deadline); }
    void notify_message_received() { notify(&device_client_listener::on_message_received); }
    void notify_message_sent() { notify(&device_client_listener::on_message_sent); }
};

}  // namespace corvane::protocol
