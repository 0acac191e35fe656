#pragma once
// Cursor over JSON text for the record readers: bounds-checked (never reads past
// end, needs no terminating NUL), stops at the first error, which it keeps. One reader
// per call on one thread; it borrows the text, which must outlive it.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/error.hpp"

namespace corvane::serialization::json {

struct reader {
    const char* p;
    const char* end;
    error_code error = error_code::none;
    std::uint32_t depth = 0;  // nesting of generic values

    explicit reader(std::string_view text) : p(text.data()), end(text.data() + text.size()) {}

    bool failed() const { return error != error_code::none; }
    char peek() const { return p < end ? *p : '\0'; }
    bool fail(error_code code) {
        if (error == error_code::none) error = code;
        return false;
    }
    void skip_ws() {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    }
    // Consumes c after optional whitespace, else records code.
    bool expect(char c, error_code code) {
        skip_ws();
        if (peek() != c) return fail(code);
        ++p;
        return true;
    }

    // At the opening quote of a key: returns the raw bytes between the quotes (escapes
    // kept) and consumes the key and the colon after it.
    bool read_key(std::string_view& key);
    // At a string: decodes it (escapes, \u with surrogate pairs) into out.
    bool read_string(std::string& out);
    // At a string: matches its raw content against name, exactly, closing quote included.
    bool match_name(std::string_view name);
    bool read_bool(bool& out);
    bool read_float(float& out);
    bool read_double(double& out);
    bool read_unsigned(std::uint64_t& out, std::uint64_t max);
    bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max);
    // Skips one value of any kind, nested to any depth.
    bool skip_value();
    // Cuts out one value's raw text without interpreting it.
    bool capture_raw(std::string_view& raw);
    // Consumes "null" when it stands next; true when it did.
    bool consume_null();
};

}  // namespace corvane::serialization::json
