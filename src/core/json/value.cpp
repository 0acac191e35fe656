/*
 * Builds and fills generic values. operator[] turns a value into an object on demand. read()
 * parses one value of any kind, recursing through the reader and counting nesting in the reader's
 * depth.
 */
#include "core/json/value.hpp"

#include <cstring>

namespace corvane::serialization::json {

value& value::operator[](std::string_view key) {
    // Any earlier content of a non-object, such as an array, is discarded.
    if (!is_object()) _data = object{};
    auto& members = get_object();
    auto found = members.find(key);
    if (found == members.end()) found = members.emplace(std::string(key), value{}).first;
    return found->second;
}

void value::read(reader& r) {
    r.skip_ws();
    // Checked before any byte is consumed; depth rises for each object or array and falls after
    // it, even when reading fails.
    if (r.depth >= MAX_VALUE_DEPTH) {
        r.fail(error_code::exceeded_max_recursive_depth);
        return;
    }
    const char c = r.peek();
    switch (c) {
        case '{': {
            ++r.depth;
            object members;
            detail::read_object(r, [&members](reader& rr) {
                std::string key;
                if (!rr.read_string(key) || !rr.expect(':', error_code::expected_colon)) return;
                // A repeated key reads into the same member, so the later value replaces the
                // earlier one.
                members[key].read(rr);
            });
            --r.depth;
            // Members read before an error are still stored; the error itself stays in the reader.
            _data = std::move(members);
            return;
        }
        case '[': {
            ++r.depth;
            array items;
            detail::read_array(r, error_code::expected_bracket, [&](std::size_t) {
                items.emplace_back().read(r);
                return true;
            });
            --r.depth;
            _data = std::move(items);
            return;
        }
        case '"': {
            std::string text;
            if (r.read_string(text)) _data = std::move(text);
            return;
        }
        case 't':
        case 'f': {
            bool b = false;
            if (r.read_bool(b)) _data = b;
            return;
        }
        case 'n':
            if (r.consume_null()) {
                _data = nullptr;
            } else {
                r.fail(error_code::syntax_error);
            }
            return;
        // Any other byte is tried as a number, so integers become doubles and unknown bytes fail
        // with parse_number_failure.
        default: {
            double number = 0;
            if (r.read_double(number)) _data = number;
        }
    }
}

}  // namespace corvane::serialization::json
