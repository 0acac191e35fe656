/*
 * Keeps a fixed-size registry of module creators and the instances they built, all behind one
 * mutex. add_creator appends each distinct creator once. create_all calls every creator in
 * registration order, stores each result at the same index and then raises _modules_created.
 * update_all checks that flag before and after taking the lock. destroy_all lowers the flag before
 * locking and then resets the instances. clear also empties the creator table.
 */
#include "core/module.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace corvane::core::modules {

namespace {

// The creators only change on the controlling thread; _lock also keeps update_all (main-loop
// thread) away from instances that create_all/destroy_all replace or destroy.
std::mutex _lock;
// Number of filled slots at the front of _module_creators; an instance sits at the same index as
// its creator.
int _module_count = 0;
std::array<creator, MAX_MODULES_COUNT> _module_creators{};
std::array<std::unique_ptr<module>, MAX_MODULES_COUNT> _module_instances;
// Atomic because update_all and modules_created read it without holding _lock.
std::atomic<bool> _modules_created{false};

}  // namespace

namespace detail {

int module_count() {
    std::lock_guard guard(_lock);
    return _module_count;
}

bool add_creator(creator create) {
    std::lock_guard guard(_lock);
    const auto end = _module_creators.begin() + _module_count;
    // Function pointers are compared, and add_by_type<T> always passes &creator_func<T>, so the
    // same T is found here and kept once.
    if (std::find(_module_creators.begin(), end, create) != end) {
        return true;
    }
    if (_module_count >= MAX_MODULES_COUNT) {
        return false;
    }
    _module_creators[static_cast<std::size_t>(_module_count)] = create;
    ++_module_count;
    return true;
}

}  // namespace detail

void create_all() {
    std::lock_guard guard(_lock);
    for (int i = 0; i < _module_count; ++i) {
        _module_instances[static_cast<std::size_t>(i)] = _module_creators[static_cast<std::size_t>(i)]();
    }
    _modules_created = true;
}

void destroy_all() {
    // Lowered before locking, so a tick that comes while this waits for a running update returns
    // without touching the instances.
    _modules_created = false;
    std::lock_guard guard(_lock);
    for (int i = 0; i < _module_count; ++i) {
        _module_instances[static_cast<std::size_t>(i)].reset();
    }
}

void update_all() {
    if (!_modules_created) {
        return;
    }
    std::lock_guard guard(_lock);
    // Checked again under the lock, because destroy_all may have lowered the flag while this call
    // waited.
    if (!_modules_created) {
        return;
    }
    for (int i = 0; i < _module_count; ++i) {
        if (auto& instance = _module_instances[static_cast<std::size_t>(i)]) {
            instance->update();
        }
    }
}

void clear() {
    // destroy_all takes and releases _lock itself, so it must run before this lock is taken;
    // std::mutex is not recursive.
    destroy_all();
    std::lock_guard guard(_lock);
    _module_creators.fill(nullptr);
    _module_count = 0;
}

int module_count() { return detail::module_count(); }

bool modules_created() { return _modules_created; }

}  // namespace corvane::core::modules
