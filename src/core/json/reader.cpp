/*
 * Reads the JSON cursor's tokens and values. Each method starts at p, skips leading whitespace
 * where it needs to, then consumes exactly one token or value and moves p past it. On bad input it
 * records the first error through fail() and returns false. Strings are either decoded into an
 * owned std::string or returned as raw views into the borrowed text. Numbers are checked against
 * the JSON grammar before conversion, so the standard converters never see forms JSON forbids.
 * Every scan compares against end before reading a byte, so the text needs no terminating NUL.
 */
#include "core/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace corvane::serialization::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes cp as one to four UTF-8 bytes chosen by range; for example U+00E9 takes the two-byte
// branch and gives 0xC3 0xA9. The only caller passes values up to 0x10FFFF and never a lone
// surrogate.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Skips a string body after its opening quote; escapes jump over the next byte.
bool skip_string_body(reader& r) {
    // Escapes and control bytes are not validated here; the loop only finds the unescaped closing
    // quote.
    while (r.p < r.end) {
        const char c = *r.p++;
        if (c == '"') return true;
        if (c == '\\') {
            if (r.p >= r.end) break;
            ++r.p;
        }
    }
    return r.fail(error_code::unexpected_end);
}

}  // namespace

bool reader::read_key(std::string_view& key) {
    if (peek() != '"') return fail(error_code::expected_quote);
    // start is the first byte after the opening quote; the returned view points into the borrowed
    // text and lives only as long as it.
    const char* start = ++p;
    // Fast path: no escape before the closing quote.
    const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
    if (quote == nullptr) return fail(error_code::expected_quote);
    const char* close = static_cast<const char*>(quote);
    if (std::memchr(start, '\\', static_cast<std::size_t>(close - start)) != nullptr) {
        const char* q = start;
        while (true) {
            if (q >= end) return fail(error_code::expected_quote);
            if (*q == '\\') {
                q += 2;
                continue;
            }
            if (*q == '"') break;
            ++q;
        }
        close = q;
    }
    key = std::string_view(start, static_cast<std::size_t>(close - start));
    p = close + 1;
    return expect(':', error_code::expected_colon);
}

bool reader::read_string(std::string& out) {
    skip_ws();
    if (peek() != '"') return fail(error_code::expected_quote);
    ++p;
    out.clear();
    while (true) {
        // Copies the longest run of plain bytes in one append; the run stops at a quote, a
        // backslash, a byte below 0x20, or end.
        const char* run = p;
        while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        // A NUL byte is reported as unexpected_end, like the end itself, rather than as a raw
        // control byte.
        if (p >= end || *p == '\0') return fail(error_code::unexpected_end);
        const char c = *p++;
        if (c == '"') return true;
        if (c != '\\') return fail(error_code::syntax_error);  // raw control byte
        if (p >= end) return fail(error_code::unexpected_end);
        const char e = *p++;
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                // Reads exactly four hex digits at p and advances only on success.
                auto read_hex4 = [this](std::uint32_t& value) {
                    if (end - p < 4) return fail(error_code::u_requires_hex_digits);
                    value = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int h = hex_value(p[i]);
                        if (h < 0) return fail(error_code::u_requires_hex_digits);
                        value = value * 16 + static_cast<std::uint32_t>(h);
                    }
                    p += 4;
                    return true;
                };
                std::uint32_t cp = 0;
                if (!read_hex4(cp)) return false;
                // A low surrogate may only follow a high one, so one standing alone fails.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_code::unicode_escape_conversion_failure);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (end - p < 2 || p[0] != '\\' || p[1] != 'u') {
                        return fail(error_code::unicode_escape_conversion_failure);
                    }
                    p += 2;
                    std::uint32_t low = 0;
                    if (!read_hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail(error_code::unicode_escape_conversion_failure);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return fail(error_code::invalid_escape);
        }
    }
}

bool reader::match_name(std::string_view name) {
    const auto size = name.size();
    // p must already be past the opening quote, because the bytes at p are compared to name
    // directly. Requiring size + 1 bytes keeps both the compare and the quote check in bounds. On
    // a mismatch p stays put and no error is recorded, so the caller can try another name.
    if (static_cast<std::size_t>(end - p) < size + 1) return false;
    if (std::memcmp(p, name.data(), size) != 0 || p[size] != '"') return false;
    p += size + 1;
    return true;
}

