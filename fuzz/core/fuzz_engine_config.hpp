#pragma once
// One fuzz input through the configuration reader: deserialize into engine_config,
// and for a text that reads, check that writing and reading again is stable. Shared
// by the libFuzzer target and the corpus replay test. Traps on a broken invariant.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config/engine_config.hpp"
#include "core/json_serializer.hpp"

namespace corvane::fuzz {

inline int run_engine_config_input(const std::uint8_t* data, std::size_t size) {
    using serialization::serializer;
    using serialization::json::layout;
    // No NUL after the data: the reader must stay within the view.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    service::config::engine_config config;
    if (!serializer<0>::deserialize(text, config)) return 0;

    std::string first;
    std::string second;
    service::config::engine_config again;
    if (!serializer<0>::serialize<layout::pretty>(config, first)) __builtin_trap();
    if (!serializer<0>::deserialize(first, again)) __builtin_trap();
    if (!serializer<0>::serialize<layout::pretty>(again, second)) __builtin_trap();
    if (first != second) __builtin_trap();
    return 0;
}

}  // namespace corvane::fuzz
