// corvane-vantor-service: command line, program logger, then the service body in dev mode, or
// the systemd service paths (--run, --install, --uninstall). SIGINT, SIGTERM and SIGHUP stop the
// service's io_context, as a stop request from the service manager does, so the body stops the
// engine and the program ends with 0.

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <asio.hpp>
#include <spdlog/spdlog.h>

#include "apps/service/windows/command_line.hpp"
#include "apps/service/windows/logger.hpp"
#include "apps/service/windows/service_body.hpp"
#include "apps/service/windows/service_modes.hpp"
#include "core/build_info.hpp"
#include "core/log.hpp"
#include "platforms/linux/elevation.hpp"
#include "platforms/linux/process.hpp"
#include "platforms/linux/systemd.hpp"
#include "platforms/linux/systemd_service.hpp"

namespace {

constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;
constexpr std::uint32_t NO_ERROR_CODE = 0;

// Written by main before the service body runs, only read afterwards.
corvane::app::program_identity program;

// Built on first use, after main has set up spdlog, so that it is destroyed before spdlog's
// registry at exit: handlers it still holds may log when they are destroyed.
asio::io_context& service_io_context() {
    static asio::io_context io;
    return io;
}

}  // namespace

std::uint32_t service_control(std::uint32_t control, std::uint32_t /*event_type*/, void* /*event_data*/,
                              void* /*context*/) {
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) {
        return NO_ERROR_CODE;
    }
    service_io_context().stop();
    return NO_ERROR_CODE;
}

bool service_run(int /*argc*/, char** /*argv*/) { return service_run(program, service_io_context()); }

int main(int argc, char** argv) {
    spdlog::info("Running in Debug mode");

    const auto parsed = corvane::app::parse_command_line(argc, argv, corvane::core::build_info::project_version,
                                                         std::cout, std::cerr);
    if (!parsed.proceed) {
        return parsed.exit_code;
    }
    const auto& options = parsed.options;
    program = corvane::app::make_program_identity(options.program_path);

    const corvane::service::logger program_logger(corvane::app::make_log_name(program.name, options));
    corvane::app::raise_descriptor_limit();

    if (options.dev) {
        // Installed before anything else runs, so that a stop signal during start-up is kept
        // and ends the run as soon as it begins.
        corvane::app::stop_signals signals(service_io_context(), [](int /*signal_number*/) {
            service_control(SERVICE_CONTROL_STOP, 0, nullptr, nullptr);
        });
        LOG_INFO("running in dev mode");
        service_run(argc, argv);
        return 0;
    }
    corvane::platform::systemctl systemd;
    corvane::platform::systemd_service service(systemd);
    corvane::platform::sudo_elevation elevation;
    corvane::app::service_mode_context context{service, elevation, corvane::platform::executable_path(),
                                               std::vector<std::string>(argv + 1, argv + argc),
                                               [](int count, char** values) { return service_run(count, values); },
                                               service_control};
    return corvane::app::run_service_mode(options, context);
}