bool reader::read_bool(bool& out) {
    skip_ws();
    const auto left = end - p;
    // Length checks come first so memcmp never reads past end.
    if (left >= 4 && std::memcmp(p, "true", 4) == 0) {
        out = true;
        p += 4;
        return true;
    }
    if (left >= 5 && std::memcmp(p, "false", 5) == 0) {
        out = false;
        p += 5;
        return true;
    }
    return fail(error_code::expected_true_or_false);
}

namespace {

// Checks the JSON number grammar at p and returns its end, or nullptr.
const char* scan_json_number(const char* p, const char* end) {
    // Accepts an optional minus, then 0 or a digit run without a leading zero, an optional
    // fraction with at least one digit, and an optional exponent with an optional sign and at
    // least one digit. -0.5e+3 passes; 1., .5 and +1 return nullptr.
    if (p < end && *p == '-') ++p;
    if (p >= end || !is_digit(*p)) return nullptr;
    // A leading 0 stands alone, so for 012 the scan stops after the 0 and the glued-digit check
    // below rejects it.
    if (*p == '0') {
        ++p;
    } else {
        while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p >= end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p >= end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) ++p;
    }
    // A digit glued to the number (as in 01) makes it malformed.
    if (p < end && is_digit(*p)) return nullptr;
    return p;
}

// For a well-formed JSON number that does not fit a floating type: true when its magnitude is
// below one (it rounds to zero), false when it is above one (it overflows).
bool is_below_one(const char* p, const char* end) {
    // Only called after scan_json_number has accepted the text, so a digit follows any minus.
    if (*p == '-') ++p;
    const char* q = p;
    while (q < end && is_digit(*q)) ++q;
    // Decimal power of the first significant digit; a JSON integer part other than 0 begins with it.
    long long power = q - p - 1;
    // For 0.000123 the zeros after the point lower power to -4, the position of the 1. Otherwise
    // power is the integer digit count minus one, e.g. 2 for 123.
    if (*p == '0' && q < end && *q == '.') {
        for (++q, power = -1; q < end && *q == '0'; ++q) --power;
    }
    while (q < end && (is_digit(*q) || *q == '.')) ++q;
    long long exponent = 0;
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        const bool negative = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        // Far beyond any floating range: further digits decide nothing.
        constexpr long long LIMIT = 1'000'000;
        // Accumulation stops once exponent reaches LIMIT, so it cannot overflow. Example: 1e-400
        // gives 0 - 400 < 0, below one; 123e400 gives 2 + 400, above one.
        for (; q < end && is_digit(*q) && exponent < LIMIT; ++q) exponent = exponent * 10 + (*q - '0');
        if (negative) exponent = -exponent;
    }
    return power + exponent < 0;
}

template <class F>
bool read_floating(reader& r, F& out) {
    r.skip_ws();
    // The grammar check comes first because from_chars alone would also accept text such as inf,
    // nan or 01.
    const char* stop = scan_json_number(r.p, r.end);
    if (stop == nullptr) return r.fail(error_code::parse_number_failure);
    F value{};
    const auto result = std::from_chars(r.p, stop, value);
    // An out-of-range result below one is an underflow and becomes a zero with the number's sign;
    // one above one is an overflow and fails. A parse that stops short of the scanned end, or an
    // infinite result, also fails.
    if (result.ec == std::errc::result_out_of_range && result.ptr == stop && is_below_one(r.p, stop)) {
        // Too small for F: the nearest value is zero of the number's sign.
        value = *r.p == '-' ? -F{0} : F{0};
    } else if (result.ec != std::errc{} || result.ptr != stop || std::isinf(value)) {
        return r.fail(error_code::parse_number_failure);
    }
    // p moves only on success, so a failed read leaves the cursor at the number.
    out = value;
    r.p = stop;
    return true;
}

}  // namespace

bool reader::read_float(float& out) { return read_floating(*this, out); }

bool reader::read_double(double& out) { return read_floating(*this, out); }

