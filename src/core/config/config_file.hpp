#pragma once
// The configuration file: "<name>-config.json" in PROGRAMDATA/Corvane/Vantor (or the
// temporary folder when PROGRAMDATA is unset), created with the pretty defaults when
// missing and never rewritten while it exists. load_config runs once at start on the
// service body's thread; every failure is logged and leaves the caller's configuration
// whole (a file that fails to parse is not half-applied). Nothing here throws.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/fs.hpp"
#include "core/json_serializer.hpp"
#include "core/log.hpp"

namespace corvane::core {

// PROGRAMDATA/Corvane/Vantor, or the temporary folder itself (with a warning).
std::filesystem::path config_folder_path();
// folder / (name + "-config.json").
std::filesystem::path config_file_path(const std::filesystem::path& folder, const std::string& name);

namespace config_detail {

// Creates the folder and its parents; false (nothing logged) when it is still missing.
bool ensure_folder(const std::filesystem::path& folder);
bool file_exists(const std::filesystem::path& file);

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
