#pragma once
// The program's --run, --install and --uninstall paths over the systemd service layer: who may
// do what (installing needs root, and a user who is not root starts the program again through
// sudo; --run needs nothing, since its unit runs as an unprivileged user), the log lines of each
// outcome and the exit code. Runs on main's thread; every outcome is an exit code.

#include <string>
#include <vector>

#include "apps/service/windows/command_line.hpp"
#include "platforms/linux/elevation.hpp"
#include "platforms/linux/systemd_service.hpp"

namespace corvane::app {

struct service_mode_context {
    platform::systemd_service& service;
    platform::elevation& elevation;
    std::string program_path;             // the program's absolute path
    std::vector<std::string> arguments;   // the command-line arguments after the program path
    platform::main_callback on_main;
    platform::control_callback on_control;
};

// Exactly one of options.run, install or uninstall is set. Returns the program's exit code:
// 0 done, 1 failed, or the exit code of the copy started through sudo.
int run_service_mode(const command_line_options& options, service_mode_context& context);

}  // namespace corvane::app
