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

CORVANE_JSON_ENUM(corvane::service::config::coordinate_origin, device_base, workspace_center);
