/*
 * Keeps the handler list as a shared vector that is never modified after publication, swapped
 * under one mutex. Register and unregister copy the current list, change the copy and publish it
 * in one pointer assignment, while readers only copy the pointer.
 */
#include "service/manager/command_handler_plugin.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace corvane::service {

namespace {

struct plugin_registry {
    std::mutex mutex;  // guards the pointer; the lists themselves are never changed once published
    std::shared_ptr<const command_handler_plugin_list> plugins = std::make_shared<command_handler_plugin_list>();
};

plugin_registry& registry() {
    static plugin_registry instance;
    return instance;
}

}  // namespace

void register_command_handler_plugin(const command_handler_plugin_ptr& plugin) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto next = std::make_shared<command_handler_plugin_list>(*r.plugins);
    next->push_back(plugin);
    r.plugins = std::move(next);
}

void unregister_command_handler_plugin(const command_handler_plugin_ptr& plugin) {
    auto& r = registry();
    // Declared before the lock, so the old list, and any plugin it holds the last reference to, is
    // destroyed after the mutex is unlocked.
    std::shared_ptr<const command_handler_plugin_list> previous;  // released after the lock
    std::lock_guard lock(r.mutex);
    auto next = std::make_shared<command_handler_plugin_list>(*r.plugins);
    next->erase(std::remove(next->begin(), next->end(), plugin), next->end());
    previous = std::exchange(r.plugins, std::move(next));
}

std::shared_ptr<const command_handler_plugin_list> command_handler_plugins() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.plugins;
}

}  // namespace corvane::service
