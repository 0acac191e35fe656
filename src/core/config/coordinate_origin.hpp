#pragma once
// Where a workspace's coordinates start: the device's base or the workspace centre.
// Written and read by name ("device_base", "workspace_center"); a value without a
// name is written as its number and never read back.

#include <array>
#include <cstdint>

#include "core/json/meta.hpp"

namespace corvane::service::config {

enum class coordinate_origin : std::int32_t { device_base = 0, workspace_center = 1 };

}  // namespace corvane::service::config

template <>
struct corvane::serialization::json::enum_names<corvane::service::config::coordinate_origin> {
    using E = corvane::service::config::coordinate_origin;
    static constexpr std::array<enum_name<E>, 2> names{{{E::device_base, "device_base"},
                                                        {E::workspace_center, "workspace_center"}}};
};
