/*
 * Implements subscription handles and the dispatcher's handler tables. add files each handler
 * under a new id in the type, category or catch-all table and returns a handle that remembers
 * which table. unsubscribe erases the entry, clears its active mark and waits out any delivery on
 * another thread. snapshot copies the matching entries so dispatch calls them without the table
 * mutex.
 */
#include "service/events/event_bus.hpp"

namespace corvane::service::events {

namespace {
// The dispatcher whose delivery runs on this thread, if any.
thread_local const event_dispatcher* t_delivering = nullptr;
}  // namespace

subscription::subscription(event_dispatcher* owner_, std::uint64_t id_, std::type_index type_, bool by_category_,
                           std::int32_t category_, bool all_)
    : owner(owner_), id(id_), type(type_), by_category(by_category_), category(category_), all(all_) {}

// A moved-from handle is left with a null owner, so its reset and destructor do nothing and only
// this object unregisters the handler.
subscription::subscription(subscription&& other) noexcept
    : owner(std::exchange(other.owner, nullptr)),
      id(std::exchange(other.id, 0)),
      type(std::exchange(other.type, typeid(void))),
      by_category(std::exchange(other.by_category, false)),
      category(std::exchange(other.category, 0)),
      all(std::exchange(other.all, false)) {}

subscription& subscription::operator=(subscription&& other) noexcept {
    if (this != &other) {
        // Assigning over a live handle first unsubscribes the handler it held.
        reset();
        owner = std::exchange(other.owner, nullptr);
        id = std::exchange(other.id, 0);
        type = std::exchange(other.type, typeid(void));
        by_category = std::exchange(other.by_category, false);
        category = std::exchange(other.category, 0);
        all = std::exchange(other.all, false);
    }
    return *this;
}

subscription::~subscription() { reset(); }

void subscription::reset() {
    if (owner != nullptr) {
        owner->unsubscribe(*this);
    }
    owner = nullptr;
    id = 0;
    type = typeid(void);
    by_category = false;
    category = 0;
    all = false;
}

// Scopes nest: each saves the mark already set on this thread and the destructor restores it, so a
// nested dispatch leaves the outer mark intact.
event_dispatcher::delivery_scope::delivery_scope(const event_dispatcher* d) : previous(t_delivering) {
    t_delivering = d;
}

event_dispatcher::delivery_scope::~delivery_scope() { t_delivering = previous; }

bool event_dispatcher::delivering_here() const { return t_delivering == this; }

subscription event_dispatcher::subscribe_category(event_category category, event_handler handler) {
    return add(typeid(void), true, static_cast<std::int32_t>(category), false, wrap(std::move(handler)));
}

subscription event_dispatcher::subscribe_all(event_handler handler) {
    return add(typeid(void), false, 0, true, wrap(std::move(handler)));
}

subscription event_dispatcher::add(std::type_index type, bool by_category, std::int32_t category, bool all,
                                   entry_ptr entry) {
    std::lock_guard lock(_mutex);
    const std::uint64_t id = _next_id++;
    if (all) {
        _all_handlers.emplace(id, std::move(entry));
    } else if (by_category) {
        _category_handlers[category].emplace(id, std::move(entry));
    } else {
        _type_handlers[type].emplace(id, std::move(entry));
    }
    return subscription(this, id, type, by_category, category, all);
}

void event_dispatcher::unsubscribe(subscription& sub) {
    // A handle from another dispatcher, or one already reset with a null owner, changes nothing.
    if (sub.owner != this) {
        return;
    }
    {
        std::lock_guard lock(_mutex);
        handler_table* table = nullptr;
        if (sub.all) {
            table = &_all_handlers;
        } else if (sub.by_category) {
            auto found = _category_handlers.find(sub.category);
            table = found == _category_handlers.end() ? nullptr : &found->second;
        } else {
            auto found = _type_handlers.find(sub.type);
            table = found == _type_handlers.end() ? nullptr : &found->second;
        }
        if (table != nullptr) {
            if (auto found = table->find(sub.id); found != table->end()) {
                // The mark is cleared before the erase: a delivery that already copied this entry
                // into its snapshot checks the mark before each call and skips it.
                found->second->active.store(false);
                table->erase(found);
            }
        }
    }
    // A delivery on another thread may have copied the handler before it was erased: wait for it to
    // end. Inside a delivery on this thread the cleared mark is enough.
    if (!delivering_here()) {
        // The lock guards no work; acquiring it is the wait, returning once no other thread is
        // inside dispatch.
        std::lock_guard barrier(_delivery_mutex);
    }
    sub.owner = nullptr;
}

// Typed handlers of the exact type go in one list, the category's handlers and then the catch-all
// ones in the other; within a table the order is the hash map's.
event_dispatcher::handler_snapshot event_dispatcher::snapshot(std::type_index type, std::int32_t category) {
    handler_snapshot handlers;
    std::lock_guard lock(_mutex);
    if (auto found = _type_handlers.find(type); found != _type_handlers.end()) {
        for (const auto& [id, entry] : found->second) {
            handlers.typed.push_back(entry);
        }
    }
    if (auto found = _category_handlers.find(category); found != _category_handlers.end()) {
        for (const auto& [id, entry] : found->second) {
            handlers.base.push_back(entry);
        }
    }
    for (const auto& [id, entry] : _all_handlers) {
        handlers.base.push_back(entry);
    }
    return handlers;
}

// Category and catch-all handlers get the event by reference as base_event, with no copy, unlike
// typed handlers.
void event_dispatcher::call_base_handlers(const handler_snapshot& handlers, const base_event& event) {
    for (const auto& h : handlers.base) {
        if (h->active.load()) {
            std::get<event_handler>(h->fn)(event);
        }
    }
}

event_bus& event_bus::instance() {
    static event_bus bus;
    return bus;
}

event_bus::event_bus() : _queue(1024) {}

void event_bus::drain() {
    queued_event next;
    // The loop runs until a dequeue finds nothing, so events that a handler publishes during the
    // drain may be delivered in this same call.
    while (_queue.try_dequeue(next)) {
        next(*this);
        // Setting null destroys the closure and its event copy now, before the next dequeue, not
        // when next is reassigned.
        next = nullptr;
    }
}

}  // namespace corvane::service::events
