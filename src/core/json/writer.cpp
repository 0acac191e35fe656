/*
 * Escapes a string into quoted JSON text. Word arithmetic checks eight bytes at a time to find
 * runs that need no escaping, and each run is copied with one memcpy.
 */
#include "core/json/writer.hpp"

#include <cstdint>
#include <cstring>

namespace corvane::serialization::json {

namespace {

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// Sets a high bit when v contains a zero byte; callers only test whether the result is non-zero.
constexpr std::uint64_t zero_bytes(std::uint64_t v) { return (v - ONES) & ~v & HIGHS; }

// Whether any of eight bytes needs escaping (bytes from 0x80 up never do).
constexpr bool block_needs_escape(std::uint64_t v) {
    // Subtracting 0x20 from every byte borrows into the high bit for bytes below 0x20, and ~v
    // drops bytes whose high bit was already set. XOR with eight copies of the quote or the
    // backslash turns matching bytes into zero bytes.
    const std::uint64_t below_space = (v - ONES * 0x20) & ~v & HIGHS;
    return (below_space | zero_bytes(v ^ (ONES * '"')) | zero_bytes(v ^ (ONES * '\\'))) != 0;
}

}  // namespace

char* escape_string(char* out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    *out++ = '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        // Eight bytes at a time while none needs escaping, then byte by byte.
        while (end - p >= 8) {
            std::uint64_t block = 0;
            // memcpy loads the eight bytes whatever their alignment.
            std::memcpy(&block, p, sizeof block);
            if (block_needs_escape(block)) break;
            p += 8;
        }
        while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
        std::memcpy(out, run, static_cast<std::size_t>(p - run));
        out += p - run;
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        *out++ = '\\';
        switch (c) {
            case '"': *out++ = '"'; break;
            case '\\': *out++ = '\\'; break;
            case '\b': *out++ = 'b'; break;
            case '\f': *out++ = 'f'; break;
            case '\n': *out++ = 'n'; break;
            case '\r': *out++ = 'r'; break;
            case '\t': *out++ = 't'; break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = HEX[c >> 4];
                *out++ = HEX[c & 0xF];
        }
    }
    *out++ = '"';
    return out;
}

}  // namespace corvane::serialization::json
