#include "apps/service/windows/service_modes.hpp"

#include "core/build_info.hpp"
#include "core/log.hpp"

namespace corvane::app {

namespace {

int run_daemon(platform::systemd_service& service) {
    const auto& name = core::build_info::service_name;
    LOG_INFO("starting service {} daemon", name);
    if (!service.run()) {
        LOG_ERROR("Corvane Vantor Service daemon failed to run");
        return 1;
    }
    LOG_INFO("service {} daemon: stopped", name);
    return 0;
}

int install(platform::systemd_service& service, const std::string& program_path) {
    const auto& name = core::build_info::service_name;
    LOG_INFO("installing service {}", name);
    if (!service.install(program_path)) {
        LOG_ERROR("Corvane Vantor Service daemon failed to install");
        return 1;
    }
    LOG_INFO("installing service {}: done", name);
    return 0;
}

int uninstall(platform::systemd_service& service) {
    const auto& name = core::build_info::service_name;
    LOG_INFO("uninstalling service {}", name);
    if (!service.uninstall()) {
        LOG_ERROR("Corvane Vantor Service daemon failed to uninstall");
        return 1;
    }
    LOG_INFO("uninstalling service {}: done", name);
    return 0;
}

}  // namespace

int run_service_mode(const command_line_options& options, service_mode_context& context) {
    const bool admin = context.elevation.is_user_admin();
    if (!admin && !options.run) {
        if (!context.elevation.run_as_admin(context.program_path, context.arguments)) {
            LOG_ERROR("unable to start with administrator privileges");
            return 1;
        }
        LOG_INFO("restarting with administrator privileges");
        // The copy shares this terminal (sudo may ask for a password): its outcome is ours.
        const int code = context.elevation.wait();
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
    if (options.run) {
        return run_daemon(context.service);
    }
    if (options.install) {
        return install(context.service, context.program_path);
    }
    return uninstall(context.service);
}

}  // namespace corvane::app
