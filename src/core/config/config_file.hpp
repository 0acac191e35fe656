#pragma once
// The configuration file: "<name>-config.json" in PROGRAMDATA/Corvane/Vantor (or, when
// PROGRAMDATA is unset, empty or relative, in a folder only this user can write: /var/lib/Corvane/Vantor for root,
// else $XDG_DATA_HOME or ~/.local/share, then Corvane/Vantor), created with the pretty defaults
// when missing and never rewritten while it exists. A path that is not a regular file, or a file
// over MAX_CONFIG_FILE_SIZE, is not read: the defaults are used. load_config runs once at start on the
// service body's thread; every failure is logged and leaves the caller's configuration
// whole (a file that fails to parse is not half-applied). Nothing here throws.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/fs.hpp"
#include "core/json_serializer.hpp"
#include "core/log.hpp"

namespace corvane::core {

inline constexpr std::uintmax_t MAX_CONFIG_FILE_SIZE = 1024 * 1024;

// What the data folder is chosen from; unset variables are empty optionals.
struct data_folder_inputs {
    std::optional<std::string> program_data;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    bool is_root = false;
};

struct data_folder {
    std::filesystem::path path;    // empty when no folder can be named
    bool from_program_data = false;
    std::optional<std::string> ignored_program_data;  // PROGRAMDATA's value when empty or relative
};

// PROGRAMDATA/Corvane/Vantor when PROGRAMDATA is an absolute path; otherwise (unset, empty or
// relative) /var/lib for root, else $XDG_DATA_HOME (when absolute) or HOME/.local/share, each
// followed by Corvane/Vantor.
data_folder choose_data_folder(const data_folder_inputs& inputs);
// choose_data_folder on this process's environment and user. Shared by the configuration file
// and the program's log files. Logs nothing.
data_folder find_data_folder();
// Why a folder is not PROGRAMDATA's, for the warning of each user of the folder:
// "PROGRAMDATA environment variable not found" or "PROGRAMDATA environment variable(<value>) is
// not an absolute path".
std::string program_data_fallback_reason(const data_folder& folder);

// The data folder; logs a warning naming the fallback when PROGRAMDATA is not used.
std::filesystem::path config_folder_path();
// folder / (name + "-config.json").
std::filesystem::path config_file_path(const std::filesystem::path& folder, const std::string& name);

namespace config_detail {

// Creates the folder and its parents; false (nothing logged) when it is still missing.
bool ensure_folder(const std::filesystem::path& folder);
bool file_exists(const std::filesystem::path& file);
// Logs why an existing path must not be read (not a regular file, too large); true when it may.
bool file_is_readable_config(const std::filesystem::path& file);

template <class T>
void check_loaded(T& config) {
    if constexpr (requires { check_loaded_config(config); }) check_loaded_config(config);
}

}  // namespace config_detail

// Reads the file over a fresh default T and assigns it to config only when the whole
// text was read; writes the pretty form of config as passed in when the file is
// missing and create_if_missing is set.
template <class T>
void load_config(const std::string& name, bool create_if_missing, T& config) try {
    std::string default_text;
    if (!serialization::serializer<0>::serialize<serialization::json::layout::pretty>(config, default_text)) {
        LOG_WARNING("Default config serialization failed");
    }
    LOG_INFO("---------------------");
    LOG_INFO("default config: {}", default_text);

    const auto folder = config_folder_path();
    if (!config_detail::ensure_folder(folder)) {
        LOG_WARNING("failed to create folder({}): : using default values", folder.string());
        LOG_INFO("---------------------");
        return;
    }
    const auto file = config_file_path(folder, name);
    const auto file_name = file.string();
    if (!config_detail::file_exists(file)) {
        if (!create_if_missing) {
            LOG_INFO("config file({}) not found: using default values", file_name);
            LOG_INFO("---------------------");
            return;
        }
        LOG_INFO("config file not found: creating config file({}) with default values", file_name);
        if (!write_file(file_name, default_text, false)) {
            LOG_WARNING("unable to create default config file({}): using default values", file_name);
            LOG_INFO("---------------------");
            return;
        }
    }
    if (!config_detail::file_is_readable_config(file)) {
        LOG_INFO("---------------------");
        return;
    }
    std::string text;
    if (!read_file(file_name, text, false)) {
        LOG_WARNING("unable to read config file({}): using default values", file_name);
        LOG_INFO("---------------------");
        return;
    }
    T loaded{};
    if (serialization::serializer<0>::deserialize(text, loaded)) {
        config_detail::check_loaded(loaded);
        config = std::move(loaded);
    } else {
        LOG_WARNING("Load config deserialization failed");
    }
    LOG_INFO("=====================");
    LOG_INFO("loaded config file: {}", file_name);
    LOG_INFO("loaded config json: {}", text);
    LOG_INFO("---------------------");
} catch (const std::exception& e) {
    // Only allocation or file-system failures get here; config is assigned last, whole.
    LOG_WARNING("unexpected exception while loading config({}): {}: using default values", name, e.what());
}

}  // namespace corvane::core
