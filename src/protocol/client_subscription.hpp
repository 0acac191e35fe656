#pragma once
// One way for an object that is both a device_client_listener and a client's protocol listener
// (a device) to subscribe to both observables of its firmware client, by weak reference. The
// client names its protocol listener as `protocol_listener_type`. Header-only; any thread; the
// observables' own mutexes guard the lists, and nothing is notified here.

#include <memory>

#include "core/device_client_listener.hpp"
#include "core/patterns/observable.hpp"

namespace corvane::protocol {

template <typename client_t, typename listener_t>
void subscribe_to_client(client_t& client, const std::shared_ptr<listener_t>& listener) {
    using protocol_listener_t = typename client_t::protocol_listener_type;
    static_cast<device_client_observable&>(client).add_listener(std::weak_ptr<device_client_listener>(listener));
    static_cast<core::patterns::observable<protocol_listener_t>&>(client).add_listener(
        std::weak_ptr<protocol_listener_t>(listener));
}

template <typename client_t, typename listener_t>
void unsubscribe_from_client(client_t& client, const std::shared_ptr<listener_t>& listener) {
    using protocol_listener_t = typename client_t::protocol_listener_type;
    static_cast<device_client_observable&>(client).remove_listener(std::weak_ptr<device_client_listener>(listener));
    static_cast<core::patterns::observable<protocol_listener_t>&>(client).remove_listener(
        std::weak_ptr<protocol_listener_t>(listener));
}

}  // namespace corvane::protocol
