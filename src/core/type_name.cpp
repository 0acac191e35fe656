/*
 * Turns a compiler type name into a short readable one in three stages. abi::__cxa_demangle, when
 * it succeeds, gives GCC's spelled-out name. normalise_demangled then rewrites that name character
 * by character into the compact form, and clean_compiler_name applies fixed text replacements.
 * When demangling fails, the mangled string goes through the same two stages as it is. Every stage
 * works on its own copy.
 */
#include "core/type_name.hpp"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "core/strings.hpp"

namespace corvane::core::type_names {

namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Accepts the inside of a cast such as "glm::qualifier": only identifier characters, colons and
// blanks. An empty pair "()" is not taken as a cast.
bool is_cast_type(std::string_view inner) {
    if (inner.empty()) {
        return false;
    }
    for (const char c : inner) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == ' ')) {
            return false;
        }
    }
    return true;
}

bool is_integer_suffix(char c) { return c == 'u' || c == 'U' || c == 'l' || c == 'L'; }

}  // namespace

std::string normalise_demangled(std::string_view in) {
    std::string text = replace_all(std::string(in), "std::__cxx11::", "std::");
    std::string_view source = text;
    std::string out;
    out.reserve(source.size());
    std::size_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        if (c == ',') {
            out += ',';
            ++i;
            // Blanks after a comma are skipped, so "vec<3, float>" becomes "vec<3,float>".
            while (i < source.size() && source[i] == ' ') {
                ++i;
            }
            continue;
        }
        // Both rewrites below apply only at the start of a template argument, right after "<" or
        // ",".
        const bool argument_start = !out.empty() && (out.back() == '<' || out.back() == ',');
        if (argument_start && c == '(') {
            // "(glm::qualifier)0" -> "0"
            const auto close = source.find(')', i);
            // The cast is dropped only when a digit or minus sign follows the ")"; otherwise the
            // "(" is copied as it is.
            if (close != std::string_view::npos && close + 1 < source.size() &&
                is_cast_type(source.substr(i + 1, close - i - 1)) &&
                (is_digit(source[close + 1]) || source[close + 1] == '-')) {
                i = close + 1;
                continue;
            }
        }
        if (argument_start) {
            // "3ul" -> "3"
            std::size_t j = i;
            if (j < source.size() && source[j] == '-') {
                ++j;
            }
            const std::size_t digits = j;
            while (j < source.size() && is_digit(source[j])) {
                ++j;
            }
            if (j > digits) {
                std::size_t k = j;
                while (k < source.size() && is_integer_suffix(source[k])) {
                    ++k;
                }
                // The digits keep their sign and lose their suffix letters only when the argument
                // ends right there: "<3ul>" gives "<3>", "<-1l>" gives "<-1>", and "<3abc>" is
                // copied unchanged.
                if (k < source.size() && (source[k] == ',' || source[k] == '>')) {
                    out.append(source.substr(i, j - i));
                    i = k;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

std::string clean_compiler_name(const std::string& name) {
    // Plain text replacements: "class " and "struct " are removed wherever they occur, including
    // inside template arguments.
    std::string out = replace_all(name, "class ", "");
    out = replace_all(out, "struct ", "");
    out = replace_all(out, "corvane::", "");
    out = replace_all(out, "corvane::", "");
    out = replace_all(out, "glm::vec<3,float,0>", "core::vec3");
    out = replace_all(out, "glm::qua<float,0>", "core::quaternion");
    // Both the compact spelling and GCC's spaced one are mapped, so a name that did not go through
    // normalisation is still shortened.
    out = replace_all(out, "glm::vec<3, float, (glm::qualifier)0>", "core::vec3");
    out = replace_all(out, "glm::qua<float, (glm::qualifier)0>", "core::quaternion");
    return out;
}

std::string readable_from_mangled(const char* mangled) {
    if (mangled == nullptr) {
        return {};
    }
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it is released with std::free. A null
    // result or a nonzero status falls back to the mangled text.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    const std::string_view source = (status == 0 && demangled) ? std::string_view(demangled.get())
                                                               : std::string_view(mangled);
    return clean_compiler_name(normalise_demangled(source));
}

}  // namespace corvane::core::type_names
