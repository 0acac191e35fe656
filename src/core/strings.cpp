/*
 * Provides byte-wise text helpers. They cover ASCII-only case mapping, trimming by std::isspace,
 * prefix and suffix handling, splitting and joining, hex output and UTF-8/UTF-16 conversion, plus
 * parsers for serial-device description strings. Each _copy variant copies its argument and runs
 * the in-place version on the copy. The case functions take their text by value and map it in
 * place. The UTF conversions catch the exception the utf8 library throws for bad input and turn it
 * into a warning and an empty optional.
 */
#include "core/strings.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>
#include <utf8.h>

#include "core/log.hpp"

namespace corvane::core {

namespace {

// Casting to unsigned char first keeps bytes above 127, which are negative when char is signed, in
// the range std::isspace accepts.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Plain ASCII arithmetic rather than std::tolower, so the result never depends on the locale and
// bytes above 127 pass unchanged.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string map_letters(std::string text, char (*map)(char)) {
    std::transform(text.begin(), text.end(), text.begin(), map);
    return text;
}

// An index at or past the end leaves the text as it is; index 5 on "abc" returns "abc".
std::string map_letter_at(std::string text, std::uint32_t index, char (*map)(char)) {
    if (index < text.size()) {
        text[index] = map(text[index]);
    }
    return text;
}

}  // namespace

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool contains_any(std::string_view text, const std::vector<std::string>& needles) {
    // An empty list counts as a match, so an empty filter list passes every text.
    if (needles.empty()) {
        return true;
    }
    return std::any_of(needles.begin(), needles.end(), [&](const std::string& n) { return contains(text, n); });
}

std::string to_lower(std::string text) { return map_letters(std::move(text), lower_ascii); }

std::string to_lower(std::string text, std::uint32_t index) { return map_letter_at(std::move(text), index, lower_ascii); }

std::string to_upper(std::string text) { return map_letters(std::move(text), upper_ascii); }

std::string to_upper(std::string text, std::uint32_t index) { return map_letter_at(std::move(text), index, upper_ascii); }

void trim_left(std::string& text) {
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), is_space));
}

void trim_right(std::string& text) {
    // find_if_not on reverse iterators finds the last non-space byte, and base() points one past
    // it, so only the trailing blanks are erased; an all-blank text becomes empty.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), is_space).base(), text.end());
}

void trim(std::string& text) {
    trim_left(text);
    trim_right(text);
}

void remove_nulls(std::string& text) { text.erase(std::remove(text.begin(), text.end(), '\0'), text.end()); }

void remove_prefix(std::string& text, std::string_view prefix) {
    if (!prefix.empty() && starts_with(text, prefix)) {
        text.erase(0, prefix.size());
    }
}

void remove_suffix(std::string& text, std::string_view suffix) {
    if (!suffix.empty() && ends_with(text, suffix)) {
        // text.size() - suffix.size() cannot underflow, because ends_with has just confirmed the
        // text is at least as long as the suffix.
        text.erase(text.size() - suffix.size());
    }
}

std::string trim_left_copy(const std::string& text) {
    std::string out = text;
    trim_left(out);
    return out;
}

std::string trim_right_copy(const std::string& text) {
    std::string out = text;
    trim_right(out);
    return out;
}

std::string trim_copy(const std::string& text) {
    std::string out = text;
    trim(out);
    return out;
}

std::string remove_nulls_copy(const std::string& text) {
    std::string out = text;
    remove_nulls(out);
    return out;
}

std::string remove_prefix_copy(const std::string& text, std::string_view prefix) {
    std::string out = text;
    remove_prefix(out, prefix);
    return out;
}

std::string remove_suffix_copy(const std::string& text, std::string_view suffix) {
    std::string out = text;
    remove_suffix(out, suffix);
    return out;
}

std::string add_prefix(const std::string& text, const std::string& prefix, bool only_if_missing) {
    // With only_if_missing false the prefix is added even when it is already there:
    // add_prefix("ab", "a", false) gives "aab".
    if (prefix.empty() || (only_if_missing && starts_with(text, prefix))) {
        return text;
    }
    return prefix + text;
}

std::string add_suffix(const std::string& text, const std::string& suffix, bool only_if_missing) {
    if (suffix.empty() || (only_if_missing && ends_with(text, suffix))) {
        return text;
    }
    return text + suffix;
}

