/*
 * Whole-file read and write helpers: each runs its stream work inside one try block with stream
 * exceptions enabled, turns any failure into a warning (suppressed by quiet) and a false result,
 * and returns true only after the stream has closed without error.
 */
#include "core/fs.hpp"

#include <filesystem>
#include <fstream>

#include "core/log.hpp"

namespace corvane::core {

bool read_file(const std::string& file_name, std::string& out, bool quiet) {
    try {
        const std::filesystem::path path(file_name);
        if (!std::filesystem::exists(path)) {
            if (!quiet) {
                LOG_WARNING("unable to read file({}) with complete path({}): file doesn't exists", file_name,
                            path.string());
            }
            return false;
        }
        std::ifstream stream;
        // With failbit and badbit set, a failed open, short read or close throws
        // ios_base::failure, so every stream error reaches the handler below instead of being
        // checked step by step.
        stream.exceptions(std::ios::failbit | std::ios::badbit);
        stream.open(path, std::ios::in | std::ios::binary);
        if (std::filesystem::is_directory(path)) {
            // A folder opens here; its first read fails the way the open fails elsewhere.
            stream.get();
        }
        const auto size = std::filesystem::file_size(path);
        // The buffer is sized from the file size before reading; if the read then throws, out
        // keeps that zero-filled length.
        out.assign(static_cast<std::size_t>(size), '\0');
        stream.read(out.data(), static_cast<std::streamsize>(size));
        stream.close();
        return true;
    } catch (const std::ios_base::failure& e) {
        if (!quiet) {
            LOG_WARNING("failed to read file({}) with error: ({})", file_name, e.what());
        }
    } catch (...) {
        // Errors that are not stream failures, such as a std::filesystem exception from exists or
        // file_size, end here with a message that omits the file name.
        if (!quiet) {
            LOG_WARNING("an unexpected exception was thrown");
        }
    }
    return false;
}

bool write_file(const std::string& file_name, const std::string& text, bool quiet) {
    try {
        std::ofstream stream;
        stream.exceptions(std::ios::failbit | std::ios::badbit);
        stream.open(file_name, std::ios::out | std::ios::trunc);
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        stream.close();
        return true;
    } catch (const std::ios_base::failure& e) {
        if (!quiet) {
            LOG_WARNING("failed to write to file({}) with error: ({})", file_name, e.what());
        }
    } catch (...) {
        if (!quiet) {
            LOG_WARNING("an unexpected exception was thrown");
        }
    }
    return false;
}

}  // namespace corvane::core
