#pragma once
// corvane::core::basis_converter: a signed permutation of the device axes and the conversions of
// vectors, quaternions and transforms into and out of that basis. A value type, not synchronised;
// const members are pure. Bad input never fails: it is logged and an identity or the given
// (possibly degenerate) permutation is kept.

#include <array>
#include <cstdint>
#include <string>

#include <glm/mat3x3.hpp>

#include "core/math/quaternion.hpp"
#include "core/math/transform.hpp"
#include "core/math/vector.hpp"

namespace corvane::core {

// One byte per device axis slot: value % 3 names the axis (x, y, z), values >= 3 negate it.
using basis_permutation = std::array<std::uint8_t, 3>;

class basis_converter {
public:
    basis_converter();
    // An invalid permutation is logged ("Invalid basis permutation") and kept all the same.
    explicit basis_converter(const basis_permutation& permutation);

    core::vec3 to_basis(const core::vec3& v) const;
    core::quaternion to_basis(const core::quaternion& q) const;
    core::math::transform to_basis(const core::math::transform& t) const;

    core::vec3 from_basis(const core::vec3& v) const;
    core::quaternion from_basis(const core::quaternion& q) const;
    core::math::transform from_basis(const core::math::transform& t) const;

    // "XYZ", "-XYZ", "Y-ZX"...
    std::string permutation_to_string() const;
    // Accepts exactly three groups of [+-_]?[xXyYzZ]; anything else logs an error and gives XYZ.
    void permutation_from_string(const std::string& text);

    const basis_permutation& permutation() const { return _permutation; }

    static glm::mat3 permutation_to_matrix(const basis_permutation& permutation);
    static bool is_valid_permutation(const basis_permutation& permutation);

    bool operator==(const basis_converter& other) const { return _permutation == other._permutation; }

private:
    void set_permutation(const basis_permutation& permutation);

    basis_permutation _permutation{0, 1, 2};
    glm::mat3 _matrix{1.0f};
    glm::mat3 _transposed_matrix{1.0f};
};

}  // namespace corvane::core