std::string replace_all(const std::string& text, const std::string& from, const std::string& to) {
    // An empty pattern is found at every position, so it is treated as no match and the text comes
    // back unchanged.
    if (from.empty()) {
        return text;
    }
    std::string out = text;
    std::size_t position = 0;
    while ((position = out.find(from, position)) != std::string::npos) {
        out.replace(position, from.size(), to);
        // Skipping past the inserted text stops a replacement that contains the pattern from being
        // matched again: replace_all("aa", "a", "aa") gives "aaaa".
        position += to.size();
    }
    return out;
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> parts;
    // An empty text gives no parts at all, not one empty part.
    if (text.empty()) {
        return parts;
    }
    if (delimiter.empty()) {
        parts.push_back(text);
        return parts;
    }
    std::size_t position = 0;
    std::size_t found = 0;
    while ((found = text.find(delimiter, position)) != std::string::npos) {
        // Pieces between adjacent delimiters or before a leading one are dropped, but the final
        // piece is always pushed. Splitting "a,,b," on "," gives "a", "b", "".
        if (found > position) {
            parts.push_back(text.substr(position, found - position));
        }
        position = found + delimiter.size();
    }
    parts.push_back(text.substr(position));
    return parts;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    return join(parts, separator, 0);
}

std::string join(const std::vector<std::string>& parts, const std::string& separator, std::uint32_t start_index) {
    std::string out;
    // A start index past the last part gives an empty string. Otherwise the earlier parts are
    // skipped, so join({"a","b","c"}, "-", 1) gives "b-c".
    if (start_index >= parts.size()) {
        return out;
    }
    out = parts[start_index];
    for (std::size_t i = start_index + std::size_t{1}; i < parts.size(); ++i) {
        out += separator;
        out += parts[i];
    }
    return out;
}

std::string to_hex(const std::array<std::uint8_t, 16>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        // {:02X} pads each byte to two digits, so 0x0A becomes "0A" and the result is always 32
        // characters.
        out += fmt::format("{:02X}", byte);
    }
    return out;
}

std::optional<std::string> to_utf8(const std::u16string& text) {
    try {
        std::string out;
        // The utf8 library throws on an invalid sequence; the catch turns that into a logged
        // warning and an empty optional.
        utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
        return out;
    } catch (const std::exception& e) {
        LOG_WARNING("invalid UTF-16 text: {}", e.what());
        return std::nullopt;
    }
}

std::optional<std::u16string> to_utf16(const std::string& text) {
    try {
        std::u16string out;
        utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
        return out;
    } catch (const std::exception& e) {
        LOG_WARNING("invalid UTF-8 text: {}", e.what());
        return std::nullopt;
    }
}

std::string com_port_from_friendly_name(const std::string& name) {
    const std::string upper = to_upper(name);
    // rfind takes the last "(", so only the final bracketed group counts: "Port (A) (COM12)" gives
    // "COM12".
    const auto open = upper.rfind('(');
    if (open == std::string::npos) {
        return {};
    }
    std::string tail = upper.substr(open);
    // The search runs on the upper-cased copy, so "(com3)" also matches and comes back as "COM3".
    if (!contains(tail, "COM")) {
        return {};
    }
    remove_prefix(tail, "(");
    remove_suffix(tail, ")");
    return tail;
}

std::string vid_from_hardware_id(const std::string& id) {
    // Only the first "&"-separated part is examined, and an id without "&" is rejected. For
    // "USB\VID_1A86&PID_7523", the part "USB\VID_1A86" splits on "_" and its last piece, "1A86",
    // is returned.
    const auto parts = split(to_upper(id), "&");
    if (parts.size() <= 1 || !contains(parts.front(), "VID_")) {
        return {};
    }
    const auto pieces = split(parts.front(), "_");
    return pieces.empty() ? std::string{} : pieces.back();
}

std::string strip_extension(const std::string& path, bool keep_folder) {
    const std::filesystem::path p(path);
    // extension() includes the dot, as in ".exe". It is empty when the name has no extension, and
    // then remove_suffix_copy returns the name unchanged.
    const std::string extension = p.extension().string();
    if (keep_folder) {
        // keep_folder keeps the given path minus its extension, so "dir/app.exe" gives "dir/app";
        // otherwise only "app" is returned.
        return remove_suffix_copy(path, extension);
    }
    return remove_suffix_copy(p.filename().string(), extension);
}

std::string executable_name(const char* path) {
    if (path == nullptr) {
        return {};
    }
    // Only the file name is passed on, so there is no folder left to keep: "/opt/bin/tool.exe"
    // gives "tool".
    return strip_extension(std::filesystem::path(path).filename().string(), true);
}

}  // namespace corvane::core
