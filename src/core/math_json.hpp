#pragma once
// JSON forms of the shared math types: vec3 {"x","y","z"}, quaternion {"x","y","z","w"},
// angles3 {"a0","a1","a2"}
// (stored as read, not normalised), transform {"position","rotation","scale"} (members
// set directly) and basis_converter {"permutation"} through its text functions.
// Metadata only; include wherever these types sit inside a serialized record.

#include <string>
#include <tuple>

#include "core/json/meta.hpp"
#include "core/math/angles3.hpp"
#include "core/math/basis_converter.hpp"
#include "core/math/quaternion.hpp"
#include "core/math/transform.hpp"
#include "core/math/vector.hpp"

CORVANE_JSON_RECORD(corvane::core::vec3, x, y, z);
CORVANE_JSON_RECORD(corvane::core::quaternion, x, y, z, w);
CORVANE_JSON_RECORD(corvane::core::math::angles3, a0, a1, a2);
CORVANE_JSON_RECORD(corvane::core::math::transform, position, rotation, scale);

template <>
struct corvane::serialization::json::meta<corvane::core::basis_converter> {
    using T = corvane::core::basis_converter;
    static constexpr auto fields = std::tuple{functions(
        "permutation", +[](const T& basis) { return basis.permutation_to_string(); },
        +[](T& basis, std::string&& text) { basis.permutation_from_string(text); })};
};