bool reader::read_unsigned(std::uint64_t& out, std::uint64_t max) {
    skip_ws();
    // No sign is accepted here; read_signed consumes the minus before calling in.
    if (p >= end || !is_digit(*p)) return fail(error_code::parse_number_failure);
    const char* start = p;
    std::uint64_t value = 0;
    while (p < end && is_digit(*p)) {
        // At most ten digits, so value stays below 10^10 before any exponent.
        if (p - start >= 10) return fail(error_code::parse_number_failure);
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    // A leading zero must stand alone: 0 passes, 007 fails.
    if (*start == '0' && p - start > 1) return fail(error_code::parse_number_failure);
    // Integers may carry an exponent, e.g. 25e2 reads as 2500. The exponent is capped at 9, so ten
    // digits times 10^9 still fits in 64 bits.
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && *p == '+') ++p;
        if (p >= end || !is_digit(*p)) return fail(error_code::parse_number_failure);
        unsigned exponent = 0;
        while (p < end && is_digit(*p)) {
            exponent = exponent * 10 + static_cast<unsigned>(*p - '0');
            if (exponent > 9) return fail(error_code::parse_number_failure);
            ++p;
        }
        for (unsigned i = 0; i < exponent; ++i) value *= 10;  // at most 10 digits * 1e9 fits 64 bits
    }
    // A fraction, another exponent letter or a stray sign after the digits fails rather than being
    // cut off.
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E' || *p == '-' || *p == '+')) {
        return fail(error_code::parse_number_failure);
    }
    // max applies after the exponent, so 3e2 with max 255 fails.
    if (value > max) return fail(error_code::parse_number_failure);
    out = value;
    return true;
}

bool reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max) {
    skip_ws();
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        ++p;
        // The digits follow the sign directly: "- 5" is no number.
        if (!is_digit(peek())) return fail(error_code::parse_number_failure);
    }
    std::uint64_t magnitude = 0;
    // For a negative number the limit is |min|, computed as -(min + 1) + 1 so that INT64_MIN gives
    // 2^63 without signed overflow.
    const auto limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
    if (!read_unsigned(magnitude, limit)) return false;
    // Subtracting one before negating keeps 2^63 in range: it becomes -(2^63 - 1) - 1 = INT64_MIN.
    out = negative ? -static_cast<std::int64_t>(magnitude - 1) - 1 : static_cast<std::int64_t>(magnitude);
    // -0 reads as 0.
    if (negative && magnitude == 0) out = 0;
    return true;
}

bool reader::skip_value() {
    skip_ws();
    const char c = peek();
    if (c == '"') {
        ++p;
        return skip_string_body(*this);
    }
    if (c == '{' || c == '[') {
        // The closers still expected, innermost last: a "}" may not end an array nor a "]" an
        // object. Deep nesting spills over to the heap.
        constexpr std::size_t INLINE_DEPTH = 64;
        char closers[INLINE_DEPTH];
        std::string spilled;
        std::size_t nesting = 0;
        // The first byte read is the opening bracket itself, so nesting is 1 after it and the
        // value ends when nesting returns to 0. Strings are skipped whole so brackets inside them
        // are not counted.
        while (p < end) {
            const char d = *p++;
            if (d == '"') {
                if (!skip_string_body(*this)) return false;
            } else if (d == '{' || d == '[') {
                const char closer = d == '{' ? '}' : ']';
                // The first 64 closers go in the array and later ones in spilled. While nesting
                // exceeds 64, the innermost closer is therefore spilled.back(); the 65th, for
                // example, is the first stored there.
                if (nesting < INLINE_DEPTH) {
                    closers[nesting] = closer;
                } else {
                    spilled.push_back(closer);
                }
                ++nesting;
            } else if (d == '}' || d == ']') {
                const char expected = nesting > INLINE_DEPTH ? spilled.back() : closers[nesting - 1];
                // Example: [1} fails with expected_bracket.
                if (d != expected) return fail(expected == '}' ? error_code::expected_brace : error_code::expected_bracket);
                if (nesting > INLINE_DEPTH) spilled.pop_back();
                if (--nesting == 0) return true;
            }
        }
        return fail(error_code::unexpected_end);
    }
    while (p < end && *p != ',' && *p != ']' && *p != '}') ++p;
    if (p >= end) return fail(error_code::unexpected_end);
    return true;
}

bool reader::capture_raw(std::string_view& raw) {
    skip_ws();
    const char* start = p;
    const char c = peek();
    // null is matched exactly. A number starting with a digit runs over digits, signs, points and
    // exponent letters. Anything else, a leading minus included, goes through skip_value, whose
    // scalar path keeps the text up to the next comma, ] or }, trailing whitespace included.
    if (c == 'n') {
        if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return fail(error_code::syntax_error);
        p += 4;
    } else if (is_digit(c)) {
        while (p < end && (is_digit(*p) || *p == '+' || *p == '-' || *p == '.' || *p == 'e' || *p == 'E')) ++p;
    } else if (!skip_value()) {
        return false;
    }
    raw = std::string_view(start, static_cast<std::size_t>(p - start));
    return true;
}

bool reader::consume_null() {
    skip_ws();
    if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
        p += 4;
        return true;
    }
    // No error is recorded on a mismatch, so callers can go on to read a value instead.
    return false;
}

}  // namespace corvane::serialization::json
