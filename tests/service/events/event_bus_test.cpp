/*
 * Checks the event bus: publish only queues an event, and drain delivers queued events first to
 * typed handlers, then to category handlers, then to catch-all handlers. Subscribing returns a
 * subscription handle whose destruction or reset removes its handler, also for events already
 * queued. The tests cover move semantics of handles, shared id numbering, and changes to
 * subscriptions made from inside handlers. Threaded tests check per-producer ordering, that
 * unsubscribing waits for a running handler, and concurrent subscription churn.
 */
#include "service/events/event_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::service::events {
namespace {

using connected = event<device_connected_event_data>;
using invalid_io = event<invalid_io_channel_event_data>;

// Builds a vantor device-connected event carrying the given id.
connected make_connected(const std::string& id) { return connected({device_family::vantor, id}); }

// Recovers a printable id from either of the two event kinds these tests publish, using
// dynamic_cast on the concrete event type; any other kind gives "?".
std::string id_of(const base_event& e) {
    if (const auto* c = dynamic_cast<const connected*>(&e)) {
        return c->data.device_id;
    }
    if (const auto* i = dynamic_cast<const invalid_io*>(&e)) {
        return i->data.received_data;
    }
    return "?";
}

TEST(event_bus, typed_category_and_catch_all_handlers_in_that_order) {
    event_bus bus;
    std::vector<std::string> calls;
    auto all = bus.subscribe_all([&](const base_event& e) { calls.push_back("all:" + id_of(e)); });
    auto by_category = bus.subscribe_category(event_category::device,
                                              [&](const base_event& e) { calls.push_back("category:" + id_of(e)); });
    // Typed handlers receive a std::any, so any_cast to the subscribed type recovers the event; a
    // null result would mean a wrong type was delivered.
    auto typed = bus.subscribe<connected>([&](const std::any& a) {
        const auto* e = std::any_cast<connected>(&a);
        calls.push_back(e == nullptr ? "typed:wrong type" : "typed:" + e->data.device_id);
    });
    // Another category and another type do not see the device event.
    auto other_category = bus.subscribe_category(event_category::input, [&](const base_event& e) {
        calls.push_back("input:" + id_of(e));
    });
    auto other_type = bus.subscribe<invalid_io>([&](const std::any&) { calls.push_back("typed invalid"); });

    // The input-category handler and the invalid_io handler must stay silent, so only three calls
    // are expected.
    bus.publish(make_connected("A"));
    EXPECT_TRUE(calls.empty()) << "publishing must not run handlers";
    bus.drain();
    EXPECT_EQ(calls, (std::vector<std::string>{"typed:A", "category:A", "all:A"}));
}

TEST(event_bus, typed_handler_gets_its_own_copy_and_catch_all_sees_the_queued_copy) {
    event_bus bus;
    const base_event* seen_by_all_1 = nullptr;
    const base_event* seen_by_all_2 = nullptr;
    std::vector<const void*> typed_addresses;
    // Each typed handler records the address of the event inside its std::any.
    auto typed1 = bus.subscribe<connected>([&](const std::any& a) { typed_addresses.push_back(std::any_cast<connected>(&a)); });
    auto typed2 = bus.subscribe<connected>([&](const std::any& a) { typed_addresses.push_back(std::any_cast<connected>(&a)); });
    auto all1 = bus.subscribe_all([&](const base_event& e) { seen_by_all_1 = &e; });
    auto all2 = bus.subscribe_all([&](const base_event& e) { seen_by_all_2 = &e; });
    const connected original = make_connected("A");
    bus.publish(original);
    bus.drain();
    ASSERT_EQ(typed_addresses.size(), 2u);
    EXPECT_NE(typed_addresses[0], nullptr);
    // Neither typed handler sees the object passed to the catch-all handlers, so typed delivery
    // works on a copy held in the std::any.
    EXPECT_NE(typed_addresses[0], static_cast<const void*>(seen_by_all_1));
    EXPECT_NE(typed_addresses[1], static_cast<const void*>(seen_by_all_1));
    // The catch-all handlers see the queued copy, not the caller's object, and both see the same
    // copy.
    EXPECT_NE(seen_by_all_1, &original);
    EXPECT_EQ(seen_by_all_1, seen_by_all_2);
}

TEST(event_bus, events_of_one_producer_arrive_in_publishing_order) {
    event_bus bus;
    constexpr int PRODUCERS = 4;
    constexpr int PER_PRODUCER = 500;
    std::vector<std::vector<int>> received(PRODUCERS);
    auto all = bus.subscribe_all([&](const base_event& e) {
        const auto& id = static_cast<const connected&>(e).data.device_id;
        const auto colon = id.find(':');
        // Ids have the form "producer:index", so each event is filed under its producer and its
        // sequence number is recorded.
        received[std::stoi(id.substr(0, colon))].push_back(std::stoi(id.substr(colon + 1)));
    });
    std::atomic<bool> producing{true};
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&bus, p] {
            for (int i = 0; i < PER_PRODUCER; ++i) {
                bus.publish(make_connected(std::to_string(p) + ":" + std::to_string(i)));
            }
        });
    }
    // Drain while the producers publish, as the main loop does.
    std::thread consumer([&] {
        while (producing.load()) {
            bus.drain();
        }
        bus.drain();
    });
    for (auto& t : producers) {
        t.join();
    }
    producing = false;
    consumer.join();
    for (int p = 0; p < PRODUCERS; ++p) {
        // Every event arrives once and, per producer, in the order it was published, even while a
        // drain runs concurrently with publishing.
        ASSERT_EQ(received[p].size(), static_cast<std::size_t>(PER_PRODUCER));
        for (int i = 0; i < PER_PRODUCER; ++i) {
            ASSERT_EQ(received[p][i], i) << "producer " << p;
        }
    }
}

