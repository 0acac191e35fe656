#pragma once
// How a device reports to the service layer. device_update_listener: a ready device received a
// message (on_device_updated), or its firmware client stopped or missed its deadline
// (on_device_stopped; a deadline reports twice). device_update_observable: the first base of every
// device class, holding its listeners by weak reference (core observable: notified in list order
// on the caller's thread, outside the list's mutex; expired listeners are dropped).
// Reports run on the io_context thread (messages, I/O errors, deadlines) or on the thread that
// stops the device; a device holds none of its own locks while it reports.

#include <string>

#include "core/patterns/observable.hpp"
#include "devices/device_types.hpp"

namespace corvane::devices {

class device_update_listener {
public:
    virtual ~device_update_listener() = default;
    virtual void on_device_updated(device_type /*type*/, const std::string& /*id*/) {}
    virtual void on_device_stopped(device_type /*type*/, const std::string& /*id*/, const std::string& /*port*/) {}
};

class device_update_observable : public core::patterns::observable<device_update_listener> {
public:
    ~device_update_observable() override = default;

    void notify_device_updated(device_type type, const std::string& id) {
        notify(&device_update_listener::on_device_updated, type, id);
    }
    void notify_device_stopped(device_type type, const std::string& id, const std::string& port) {
        notify(&device_update_listener::on_device_stopped, type, id, port);
    }
};

}  // namespace corvane::devices
