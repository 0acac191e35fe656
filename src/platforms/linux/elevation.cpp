/*
 * Builds the sudo command line for run_as_admin and runs it as a foreground_process, so sudo
 * shares this terminal; wait collects that process's exit code.
 */
#include "platforms/linux/elevation.hpp"

#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"

namespace corvane::platform {

sudo_elevation::sudo_elevation(std::string sudo_path) : _sudo_path(std::move(sudo_path)) {}

bool sudo_elevation::is_user_admin() { return ::geteuid() == 0; }

bool sudo_elevation::run_as_admin(const std::string& program_path, const std::vector<std::string>& arguments) {
    // '--' ends sudo's options, so a program path starting with '-' is run, not parsed: ("/opt/x",
    // {"a b"}) gives {sudo, "--", "/opt/x", "a b"}.
    std::vector<std::string> argv = {_sudo_path, "--", program_path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (const auto result = _process.start(argv); !result.ok()) {
        LOG_ERROR("unable to run executable ({}) with arguments({}) with administrator privilege", program_path,
                  fmt::join(arguments, " "));
        LOG_ERROR("{} could not be started with error: {}", _sudo_path, error_text(result));
        return false;
    }
    return true;
}

int sudo_elevation::wait() { return _process.wait(); }

}  // namespace corvane::platform