TEST(event_bus, event_without_subscriber_is_dropped_at_the_next_drain) {
    event_bus bus;
    // Drained while there are no subscribers, so the event is discarded rather than kept for later
    // subscribers.
    bus.publish(make_connected("early"));
    bus.drain();
    int calls = 0;
    auto all = bus.subscribe_all([&](const base_event&) { ++calls; });
    bus.drain();
    EXPECT_EQ(calls, 0);
}

TEST(event_bus, destroyed_subscription_gets_no_call_also_for_events_queued_before) {
    event_bus bus;
    int calls = 0;
    auto sub = bus.subscribe_all([&](const base_event&) { ++calls; });
    bus.publish(make_connected("A"));
    // reset empties the handle and removes the handler before the queued event is drained.
    sub.reset();
    EXPECT_TRUE(sub.empty());
    bus.drain();
    EXPECT_EQ(calls, 0);
    {
        auto scoped = bus.subscribe_category(event_category::device, [&](const base_event&) { ++calls; });
        auto typed = bus.subscribe<connected>([&](const std::any&) { ++calls; });
        bus.publish(make_connected("B"));
    }
    bus.drain();
    EXPECT_EQ(calls, 0);
}

TEST(event_bus, moved_subscription_keeps_its_handler_and_the_moved_from_one_is_empty) {
    event_bus bus;
    int calls = 0;
    subscription target;
    {
        auto source = bus.subscribe_all([&](const base_event&) { ++calls; });
        const auto id = source.id;
        subscription moved(std::move(source));
        EXPECT_TRUE(source.empty());
        // A moved-from handle is cleared to id 0 with the all flag off, so destroying it removes
        // nothing.
        EXPECT_EQ(source.id, 0u);
        EXPECT_FALSE(source.all);
        EXPECT_EQ(moved.id, id);
        EXPECT_TRUE(moved.all);
        target = std::move(moved);
    }  // destroying the moved-from handles removes nothing
    bus.publish(make_connected("A"));
    bus.drain();
    EXPECT_EQ(calls, 1);

    // Move assignment drops the target's own handler first; self-assignment changes nothing.
    int other_calls = 0;
    auto other = bus.subscribe_all([&](const base_event&) { ++other_calls; });
    // Assigning over target removes its first handler, which is why calls stays at 1 after event
    // B.
    target = std::move(other);
    auto& alias = target;
    // Self move-assignment through a reference must not remove the handler that target holds.
    target = std::move(alias);
    bus.publish(make_connected("B"));
    bus.drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(other_calls, 1);
}

