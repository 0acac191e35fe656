/*
 * Dispatches the command-line modes onto the service layer. A user without administrator rights
 * who did not ask for --run is started again with administrator rights, and this process returns
 * that copy's exit code. Otherwise the service is initialised with the build's name, display name,
 * description and the two callbacks. Exactly one of run, install or uninstall then goes through
 * run_step. Initialisation comes before each step, and if it fails the program ends with 1 before
 * any step runs.
 */
#include "apps/service/windows/service_modes.hpp"

#include <functional>

#include <fmt/format.h>

#include "core/build_info.hpp"
#include "core/log.hpp"

namespace corvane::app {

namespace {

// Logs `begin`, runs `step`, then logs `done` (exit code 0) or `failed` (exit code 1).
int run_step(const std::string& begin, const std::function<bool()>& step, const std::string& done,
             const char* failed) {
    LOG_INFO("{}", begin);
    if (!step()) {
        LOG_ERROR("{}", failed);
        return 1;
    }
    LOG_INFO("{}", done);
    return 0;
}

}  // namespace

int run_service_mode(const command_line_options& options, service_mode_context& context) {
    const bool admin = context.elevation.is_user_admin();
    // Only --install and --uninstall need administrator rights, so a non-admin --run continues as
    // it is, and an administrator never starts a copy.
    if (!admin && !options.run) {
        if (!context.elevation.run_as_admin(context.program_path, context.arguments)) {
            LOG_ERROR("unable to start with administrator privileges");
            return 1;
        }
        LOG_INFO("restarting with administrator privileges");
        // The copy shares this terminal (sudo may ask for a password): its outcome is ours.
        const int code = context.elevation.wait();
        // A negative wait result counts as failure, so the exit code is never negative: -1 becomes
        // 1, while the copy's own 2 passes through as 2.
        return code < 0 ? 1 : code;
    }
    if (admin) {
        LOG_INFO("running with administrator privileges");
    }
    namespace info = core::build_info;
    if (!context.service.initialize(info::service_name, info::service_display_name, info::service_description,
                                    context.on_main, context.on_control)) {
        return 1;
    }
    const auto& name = info::service_name;
    auto& service = context.service;
    if (options.run) {
        return run_step(fmt::format("starting service {} daemon", name), [&] { return service.run(); },
                        fmt::format("service {} daemon: stopped", name), "Corvane Vantor Service daemon failed to run");
    }
    if (options.install) {
        return run_step(fmt::format("installing service {}", name),
                        [&] { return service.install(context.program_path); },
                        fmt::format("installing service {}: done", name),
                        "Corvane Vantor Service daemon failed to install");
    }
    // Neither run nor install is set, so by the header's contract only uninstall remains, and it
    // is the fallback.
    return run_step(fmt::format("uninstalling service {}", name), [&] { return service.uninstall(); },
                    fmt::format("uninstalling service {}: done", name),
                    "Corvane Vantor Service daemon failed to uninstall");
}

}  // namespace corvane::app
