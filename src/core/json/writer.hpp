#pragma once
// Output side of the JSON codec: appends to a caller's std::string, compact or pretty
// (3 spaces per level, one member or element per line, empty arrays as []). Writing
// a value kind can only fail through a record's own hook; the first error is kept.
// One writer per call on one thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/error.hpp"

namespace corvane::serialization::json {

enum class layout { compact, pretty };

inline constexpr std::uint32_t INDENT_WIDTH = 3;

template <layout L>
struct writer {
    static constexpr bool PRETTY = L == layout::pretty;

    std::string& out;
    std::uint32_t indent = 0;
    error_code error = error_code::none;

    void fail(error_code code) {
        if (error == error_code::none) error = code;
    }
    void put(char c) { out.push_back(c); }
    void put(std::string_view text) { out.append(text); }

    // "{" or "[" and, in the pretty form, the raised level.
    void open(char c) {
        out.push_back(c);
        if constexpr (PRETTY) indent += INDENT_WIDTH;
    }
    // Before each member or element: "," after the first, then a new indented line.
    void separate(bool first) {
        if (!first) out.push_back(',');
        if constexpr (PRETTY) line();
    }
    void close(char c) {
        if constexpr (PRETTY) {
            indent -= INDENT_WIDTH;
            line();
        }
        out.push_back(c);
    }
    // Quoted key (keys are plain names) and the colon.
    void key(std::string_view name) {
        out.push_back('"');
        out.append(name);
        if constexpr (PRETTY) {
            out.append("\": ", 3);
        } else {
            out.append("\":", 2);
        }
    }

private:
    void line() {
        out.push_back('\n');
        out.append(indent, ' ');
    }
};

// Quoted JSON string: " \ and the five named control bytes escaped, other control
// bytes as \u00XX, everything else (UTF-8 included) unchanged.
void write_escaped(std::string& out, std::string_view text);

}  // namespace corvane::serialization::json
