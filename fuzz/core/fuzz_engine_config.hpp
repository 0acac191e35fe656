#pragma once
// One fuzz input through the configuration reader (deserialize into engine_config) and
// the generic value reader; for a text that reads, writing and reading again must be
// stable. Shared by the libFuzzer target and the corpus replay test. Traps on a broken
// invariant.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config/engine_config.hpp"
#include "core/json/value.hpp"
#include "core/json_serializer.hpp"

namespace corvane::fuzz {

template <class T, serialization::json::layout L>
void check_round_trip(std::string_view text) {
    using serialization::serializer;
    T value{};
    if (!serializer<0>::deserialize(text, value)) return;
    std::string first;
    std::string second;
    T again{};
    if (!serializer<0>::serialize<L>(value, first)) __builtin_trap();
    if (!serializer<0>::deserialize(first, again)) __builtin_trap();
    if (!serializer<0>::serialize<L>(again, second)) __builtin_trap();
    if (first != second) __builtin_trap();
}

inline int run_engine_config_input(const std::uint8_t* data, std::size_t size) {
    using serialization::json::layout;
    // No NUL after the data: the readers must stay within the view.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_round_trip<service::config::engine_config, layout::pretty>(text);
    check_round_trip<serialization::json::value, layout::compact>(text);
    return 0;
}

}  // namespace corvane::fuzz
