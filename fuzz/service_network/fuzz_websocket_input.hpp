#pragma once
// One fuzz input through the server layer's untrusted-input paths. The first byte picks a read size
// (1 to 16) and a size cap; the rest is fed to two frame guards, whole and in reads of that size,
// which must agree on a trip and on a close frame; the same bytes, taken as a request path, are
// resolved against a fixed document root, and a file handed out must lie inside the root and come
// from a path without "..".
// Shared by the libFuzzer target and the corpus replay test. Traps on a broken invariant.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "service/network/detail/static_files.hpp"
#include "service/network/detail/websocket_frame_guard.hpp"

namespace corvane::fuzz {

// <tmp>/corvane_fuzz_root/{root/{index.html,a/b.txt,out -> ../secret},secret/s.txt}, made once.
inline const std::filesystem::path& fuzz_document_root() {
    static const std::filesystem::path root = [] {
        namespace fs = std::filesystem;
        const fs::path base = fs::temp_directory_path() / "corvane_fuzz_root";
        std::error_code ec;
        fs::create_directories(base / "root" / "a", ec);
        fs::create_directories(base / "secret", ec);
        std::ofstream(base / "root" / "index.html") << "i";
        std::ofstream(base / "root" / "a" / "b.txt") << "b";
        std::ofstream(base / "secret" / "s.txt") << "s";
        fs::create_directory_symlink(base / "secret", base / "root" / "out", ec);
        return fs::canonical(base / "root");
    }();
    return root;
}

inline int run_websocket_input(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::service::network::detail;
    if (size == 0) {
        return 0;
    }
    const std::size_t read_size = 1 + data[0] % 16;
    const std::uint64_t cap = 8 + static_cast<std::uint64_t>(data[0]) * 41;
    const std::uint8_t* stream = data + 1;
    const std::size_t length = size - 1;

    websocket_frame_guard whole(cap);
    websocket_frame_guard pieces(cap);
    const bool whole_ok = whole.feed(stream, length);
    bool pieces_ok = true;
    for (std::size_t at = 0; at < length; at += read_size) {
        pieces_ok = pieces.feed(stream + at, std::min(read_size, length - at));
    }
    if (whole_ok != pieces_ok || whole.tripped() != !whole_ok || whole.close_received() != pieces.close_received()) {
        __builtin_trap();
    }

    const std::string_view path(reinterpret_cast<const char*>(stream), length);
    const static_file file = resolve_static_file(fuzz_document_root(), path);
    if (file.status == static_file_status::found) {
        const auto& root = fuzz_document_root();
        const auto [r, f] = std::mismatch(root.begin(), root.end(), file.path.begin(), file.path.end());
        const auto decoded = percent_decode(path);
        if (r != root.end() || !decoded || decoded->find("..") != std::string::npos || file.content_type.empty()) {
            __builtin_trap();
        }
    }
    return 0;
}

}  // namespace corvane::fuzz
