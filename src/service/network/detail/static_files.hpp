#pragma once
// Static files below a document root: maps a raw request path to a regular file inside the root.
// The path is percent-decoded and refused when it holds "..", a NUL, a backslash or a bad escape;
// the result is canonicalised (symlinks resolved) and must still lie below the canonical root.
// Folders are never listed: a folder maps to its "index.html" or to nothing. Pure and thread-safe.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::service::network::detail {

enum class static_file_status { found, not_found, refused };

struct static_file {
    static_file_status status = static_file_status::not_found;
    std::filesystem::path path;  // canonical, set when found
    std::string content_type;    // set when found
};

// "%2e%2E" -> "..", false on a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

std::string content_type_for(const std::filesystem::path& file);

static_file resolve_static_file(const std::filesystem::path& document_root, std::string_view raw_path);

}  // namespace corvane::service::network::detail
