#pragma once
// corvane::core::module and the process-wide module registry (corvane::core::modules).
// Registration, creation and destruction run on the engine's controlling thread; update_all runs
// on the main-loop thread. One lock keeps updates and destruction apart, so a tick never updates
// a module that is being destroyed. Failures are logged; nothing throws except module constructors.
//
// A module class has a default constructor and a constant name: static constexpr std::string_view NAME.

#include <memory>
#include <string_view>

#include "core/log.hpp"

namespace corvane::core {

class module {
public:
    virtual ~module() = default;
    // Once per main-loop tick, on the main-loop thread.
    virtual void update() = 0;
};

namespace modules {

inline constexpr int MAX_MODULES_COUNT = 128;

using creator = std::unique_ptr<module> (*)();

namespace detail {
int module_count();
// False when the registry is full; a creator already registered is kept once (true).
bool add_creator(creator create);
}  // namespace detail

template <typename T>
std::unique_ptr<module> creator_func() {
    LOG_INFO("Creating module : {}", T::NAME);
    return std::make_unique<T>();
}

// Registers T once; registering the same type again changes nothing.
template <typename T>
void add_by_type() {
    const int _module_count = detail::module_count();
    FAIL_COND(_module_count >= MAX_MODULES_COUNT);
    detail::add_creator(&creator_func<T>);
}

// Creates one module per registered type, in registration order.
void create_all();
// Destroys every module; the registered types stay, so a later create_all makes them again.
void destroy_all();
// Updates every module in registration order, when they exist.
void update_all();

// Destroys the modules and forgets every registered type.
void clear();
int module_count();
bool modules_created();

}  // namespace modules
}  // namespace corvane::core
