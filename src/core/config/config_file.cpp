#include "core/config/config_file.hpp"

#include <cstdlib>

namespace corvane::core {

std::filesystem::path config_folder_path() {
    if (const char* program_data = std::getenv("PROGRAMDATA")) {
        return std::filesystem::path(program_data) / "Corvane" / "Vantor";
    }
    LOG_WARNING("PROGRAMDATA environment variable not found: using temp directory");
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return std::filesystem::path("/tmp");
    return temp;
}

std::filesystem::path config_file_path(const std::filesystem::path& folder, const std::string& name) {
    return folder / (name + "-config.json");
}

namespace config_detail {

bool ensure_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    if (ec && ec != std::errc::no_such_file_or_directory) return false;
    ec.clear();
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    return std::filesystem::is_directory(folder, ec);
}

bool file_exists(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::exists(file, ec);
}

}  // namespace config_detail

}  // namespace corvane::core
