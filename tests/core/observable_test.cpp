/*
 * Tests check observable<listener>: it keeps listeners in registration order, duplicates included,
 * and passes the same arguments by reference to each one. Entries whose owner has gone are dropped
 * on the next notification. Callbacks may add or remove listeners, themselves included, and each
 * listener stays alive until it has been called. The last test checks that
 * device_client_observable forwards each notify_* call to the matching callback.
 */
#include "core/patterns/observable.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/device_client_listener.hpp"

namespace corvane::core::patterns {
namespace {

// on_value takes the int by reference so that listeners can change the caller's value.
struct listener {
    virtual ~listener() = default;
    virtual void on_value(int& value) = 0;
};

// Appends its id to a shared vector on each call, then runs hook if one is set, so a test can act
// from inside a notification.
struct recording_listener : listener {
    explicit recording_listener(std::vector<int>& calls, int id) : _calls(calls), _id(id) {}
    void on_value(int& value) override {
        _calls.push_back(_id);
        if (hook) {
            hook(value);
        }
    }
    std::vector<int>& _calls;
    int _id;
    std::function<void(int&)> hook;
};

// Exposes notify, which passes the member function and the argument on to every listener.
struct test_observable : observable<listener> {
    void raise(int& value) { notify(&listener::on_value, value); }
};

// Raising with no listeners is harmless. The same listener added twice makes two entries, and both
// stay counted after the owner goes until the next notification drops them without calling either.
TEST(observable, no_listeners_or_only_expired_ones) {
    test_observable subject;
    int value = 0;
    subject.raise(value);
    std::vector<int> calls;
    {
        auto gone = std::make_shared<recording_listener>(calls, 1);
        subject.add_listener(gone);
        subject.add_listener(gone);
    }
    EXPECT_EQ(subject.listener_count(), 2u);
    subject.raise(value);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(subject.listener_count(), 0u);
}

// Calls follow registration order with duplicates repeated: 1, 2, 1. Removing a listener that was
// never added still drops the expired entry (4 entries to 3), and removing a drops both of its
// entries, leaving only b.
TEST(observable, order_duplicates_and_removal) {
    test_observable subject;
    std::vector<int> calls;
    auto a = std::make_shared<recording_listener>(calls, 1);
    auto b = std::make_shared<recording_listener>(calls, 2);
    auto never_added = std::make_shared<recording_listener>(calls, 3);
    subject.add_listener(a);
    subject.add_listener(b);
    subject.add_listener(a);
    int value = 0;
    subject.raise(value);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));

    {
        auto expired = std::make_shared<recording_listener>(calls, 4);
        subject.add_listener(expired);
    }
    subject.remove_listener(never_added);
    EXPECT_EQ(subject.listener_count(), 3u);  // only the expired entry went
    subject.remove_listener(a);
    EXPECT_EQ(subject.listener_count(), 1u);
    calls.clear();
    subject.raise(value);
    EXPECT_EQ(calls, (std::vector<int>{2}));
}

// The listeners share one int, in order: 1 + 10 = 11, then 11 * 2 = 22; the reverse order would
// give 12.
TEST(observable, arguments_are_passed_by_reference_to_every_listener) {
    test_observable subject;
    std::vector<int> calls;
    auto a = std::make_shared<recording_listener>(calls, 1);
    auto b = std::make_shared<recording_listener>(calls, 2);
    a->hook = [](int& v) { v += 10; };
    b->hook = [](int& v) { v *= 2; };
    subject.add_listener(a);
    subject.add_listener(b);
    int value = 1;
    subject.raise(value);
    EXPECT_EQ(value, 22);
}

