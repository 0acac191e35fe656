#pragma once
// Text helpers of corvane::core: byte-wise, case-sensitive, stateless free functions.
// Copies are returned unless a function is named as the in-place variant.
// Only the UTF conversions can fail: they log a warning and return an empty optional.
// Safe to call from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::core {

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view needle);
// True for an empty needle list, or when any needle is contained in the text.
bool contains_any(std::string_view text, const std::vector<std::string>& needles);

// Only the 26 ASCII letters change.
std::string to_lower(std::string text);
std::string to_lower(std::string text, std::uint32_t index);
std::string to_upper(std::string text);
std::string to_upper(std::string text, std::uint32_t index);

void trim_left(std::string& text);
void trim_right(std::string& text);
void trim(std::string& text);
void remove_nulls(std::string& text);
void remove_prefix(std::string& text, std::string_view prefix);
void remove_suffix(std::string& text, std::string_view suffix);

std::string trim_left_copy(const std::string& text);
std::string trim_right_copy(const std::string& text);
std::string trim_copy(const std::string& text);
std::string remove_nulls_copy(const std::string& text);
std::string remove_prefix_copy(const std::string& text, std::string_view prefix);
std::string remove_suffix_copy(const std::string& text, std::string_view suffix);

std::string add_prefix(const std::string& text, const std::string& prefix, bool only_if_missing);
std::string add_suffix(const std::string& text, const std::string& suffix, bool only_if_missing);

// Replaces every occurrence left to right; text a replacement produced is not searched again.
std::string replace_all(const std::string& text, const std::string& from, const std::string& to);
// Empty pieces are dropped except the one after a final delimiter.
std::vector<std::string> split(const std::string& text, const std::string& delimiter);
std::string join(const std::vector<std::string>& parts, const std::string& separator);
std::string join(const std::vector<std::string>& parts, const std::string& separator, std::uint32_t start_index);

// Each byte as two upper-case hexadecimal digits, no separators.
std::string to_hex(const std::array<std::uint8_t, 16>& bytes);

// Validating conversions; an invalid sequence gives an empty optional (and a warning).
std::optional<std::string> to_utf8(const std::u16string& text);
std::optional<std::u16string> to_utf16(const std::string& text);

// "USB Serial Device (COM3)" -> "COM3"; empty when there is no "(...COM...)" at the end.
std::string com_port_from_friendly_name(const std::string& name);
// "USB\VID_1a86&PID_7523&REV_0264" -> "1A86"; empty when there is no vendor part.
std::string vid_from_hardware_id(const std::string& id);
std::string strip_extension(const std::string& path, bool keep_folder);
// File name of the path without its extension.
std::string executable_name(const char* path);

}  // namespace corvane::core
