/*
 * Chooses the folder that holds the configuration and the log files, and gives the small
 * file-system checks that load_config relies on. find_data_folder gathers environment variables
 * and, off Windows, the effective user and its passwd home directory. It hands them to
 * choose_data_folder, which holds every choice rule, so those rules can be driven by plain inputs.
 * config_folder_path adds the fallback warning. The file-system helpers use error codes instead of
 * the throwing overloads.
 */
#include "core/config/config_file.hpp"

#include <cstdlib>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace corvane::core {

namespace {

// An unset variable gives nullopt; a set but empty one gives an empty string, which the absolute
// check later rejects.
std::optional<std::string> env(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

}  // namespace

data_folder choose_data_folder(const data_folder_inputs& inputs) {
    const auto below = [](const std::filesystem::path& base) { return base / "Corvane" / "Vantor"; };
    // An empty or relative value would put the files wherever the program happens to be started.
    const auto absolute = [](const std::optional<std::string>& value) {
        return value && std::filesystem::path(*value).is_absolute();
    };
    if (absolute(inputs.program_data)) {
        return {below(*inputs.program_data), true, std::nullopt};
    }
    // Keeps the rejected PROGRAMDATA value, or nullopt when unset, so program_data_fallback_reason
    // can tell an unset variable from a relative one.
    data_folder folder{{}, false, inputs.program_data};
#if defined(_WIN32)
    // The temporary folder is the user's own there.
    std::error_code ec;
    // On error the returned path is empty, which ensure_folder later refuses.
    folder.path = std::filesystem::temp_directory_path(ec);
#else
    // Never a folder that other local users can write: they could plant a configuration.
    if (inputs.is_root) {
        // Root always gets this fixed system folder; XDG_DATA_HOME and HOME are not consulted.
        folder.path = below("/var/lib");
    } else if (absolute(inputs.xdg_data_home)) {
        // Relative values are to be ignored, as the base directory rules say.
        folder.path = below(*inputs.xdg_data_home);
    } else if (absolute(inputs.home)) {
        folder.path = below(std::filesystem::path(*inputs.home) / ".local" / "share");
    }
#endif
    // If no branch applies (not root, and neither variable absolute), the path stays empty.
    return folder;
}

data_folder find_data_folder() {
    data_folder_inputs inputs;
    inputs.program_data = env("PROGRAMDATA");
#if !defined(_WIN32)
    inputs.xdg_data_home = env("XDG_DATA_HOME");
    inputs.home = env("HOME");
    inputs.is_root = ::geteuid() == 0;
    // An unset or empty HOME falls back to the passwd entry of the effective user; for example,
    // HOME="" under uid 1000 takes that user's pw_dir.
    if (!inputs.home || inputs.home->empty()) {
        if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
            inputs.home = entry->pw_dir;
        }
    }
#endif
    return choose_data_folder(inputs);
}

std::string program_data_fallback_reason(const data_folder& folder) {
    if (!folder.ignored_program_data) {
        return "PROGRAMDATA environment variable not found";
    }
    // For example, PROGRAMDATA="data" yields "PROGRAMDATA environment variable(data) is not an
    // absolute path".
    return fmt::format("PROGRAMDATA environment variable({}) is not an absolute path", *folder.ignored_program_data);
}

std::filesystem::path config_folder_path() {
    auto folder = find_data_folder();
    if (!folder.from_program_data) {
        LOG_WARNING("{}: using folder({})", program_data_fallback_reason(folder), folder.path.string());
    }
    return folder.path;
}

std::filesystem::path config_file_path(const std::filesystem::path& folder, const std::string& name) {
    return folder / (name + "-config.json");
}

namespace config_detail {

bool ensure_folder(const std::filesystem::path& folder) {
    // An empty path means no folder could be chosen.
    if (folder.empty()) return false;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    // Any error other than not-found, such as permission denied, is a failure and no creation is
    // tried.
    if (ec && ec != std::errc::no_such_file_or_directory) return false;
    ec.clear();
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    // Checked again so the result reflects what is actually present after create_directories.
    return std::filesystem::is_directory(folder, ec);
}

bool file_exists(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::exists(file, ec);
}

bool file_is_readable_config(const std::filesystem::path& file) {
    std::error_code ec;
    // Follows links: what counts is what a read would open. A FIFO would block the start-up.
    const auto status = std::filesystem::status(file, ec);
    // If status itself fails, this check is skipped and the later read decides.
    if (!ec && !std::filesystem::is_regular_file(status)) {
        LOG_WARNING("config file({}) is not a regular file: using default values", file.string());
        return false;
    }
    const auto size = std::filesystem::file_size(file, ec);
    // A failing file_size also lets the file through; a file of exactly 1048576 bytes is still
    // accepted, and one byte more is refused.
    if (!ec && size > MAX_CONFIG_FILE_SIZE) {
        LOG_WARNING("config file({}) is larger than {} bytes: using default values", file.string(), MAX_CONFIG_FILE_SIZE);
        return false;
    }
    return true;
}

}  // namespace config_detail

}  // namespace corvane::core
