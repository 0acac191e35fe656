/*
 * Tests resolve_static_file, content_type_for and percent_decode. The fixture builds a fresh root
 * under the temporary directory with plain files, an index in a subdirectory, an empty directory,
 * and symlinks pointing both inside the root and to a file beside it; TearDown removes the whole
 * tree. The table test resolves request paths against that root and checks the status and, when
 * found, the canonical path; the other tests check extension mapping and decoding on their own.
 */
#include "service/network/detail/static_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace corvane::service::network::detail {
namespace {

namespace fs = std::filesystem;

// Parent directories are created first; the temporary ofstream is flushed and closed at the end of
// the statement.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// <tmp>/outside/secret.txt beside the document root <tmp>/root, with a symlink from the root to it.
class static_files : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix gives each run its own directory, so runs at the same time do not
        // share files.
        _base = fs::temp_directory_path() / ("corvane_static_" + std::to_string(std::random_device{}()));
        root = _base / "root";
        write_file(root / "index.html", "<html/>");
        write_file(root / "app.js", "js");
        write_file(root / "css" / "site.CSS", "css");
        write_file(root / "a b.txt", "space");
        write_file(root / "docs" / "index.html", "docs");
        fs::create_directories(root / "empty");
        write_file(_base / "outside" / "secret.txt", "secret");
        // Four links: a directory leading out of the root, a file leading out, a file staying
        // inside, and an index.html inside linked_index that leads out.
        fs::create_directory_symlink(_base / "outside", root / "link_out");
        fs::create_symlink(_base / "outside" / "secret.txt", root / "secret_link.txt");
        fs::create_symlink(root / "app.js", root / "inner_link.js");
        fs::create_directories(root / "linked_index");
        fs::create_symlink(_base / "outside" / "secret.txt", root / "linked_index" / "index.html");
    }
    void TearDown() override { fs::remove_all(_base); }

    fs::path root;

private:
    fs::path _base;
};

TEST_F(static_files, maps_request_paths_inside_the_root_only) {
    struct row {
        const char* path;
        static_file_status status;
        const char* file;  // relative to the root when found
    };
    // Found results are canonical targets, so /inner_link.js yields app.js itself. Links leading
    // outside are refused, yet an index reached through a directory that leads out is not found. A
    // doubled slash stays under the root, as //app.js shows, so //etc/passwd is simply not found.
    const row rows[] = {
        {"/app.js", static_file_status::found, "app.js"},
        {"/", static_file_status::found, "index.html"},
        {"/docs/", static_file_status::found, "docs/index.html"},
        {"/docs", static_file_status::found, "docs/index.html"},
        {"/a%20b.txt", static_file_status::found, "a b.txt"},
        {"/./app.js", static_file_status::found, "app.js"},
        {"//app.js", static_file_status::found, "app.js"},
        {"/inner_link.js", static_file_status::found, "app.js"},
        {"/missing.js", static_file_status::not_found, ""},
        {"/empty/", static_file_status::not_found, ""},
        {"/../outside/secret.txt", static_file_status::refused, ""},
        {"/docs/../../outside/secret.txt", static_file_status::refused, ""},
        {"/%2e%2e/outside/secret.txt", static_file_status::refused, ""},
        {"/%2E%2E%2Foutside%2Fsecret.txt", static_file_status::refused, ""},
        {"/..%5coutside%5csecret.txt", static_file_status::refused, ""},
        {"/app.js%00.html", static_file_status::refused, ""},
        {"/bad%zzescape", static_file_status::refused, ""},
        {"/cut%2", static_file_status::refused, ""},
        {"/link_out/secret.txt", static_file_status::refused, ""},
        {"/secret_link.txt", static_file_status::refused, ""},
        {"/linked_index/", static_file_status::not_found, ""},
        {"/linked_index", static_file_status::not_found, ""},
        {"//etc/passwd", static_file_status::not_found, ""},
    };
    for (const auto& r : rows) {
        const auto result = resolve_static_file(root, r.path);
        EXPECT_EQ(result.status, r.status) << r.path;
        if (r.status == static_file_status::found) {
            // canonical follows links, so the expected path is the target file itself.
            EXPECT_EQ(result.path, fs::canonical(root / r.file)) << r.path;
        } else {
            EXPECT_TRUE(result.path.empty()) << r.path;
        }
    }
}

TEST_F(static_files, missing_root_serves_nothing) {
    // A root that does not exist gives not_found, not refused.
    EXPECT_EQ(resolve_static_file(root / "nope", "/app.js").status, static_file_status::not_found);
}

TEST(static_file_types, content_type_by_extension_ignoring_case) {
    // Neither archive.tar.gz nor README gets a specific type; both fall back to
    // application/octet-stream.
    const std::pair<const char*, const char*> rows[] = {
        {"index.html", "text/html"},      {"site.CSS", "text/css"},       {"app.js", "application/javascript"},
        {"data.json", "application/json"}, {"logo.svg", "image/svg+xml"}, {"photo.JPG", "image/jpeg"},
        {"font.woff2", "font/woff2"},      {"README", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [file, type] : rows) {
        EXPECT_EQ(content_type_for(file), type) << file;
    }
}

TEST(static_file_types, percent_decoding) {
    // Escapes decode in either hex case and %2F becomes a slash; a lone %, a single digit and a
    // non-hex digit give a false result.
    EXPECT_EQ(percent_decode("/a%20b%2F%2e"), "/a b/.");
    EXPECT_EQ(percent_decode("plain"), "plain");
    EXPECT_FALSE(percent_decode("%"));
    EXPECT_FALSE(percent_decode("%4"));
    EXPECT_FALSE(percent_decode("%g0"));
}

}  // namespace
}  // namespace corvane::service::network::detail
