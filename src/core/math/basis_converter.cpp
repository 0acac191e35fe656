/*
 * Builds a 3x3 matrix of zeros and ±1 from a signed axis permutation and converts vectors,
 * rotations and transforms with it. Every change goes through set_permutation, which keeps the
 * permutation, its matrix and that matrix's transpose in step. Each conversion is then a single
 * multiply: to_basis uses the matrix and from_basis uses the transpose. Text comes in through
 * parse_permutation and goes out through permutation_to_string. If the text does not parse, the
 * permutation falls back to the identity {0, 1, 2}.
 */
#include "core/math/basis_converter.hpp"

#include <optional>

#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "core/log.hpp"

namespace corvane::core {

namespace {

constexpr std::uint8_t AXIS_COUNT = 3;

std::optional<std::uint8_t> axis_of_letter(char c) {
    switch (c) {
        case 'x': case 'X': return 0;
        case 'y': case 'Y': return 1;
        case 'z': case 'Z': return 2;
        default: return std::nullopt;
    }
}

// Whole-text match of ([+-_]?[xXyYzZ]){3}; the slot values on success.
std::optional<basis_permutation> parse_permutation(const std::string& text) {
    basis_permutation out{};
    std::size_t i = 0;
    for (std::size_t slot = 0; slot < AXIS_COUNT; ++slot) {
        bool negative = false;
        // A '-' or '_' marks the axis negative, a '+' is only skipped, and a slot with no sign is
        // positive.
        if (i < text.size() && (text[i] == '+' || text[i] == '-' || text[i] == '_')) {
            negative = text[i] != '+';
            ++i;
        }
        if (i >= text.size()) {
            return std::nullopt;
        }
        const auto axis = axis_of_letter(text[i]);
        if (!axis) {
            return std::nullopt;
        }
        ++i;
        // A negative axis is stored as axis + 3, so "Y-ZX" parses to {1, 5, 0}. Repeated axes such
        // as "XXY" still parse and are left to is_valid_permutation.
        out[slot] = static_cast<std::uint8_t>(*axis + (negative ? AXIS_COUNT : 0));
    }
    // Trailing characters reject the whole text, so "XYZW" fails.
    if (i != text.size()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

basis_converter::basis_converter() : basis_converter(basis_permutation{0, 1, 2}) {}

basis_converter::basis_converter(const basis_permutation& permutation) {
    if (!is_valid_permutation(permutation)) {
        LOG_ERROR("Invalid basis permutation");
    }
    // The permutation is stored even when it is invalid, so later conversions use whatever matrix
    // it yields.
    set_permutation(permutation);
}

void basis_converter::set_permutation(const basis_permutation& permutation) {
    _permutation = permutation;
    _matrix = permutation_to_matrix(permutation);
    // For a valid permutation the matrix is orthogonal, so its transpose is its inverse and
    // from_basis undoes to_basis.
    _transposed_matrix = glm::transpose(_matrix);
}

glm::mat3 basis_converter::permutation_to_matrix(const basis_permutation& permutation) {
    glm::mat3 matrix(0.0f);
    for (int slot = 0; slot < AXIS_COUNT; ++slot) {
        const std::uint8_t value = permutation[slot];
        // glm indexes column first, so column slot gets ±1 in row value % 3. For {1, 3, 2},
        // to_basis((1, 2, 3)) gives (-2, 1, 3).
        matrix[slot][value % AXIS_COUNT] = value < AXIS_COUNT ? 1.0f : -1.0f;
    }
    return matrix;
}

bool basis_converter::is_valid_permutation(const basis_permutation& permutation) {
    bool seen[AXIS_COUNT] = {false, false, false};
    for (const std::uint8_t value : permutation) {
        // Only the axis counts and the sign is ignored, so {0, 4, 2} is valid but {0, 3, 2} is
        // not, because 3 and 0 both name x.
        const std::uint8_t axis = value % AXIS_COUNT;
        if (seen[axis]) {
            return false;
        }
        seen[axis] = true;
    }
    return true;
}

core::vec3 basis_converter::to_basis(const core::vec3& v) const { return _matrix * v; }

core::vec3 basis_converter::from_basis(const core::vec3& v) const { return _transposed_matrix * v; }

core::quaternion basis_converter::to_basis(const core::quaternion& q) const {
    // The rotation is normalised, turned into a matrix and conjugated by the basis matrix, so it
    // acts on converted vectors as the original acted on unconverted ones.
    return glm::quat_cast(_matrix * glm::mat3_cast(math::normalized(q)) * _transposed_matrix);
}

core::quaternion basis_converter::from_basis(const core::quaternion& q) const {
    return glm::quat_cast(_transposed_matrix * glm::mat3_cast(math::normalized(q)) * _matrix);
}

core::math::transform basis_converter::to_basis(const core::math::transform& t) const {
    return core::math::transform(to_basis(t.position), to_basis(t.rotation), to_basis(t.scale));
}

core::math::transform basis_converter::from_basis(const core::math::transform& t) const {
    return core::math::transform(from_basis(t.position), from_basis(t.rotation), from_basis(t.scale));
}

std::string basis_converter::permutation_to_string() const {
    static constexpr char LETTERS[AXIS_COUNT] = {'X', 'Y', 'Z'};
    std::string out;
    for (const std::uint8_t value : _permutation) {
        // A negative slot gets a '-' and a positive one gets no sign, so the text parses back to
        // the same values.
        if (value >= AXIS_COUNT) {
            out += '-';
        }
        out += LETTERS[value % AXIS_COUNT];
    }
    return out;
}

void basis_converter::permutation_from_string(const std::string& text) {
    const auto parsed = parse_permutation(text);
    if (!parsed) {
        LOG_ERROR("Invalid basis permutation: {}, expected [+-_]?[xXyYzZ]{{3}}, using default", text);
        // Text that does not parse resets to the identity rather than keeping the current
        // permutation.
        set_permutation(basis_permutation{0, 1, 2});
        return;
    }
    // A parsed text with a repeated axis only logs a warning and is then kept.
    if (!is_valid_permutation(*parsed)) {
        LOG_WARNING("Invalid basis permutation: {}", text);
    }
    set_permutation(*parsed);
}

}  // namespace corvane::core
