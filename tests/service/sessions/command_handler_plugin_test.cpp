/*
 * Tests the process-wide command handler plugin registry. Registering appends, so the same object
 * can appear twice, and unregistering removes every entry of that object.
 * `command_handler_plugins()` returns a shared snapshot that keeps its plugins alive after they
 * are removed. A concurrent test registers and removes plugins while reader threads walk
 * snapshots. Because the registry is global, each test leaves it empty.
 */
#include "service/manager/command_handler_plugin.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane::service {
namespace {

// Overrides only `handle_command`; `get_command_kind` in the thread test comes from the base
// class.
struct null_plugin : command_handler_plugin {
    void handle_command(std::shared_ptr<session>, int, std::string_view, int, std::string_view) override {}
};

TEST(command_handler_plugins, register_appends_and_unregister_removes_every_entry_of_that_object) {
    auto a = std::make_shared<null_plugin>();
    auto b = std::make_shared<null_plugin>();
    register_command_handler_plugin(a);
    register_command_handler_plugin(b);
    register_command_handler_plugin(a);
    EXPECT_EQ(*command_handler_plugins(), (command_handler_plugin_list{a, b, a}));
    // Both entries of `a` go in one call, leaving `b` alone.
    unregister_command_handler_plugin(a);
    EXPECT_EQ(*command_handler_plugins(), (command_handler_plugin_list{b}));
    unregister_command_handler_plugin(b);
    EXPECT_TRUE(command_handler_plugins()->empty());
}

TEST(command_handler_plugins, a_snapshot_taken_by_a_batch_survives_removal_of_its_plugins) {
    auto a = std::make_shared<null_plugin>();
    register_command_handler_plugin(a);
    const auto snapshot = command_handler_plugins();
    // With the test's own pointer reset, only the snapshot can keep the plugin alive, and the weak
    // pointer shows whether it does.
    std::weak_ptr<null_plugin> watch = a;
    unregister_command_handler_plugin(a);
    a.reset();
    ASSERT_EQ(snapshot->size(), 1u);
    EXPECT_FALSE(watch.expired()) << "the batch still uses the plugin";
    EXPECT_TRUE(command_handler_plugins()->empty());
}

TEST(command_handler_plugins, registration_on_one_thread_while_batches_read_on_others_is_safe) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<std::size_t> seen{0};
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::this_thread::yield();
                // Held for the whole loop: a temporary would be freed before the list is walked.
                const auto plugins = command_handler_plugins();
                for (const auto& p : *plugins) {
                    int kind = 0;
                    // The result only keeps the call in use; `seen` is never checked.
                    seen += p->get_command_kind(1, "x", kind) ? 0 : 1;
                }
            }
        });
    }
    // Each iteration registers and then removes a plugin, so readers see lists that change while
    // they hold older snapshots, and the registry ends empty.
    for (int i = 0; i < 300; ++i) {
        auto p = std::make_shared<null_plugin>();
        register_command_handler_plugin(p);
        unregister_command_handler_plugin(p);
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_TRUE(command_handler_plugins()->empty());
}

}  // namespace
}  // namespace corvane::service
