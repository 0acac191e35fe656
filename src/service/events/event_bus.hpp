#pragma once
// Event bus: any thread publishes events into a lock-free queue and returns at once; the main loop
// drains the queue once per tick and runs the handlers there, for the event's type, then its
// category, then every catch-all handler. Handler tables are guarded by a mutex and copied before
// the calls, so subscribing and unsubscribing are safe at any time. Once unsubscribe (or a
// subscription's destruction) returns, the handler is not running and is never called again; it
// waits for an event being delivered on another thread, so do not unsubscribe while holding a lock
// that a handler takes. Unsubscribing from inside a handler is fine.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <concurrentqueue.h>

#include "service/events/event_types.hpp"

namespace corvane::service::events {

class event_dispatcher;

// Move-only registration of one handler; unsubscribes when reset or destroyed.
class subscription {
public:
    subscription() = default;
    subscription(event_dispatcher* owner_, std::uint64_t id_, std::type_index type_, bool by_category_,
                 std::int32_t category_, bool all_);
    subscription(subscription&& other) noexcept;
    subscription& operator=(subscription&& other) noexcept;
    subscription(const subscription&) = delete;
    subscription& operator=(const subscription&) = delete;
    ~subscription();

    void reset();
    bool empty() const { return owner == nullptr; }

    event_dispatcher* owner = nullptr;
    std::uint64_t id = 0;
    std::type_index type = typeid(void);
    bool by_category = false;
    std::int32_t category = 0;
    bool all = false;
};

class event_dispatcher {
public:
    using any_handler = std::function<void(const std::any&)>;
    using event_handler = std::function<void(const base_event&)>;

    event_dispatcher() = default;
    event_dispatcher(const event_dispatcher&) = delete;
    event_dispatcher& operator=(const event_dispatcher&) = delete;

    // Handlers of one event type; each call gets a std::any holding its own copy of the event<T>.
    template <typename E>
    subscription subscribe(any_handler handler) {
        return add(typeid(E), false, 0, false, wrap(std::move(handler)));
    }
    subscription subscribe_category(event_category category, event_handler handler);
    subscription subscribe_all(event_handler handler);
    void unsubscribe(subscription& sub);

    // Runs the handlers of one event on the calling thread.
    template <typename E>
    void dispatch(const E& event) {
        std::lock_guard delivery(_delivery_mutex);
        const delivery_scope scope(this);
        const handler_snapshot handlers = snapshot(typeid(E), static_cast<std::int32_t>(E::category));
        for (const auto& h : handlers.typed) {
            if (h->active.load()) {
                const std::any copy(event);
                std::get<any_handler>(h->fn)(copy);
            }
        }
        call_base_handlers(handlers, event);
    }

private:
    struct handler_entry {
        std::variant<any_handler, event_handler> fn;
        std::atomic<bool> active{true};
    };
    using entry_ptr = std::shared_ptr<handler_entry>;
    using handler_table = std::unordered_map<std::uint64_t, entry_ptr>;

    struct delivery_scope {
        explicit delivery_scope(const event_dispatcher* d);
        ~delivery_scope();
        const event_dispatcher* previous;
    };

    template <typename F>
    static entry_ptr wrap(F handler) {
        auto entry = std::make_shared<handler_entry>();
        entry->fn = std::move(handler);
        return entry;
    }

    struct handler_snapshot {
        std::vector<entry_ptr> typed;
        std::vector<entry_ptr> base;  // category handlers, then catch-all handlers
    };

    subscription add(std::type_index type, bool by_category, std::int32_t category, bool all, entry_ptr entry);
    handler_snapshot snapshot(std::type_index type, std::int32_t category);
    static void call_base_handlers(const handler_snapshot& handlers, const base_event& event);
    bool delivering_here() const;

    std::mutex _mutex;  // guards the three tables and _next_id
    std::unordered_map<std::type_index, handler_table> _type_handlers;
    std::unordered_map<std::int32_t, handler_table> _category_handlers;
    handler_table _all_handlers;
    std::uint64_t _next_id = 0;

    // Held while one event is delivered (recursive: a handler may dispatch another event).
    std::recursive_mutex _delivery_mutex;
};

class event_bus : public event_dispatcher {
public:
    using queued_event = std::function<void(event_dispatcher&)>;

    // The process-wide bus, built on first use.
    static event_bus& instance();

    event_bus();

    // Any thread; never blocks, never runs a handler. An event that cannot be queued is dropped.
    template <typename E>
    void publish(const E& event) {
        _queue.enqueue(queued_event([copy = E(event)](event_dispatcher& d) { d.dispatch(copy); }));
    }

    // Delivers every queued event; called by the main loop once per tick.
    void drain();

private:
    moodycamel::ConcurrentQueue<queued_event> _queue;
};

}  // namespace corvane::service::events
