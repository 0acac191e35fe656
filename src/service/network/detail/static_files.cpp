/*
 * Maps a raw request path to a regular file below a document root. The path is percent-decoded,
 * checked for forbidden characters and segments, joined to the canonical root and canonicalised,
 * confined to the root, turned into the folder's index file when it names a folder, and given a
 * content type by its extension. Bad escapes, forbidden segments and targets outside the root give
 * refused. Other failures, such as a canonicalisation error or a target that is not a regular
 * file, leave the default not_found.
 */
#include "service/network/detail/static_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

namespace corvane::service::network::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view INDEX_FILE = "index.html";
constexpr std::string_view DEFAULT_CONTENT_TYPE = "application/octet-stream";

// The size 22 must match the number of entries. The lookup scans the table in order against the
// lowercased extension and stops at the first match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> CONTENT_TYPES{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "application/javascript"},
    {".mjs", "application/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain"},
    {".xml", "application/xml"},
    {".csv", "text/csv"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
}};

// Returns -1 for any character that is not a hex digit, which percent_decode treats as a malformed
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when every segment of the decoded path is a plain name.
bool is_plain_relative(std::string_view decoded) {
    // Any NUL or backslash anywhere in the path refuses it at once.
    if (decoded.find('\0') != std::string_view::npos || decoded.find('\\') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    // The test uses <= so that the segment after the last slash is also checked. For "a/..", the
    // loop checks "a" (end 1), then ".." (end 4), and returns false. Empty segments and "." pass.
    while (start <= decoded.size()) {
        const std::size_t end = std::min(decoded.find('/', start), decoded.size());
        if (decoded.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Compares whole path components, not string prefixes. Root /srv/www against /srv/www2/x fails on
// "www" versus "www2". A target equal to the root counts as below it.
bool is_below(const fs::path& root, const fs::path& target) {
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (t == target.end() || *r != *t) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Does not turn '+' into a space. A decoded "%2F" becomes a real '/', which the later checks treat
// as a separator.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two more characters: "%4" (size 2) fails because 0 + 2 >= 2, while "%41"
        // passes.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For example, "%2e" gives 2 * 16 + 14 = 46, which is '.'.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::string content_type_for(const fs::path& file) {
    // extension() keeps the dot and only the last suffix. "a.PNG" becomes ".png", which maps to
    // image/png. "x.tar.gz" gives ".gz", and a name with no extension gives "", both of which fall
    // to the default.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [ext, type] : CONTENT_TYPES) {
        if (ext == extension) {
            return std::string(type);
        }
    }
    return std::string(DEFAULT_CONTENT_TYPE);
}

static_file resolve_static_file(const fs::path& document_root, std::string_view raw_path) {
    static_file result;
    // Decoding comes before the segment check, so an encoded ".." such as "%2e%2E" is caught too.
    const auto decoded = percent_decode(raw_path);
    if (!decoded || !is_plain_relative(*decoded)) {
        result.status = static_file_status::refused;
        return result;
    }
    std::error_code ec;
    // The root is canonicalised on every call; a missing root gives not_found, not refused.
    const fs::path root = fs::canonical(document_root, ec);
    if (ec) {
        return result;
    }
    // Leading slashes must not turn the request into an absolute path.
    const std::string relative = decoded->substr(std::min(decoded->find_first_not_of('/'), decoded->size()));
    // canonical fails when the target does not exist, which gives not_found. It also resolves
    // symlinks, so a link that leads out of the root is caught by the next check.
    fs::path target = fs::canonical(root / fs::path(relative), ec);
    if (ec) {
        return result;
    }
    if (!is_below(root, target)) {
        result.status = static_file_status::refused;
        return result;
    }
    // The index file is canonicalised again because it may itself be a symlink. A missing index,
    // or one outside the root, gives not_found here, not refused.
    if (fs::is_directory(target, ec)) {
        target = fs::canonical(target / INDEX_FILE, ec);
        if (ec || !is_below(root, target)) {
            return result;
        }
    }
    // Anything that is not a regular file, such as a device or an index.html that is a folder,
    // gives not_found.
    if (!fs::is_regular_file(target, ec)) {
        return result;
    }
    result.status = static_file_status::found;
    result.content_type = content_type_for(target);
    result.path = std::move(target);
    return result;
}

}  // namespace corvane::service::network::detail
