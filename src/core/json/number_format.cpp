#include "core/json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace corvane::serialization::json {

namespace {

// Places the shortest digits of a finite non-zero value. sci is to_chars' scientific
// form without sign ("d.ddde+XX" or "de-XX").
char* place_digits(char* out, const char* sci, const char* sci_end, int max_point) {
    char digits[32];
    int count = 0;
    const char* p = sci;
    for (; p < sci_end && *p != 'e'; ++p) {
        if (*p != '.') digits[count++] = *p;
    }
    const char* e = p + 1;
    const bool negative_exponent = *e == '-';
    if (*e == '+' || *e == '-') ++e;
    int exponent = 0;
    for (; e < sci_end; ++e) exponent = exponent * 10 + (*e - '0');
    if (negative_exponent) exponent = -exponent;
    const int point = exponent + 1;  // digits before the decimal point

    if (point >= 1 && point <= max_point) {
        if (point >= count) {
            std::memcpy(out, digits, count);
            out += count;
            for (int i = count; i < point; ++i) *out++ = '0';
        } else {
            std::memcpy(out, digits, point);
            out += point;
            *out++ = '.';
            std::memcpy(out, digits + point, count - point);
            out += count - point;
        }
        return out;
    }
    if (point <= 0 && point >= -5) {
        *out++ = '0';
        *out++ = '.';
        for (int i = 0; i < -point; ++i) *out++ = '0';
        std::memcpy(out, digits, count);
        return out + count;
    }
    *out++ = digits[0];
    *out++ = '.';
    if (count > 1) {
        std::memcpy(out, digits + 1, count - 1);
        out += count - 1;
    } else {
        *out++ = '0';
    }
    *out++ = 'E';
    return std::to_chars(out, out + 8, point - 1).ptr;
}

template <class F>
char* format_floating(char* buf, F value, int max_point) {
    if (std::isnan(value) || std::isinf(value)) {
        std::memcpy(buf, "null", 4);
        return buf + 4;
    }
    char* out = buf;
    if (std::signbit(value)) {
        *out++ = '-';
        value = -value;
    }
    if (value == 0) {
        *out++ = '0';
        return out;
    }
    // Below 2^digits every whole number is exact and no shorter digits read back as it: its
    // shortest digits are its own, with the point inside the plain range.
    constexpr F EXACT_LIMIT = static_cast<F>(std::uint64_t{1} << std::numeric_limits<F>::digits);
    if (value < EXACT_LIMIT) {
        const auto whole = static_cast<std::uint64_t>(value);
        if (static_cast<F>(whole) == value) {
            return std::to_chars(out, out + 24, whole).ptr;
        }
    }
    char sci[40];
    const auto result = std::to_chars(sci, sci + sizeof(sci), value, std::chars_format::scientific);
    return place_digits(out, sci, result.ptr, max_point);
}

}  // namespace

char* format_float(char* buf, float value) { return format_floating(buf, value, 9); }

char* format_double(char* buf, double value) { return format_floating(buf, value, 21); }

}  // namespace corvane::serialization::json