TEST(event_bus, subscription_ids_count_up_across_the_tables) {
    event_bus bus;
    auto a = bus.subscribe_all([](const base_event&) {});
    auto b = bus.subscribe_category(event_category::input, [](const base_event&) {});
    auto c = bus.subscribe<connected>([](const std::any&) {});
    // One counter serves all three kinds of table, giving ids 0, 1 and 2 in subscription order.
    EXPECT_EQ(a.id, 0u);
    EXPECT_EQ(b.id, 1u);
    EXPECT_TRUE(b.by_category);
    // The input category has the number 1.
    EXPECT_EQ(b.category, 1);
    EXPECT_EQ(c.id, 2u);
    EXPECT_EQ(c.type, std::type_index(typeid(connected)));
}

TEST(event_bus, handler_may_unsubscribe_itself_and_others_during_the_drain) {
    event_bus bus;
    int first_calls = 0;
    int second_calls = 0;
    subscription first;
    subscription second;
    first = bus.subscribe_all([&](const base_event&) {
        ++first_calls;
        // Each handler resets both handles, so whichever handler runs first removes both, also for
        // event B.
        first.reset();
        second.reset();
    });
    second = bus.subscribe_all([&](const base_event&) {
        ++second_calls;
        first.reset();
        second.reset();
    });
    bus.publish(make_connected("A"));
    bus.publish(make_connected("B"));
    bus.drain();
    // Whichever runs first removes both: exactly one call in all.
    EXPECT_EQ(first_calls + second_calls, 1);
}

TEST(event_bus, handler_may_publish_and_subscribe_during_the_drain) {
    event_bus bus;
    std::vector<std::string> seen;
    subscription late;
    auto all = bus.subscribe_all([&](const base_event& e) {
        seen.push_back(id_of(e));
        if (id_of(e) == "A") {
            // Publishing and subscribing from inside a handler must not deadlock the drain; the
            // test expects three entries in all.
            bus.publish(make_connected("B"));
            late = bus.subscribe_all([&](const base_event& e2) { seen.push_back("late:" + id_of(e2)); });
        }
    });
    bus.publish(make_connected("A"));
    bus.drain();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "A");
    EXPECT_EQ(seen.size(), 3u);
}

// Unsubscribing on another thread while the drain runs: once reset returns the handler is not
// running and never runs again, so its owner may go away.
TEST(event_bus, unsubscribe_from_another_thread_waits_for_a_running_handler) {
    event_bus bus;
    std::atomic<bool> entered{false};
    std::atomic<bool> owner_alive{true};
    std::atomic<int> calls_on_dead_owner{0};
    auto sub = bus.subscribe_all([&](const base_event&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!owner_alive.load()) {
            ++calls_on_dead_owner;
        }
    });
    for (int i = 0; i < 3; ++i) {
        bus.publish(make_connected("x"));
    }
    // Three queued events keep the handler busy for about 90 ms on the drainer thread.
    std::thread drainer([&] { bus.drain(); });
    while (!entered.load()) {
        std::this_thread::yield();
    }
    // reset has to block until the running handler returns and stop the remaining queued events
    // from reaching it; otherwise the handler would see owner_alive false.
    sub.reset();
    owner_alive = false;
    drainer.join();
    EXPECT_EQ(calls_on_dead_owner.load(), 0);
}

TEST(event_bus, subscribe_and_unsubscribe_from_other_threads_while_draining) {
    event_bus bus;
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread drainer([&] {
        while (!done.load()) {
            bus.publish(make_connected("x"));
            bus.drain();
        }
    });
    std::vector<std::thread> churners;
    for (int t = 0; t < 3; ++t) {
        churners.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // Each loop pass creates three subscriptions and destroys them at the end of its
                // body while the drainer keeps publishing.
                auto all = bus.subscribe_all([&](const base_event&) { ++calls; });
                auto typed = bus.subscribe<connected>([&](const std::any&) { ++calls; });
                auto by_category = bus.subscribe_category(event_category::device, [&](const base_event&) { ++calls; });
            }
        });
    }
    for (auto& t : churners) {
        t.join();
    }
    done = true;
    drainer.join();
    // All churned subscriptions are gone by now, so one more event must raise no count.
    const int settled = calls.load();
    bus.publish(make_connected("after"));
    bus.drain();
    EXPECT_EQ(calls.load(), settled) << "a destroyed subscription was called";
}

TEST(event_bus, instance_is_one_process_wide_bus) {
    EXPECT_EQ(&event_bus::instance(), &event_bus::instance());
}

}  // namespace
}  // namespace corvane::service::events
