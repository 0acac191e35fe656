#pragma once
// Readable type names for log messages ("service::config::engine_config", "core::vec3").
// pretty_type_name computes the name each call and touches no shared data;
// cached_type_name builds it once per type (thread-safe static) and keeps it until exit.
// Names that cannot be demangled are cleaned as they are; nothing here fails.

#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace corvane::core::type_names {

// Demangles a compiler type name and turns it into the readable form.
std::string readable_from_mangled(const char* mangled);

// GCC's demangled spelling into the compact one: "," without a blank between template
// arguments, integer arguments as plain decimals, enum casts dropped, no inline std namespaces.
std::string normalise_demangled(std::string_view demangled);

// Drops the kind words and the project namespace and names the glm types.
std::string clean_compiler_name(const std::string& name);

}  // namespace corvane::core::type_names

// An enumeration keeps its kind word in front ("enum core::log::severity"), as only the
// "class " and "struct " words are dropped.
template <typename T>
std::string pretty_type_name() {
    std::string name = corvane::core::type_names::readable_from_mangled(typeid(T).name());
    if constexpr (std::is_enum_v<T>) {
        name.insert(0, "enum ");
    }
    return name;
}

// noexcept: a failure while the name is built (out of memory) ends the process.
template <typename T>
const std::string& cached_type_name() noexcept {
    static const std::string name = pretty_type_name<T>();
    return name;
}
