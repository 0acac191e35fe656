#pragma once
// vantor3_protocol_listener: one callback per Vantor3 message, 22 received (slots 0-21, with the
// payload read) and 30 sent (slots 22-51, with the payload written where the message reports
// one), all generated from the message table with empty default bodies; and the question the
// client asks as its deadline drops the line: what keeps the arm where it is.
// vantor3_protocol_observable: the client's base that delivers each report to every live
// listener (core observable: weak references, no lock held while a listener runs). Payload
// references point into the client's buffers and are valid only during the call.

#include <cstdint>

#include "core/math/vector.hpp"
#include "core/patterns/observable.hpp"
#include "protocol/firmware/vantor3/vantor3_messages.hpp"

namespace corvane::protocol {

// The motion written, once and unanswered, to a line that its deadline drops, just before the
// port closes: a cursor force or a cursor position (finite); `none` writes nothing.
struct vantor3_parting_hold {
    enum class kind : std::uint8_t { none, force, position };
    kind what = kind::none;
    core::vec3 values{0.0F};
};

class vantor3_protocol_listener {
public:
#define CORVANE_V3_RECEIVED(name, payload_t, ...) \
    virtual void on_##name##_received(const payload_t& /*payload*/) {}
#define CORVANE_V3_SENT_BARE(name, ...) \
    virtual void on_##name##_sent() {}
#define CORVANE_V3_SENT_DATA(name, payload_t, ...) \
    virtual void on_##name##_sent(const payload_t& /*payload*/) {}
    CORVANE_VANTOR3_INCOMING(CORVANE_V3_RECEIVED)
    CORVANE_VANTOR3_OUTGOING(CORVANE_V3_SENT_BARE, CORVANE_V3_SENT_DATA, CORVANE_V3_SENT_BARE)
#undef CORVANE_V3_RECEIVED
#undef CORVANE_V3_SENT_BARE
#undef CORVANE_V3_SENT_DATA

    // Asked, with no client lock held, as an exchange's deadline expires: fills in the hold that
    // is written should the expiry drop the line.
    virtual void on_parting_hold(vantor3_parting_hold& /*hold*/) {}

protected:
    // Listeners are owned through shared_ptr of their concrete type, never deleted through this base.
    ~vantor3_protocol_listener() = default;
};

class vantor3_protocol_observable : public core::patterns::observable<vantor3_protocol_listener> {
public:
    ~vantor3_protocol_observable() override = default;

    // One notification operation per listener slot, named like the slot.
#define CORVANE_V3_RECEIVED(name, payload_t, ...)                             \
    void on_##name##_received(const payload_t& data) {                       \
        notify(&vantor3_protocol_listener::on_##name##_received, data);     \
    }
#define CORVANE_V3_SENT_BARE(name, ...) \
    void on_##name##_sent() { notify(&vantor3_protocol_listener::on_##name##_sent); }
#define CORVANE_V3_SENT_DATA(name, payload_t, ...) \
    void on_##name##_sent(const payload_t& data) { notify(&vantor3_protocol_listener::on_##name##_sent, data); }
    CORVANE_VANTOR3_INCOMING(CORVANE_V3_RECEIVED)
    CORVANE_VANTOR3_OUTGOING(CORVANE_V3_SENT_BARE, CORVANE_V3_SENT_DATA, CORVANE_V3_SENT_BARE)
#undef CORVANE_V3_RECEIVED
#undef CORVANE_V3_SENT_BARE
#undef CORVANE_V3_SENT_DATA

    void ask_parting_hold(vantor3_parting_hold& hold) { notify(&vantor3_protocol_listener::on_parting_hold, hold); }

    // By message object: the report of the kind just read, with the buffer's payload.
#define CORVANE_V3_RECEIVED(name, payload_t, ...) \
    void notify_received(const vantor3_incoming::name& message) { on_##name##_received(message.payload()); }
    CORVANE_VANTOR3_INCOMING(CORVANE_V3_RECEIVED)
#undef CORVANE_V3_RECEIVED

    // By message object: the report of the message just written, with the send buffer's payload
    // where the slot takes one.
#define CORVANE_V3_SENT_BARE(name, ...) \
    void notify_sent(const vantor3_outgoing::name& /*message*/) { on_##name##_sent(); }
#define CORVANE_V3_SENT_DATA(name, payload_t, ...) \
    void notify_sent(const vantor3_outgoing::name& message) { on_##name##_sent(message.payload()); }
    CORVANE_VANTOR3_OUTGOING(CORVANE_V3_SENT_BARE, CORVANE_V3_SENT_DATA, CORVANE_V3_SENT_BARE)
#undef CORVANE_V3_SENT_BARE
#undef CORVANE_V3_SENT_DATA
};

}  // namespace corvane::protocol