// During the first notification, a removes itself and adds b. a's call still finishes, b is not
// called in that round, and the second round calls only b.
TEST(observable, listener_removing_itself_finishes_and_is_not_called_again) {
    test_observable subject;
    std::vector<int> calls;
    auto a = std::make_shared<recording_listener>(calls, 1);
    auto b = std::make_shared<recording_listener>(calls, 2);
    std::weak_ptr<recording_listener> weak_a = a;
    a->hook = [&](int&) {
        subject.remove_listener(weak_a);   // would deadlock if the lock were held
        subject.add_listener(b);           // takes effect from the next notification
    };
    subject.add_listener(a);
    int value = 0;
    subject.raise(value);
    EXPECT_EQ(calls, (std::vector<int>{1}));
    subject.raise(value);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

// first blocks in its callback until the main thread drops the only outside owner of second.
// second is still alive when it is called, so notify holds it from before the first callback runs.
// Once notify returns, second is gone. The 5 s waits put a time limit on the handshake if it
// fails.
TEST(observable, listener_released_elsewhere_during_notification_lives_until_it_was_called) {
    test_observable subject;
    std::vector<int> calls;
    auto first = std::make_shared<recording_listener>(calls, 1);
    auto second = std::make_shared<recording_listener>(calls, 2);
    std::weak_ptr<recording_listener> watch = second;

    std::mutex m;
    std::condition_variable cv;
    bool in_callback = false, released = false;
    first->hook = [&](int&) {
        std::unique_lock lock(m);
        in_callback = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
    };
    bool second_alive_when_called = false;
    second->hook = [&](int&) { second_alive_when_called = !watch.expired(); };
    subject.add_listener(first);
    subject.add_listener(second);

    std::thread notifier([&] {
        int value = 0;
        subject.raise(value);
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return in_callback; }));
        second.reset();  // the last outside owner lets go mid-notification
        released = true;
        cv.notify_all();
    }
    notifier.join();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_TRUE(second_alive_when_called);
    EXPECT_TRUE(watch.expired());
}

// Registration and removal race with a notifier thread. Even-numbered listeners are removed, and
// the rest expire when l leaves scope at the end of each iteration, so the final raise leaves no
// entries. Call counts depend on timing and are not checked.
TEST(observable, concurrent_registration_and_notification) {
    test_observable subject;
    std::atomic<int> calls{0};
    struct counting : listener {
        explicit counting(std::atomic<int>& c) : count(c) {}
        void on_value(int&) override { ++count; }
        std::atomic<int>& count;
    };
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        int value = 0;
        while (!stop) {
            subject.raise(value);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto l = std::make_shared<counting>(calls);
        subject.add_listener(l);
        if (i % 2 == 0) {
            subject.remove_listener(l);
        }
    }
    stop = true;
    notifier.join();
    int value = 0;
    subject.raise(value);
    EXPECT_EQ(subject.listener_count(), 0u);
}

// Records the name of every callback it receives.
struct client_listener : protocol::device_client_listener {
    std::vector<std::string> calls;
    void on_started() override { calls.push_back("started"); }
    void on_stopped() override { calls.push_back("stopped"); }
    void on_deadline() override { calls.push_back("deadline"); }
    void on_message_received() override { calls.push_back("received"); }
    void on_message_sent() override { calls.push_back("sent"); }
};

// Overrides nothing, so it can be constructed only because each base callback has a body; it shows
// that a listener may ignore events.
struct quiet_listener : protocol::device_client_listener {};

// Each notify_* reaches only its own callback, in call order, and the quiet listener beside it
// does not disturb delivery.
TEST(device_client_observable, each_notification_calls_its_callback) {
    protocol::device_client_observable client;
    auto l = std::make_shared<client_listener>();
    auto defaults = std::make_shared<quiet_listener>();
    client.add_listener(l);
    client.add_listener(defaults);
    client.notify_started();
    client.notify_message_sent();
    client.notify_message_received();
    client.notify_deadline();
    client.notify_stopped();
    EXPECT_EQ(l->calls, (std::vector<std::string>{"started", "sent", "received", "deadline", "stopped"}));
}

}  // namespace
}  // namespace corvane::core::patterns
