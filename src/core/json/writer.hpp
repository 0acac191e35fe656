#pragma once
// Output side of the JSON codec: writes into a caller's std::string, compact or pretty
// (3 spaces per level, one member or element per line, empty arrays as []). The string
// is grown ahead in large steps and written through a position; finish() cuts it to
// the written length. Writing a value kind can only fail through a record's own hook;
// the first error is kept. One writer per call on one thread.

#include <algorithm>
#include <cstdint>
#include <cstring>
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
    std::size_t pos = 0;
    std::uint32_t indent = 0;
    error_code error = error_code::none;

    void fail(error_code code) {
        if (error == error_code::none) error = code;
    }
    // Room for n more bytes at out.data() + pos.
    [[gnu::always_inline]] char* room(std::size_t n) {
        if (pos + n > out.size()) grow(n);
        return out.data() + pos;
    }
    [[gnu::always_inline]] void put(char c) {
        *room(1) = c;
        ++pos;
    }
    [[gnu::always_inline]] void put(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        pos += text.size();
    }
    void finish() { out.resize(pos); }

    // "{" or "[" and, in the pretty form, the raised level.
    void open(char c) {
        put(c);
        if constexpr (PRETTY) indent += INDENT_WIDTH;
    }
    // Before each member or element: "," after the first, then a new indented line.
    void separate(bool first) {
        if (!first) put(',');
        if constexpr (PRETTY) line();
    }
    void close(char c) {
        if constexpr (PRETTY) {
            indent -= INDENT_WIDTH;
            line();
        }
        put(c);
    }
    // Quoted key (keys are plain names) and the colon.
    void key(std::string_view name) {
        char* p = room(name.size() + 4);
        *p++ = '"';
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = '"';
        *p++ = ':';
        if constexpr (PRETTY) *p++ = ' ';
        pos = static_cast<std::size_t>(p - out.data());
    }
    void colon() { put(PRETTY ? std::string_view{": "} : std::string_view{":"}); }

private:
    // Kept out of room() so that the check alone is inlined at every write.
    [[gnu::noinline]] void grow(std::size_t n) { out.resize(std::max<std::size_t>({pos + n, out.size() * 2, 256})); }

    void line() {
        char* p = room(indent + 1);
        *p = '\n';
        std::memset(p + 1, ' ', indent);
        pos += indent + 1;
    }
};

// Quoted JSON text of a string: " \ and the five named control bytes escaped, other
// control bytes as \u00XX, everything else (UTF-8 included) unchanged. Returns the
// end; buf must hold 6 * text.size() + 2 bytes.
char* escape_string(char* buf, std::string_view text);

template <layout L>
void write_escaped(writer<L>& w, std::string_view text) {
    char* start = w.room(text.size() * 6 + 2);
    w.pos += static_cast<std::size_t>(escape_string(start, text) - start);
}

}  // namespace corvane::serialization::json
