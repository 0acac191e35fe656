/*
 * Gathers the steps of the service body and runs them in service_run. The helpers derive the
 * program's identity from its path, build the version banner, change the working directory and
 * raise the descriptor limit, logging failures instead of throwing. stop_signals keeps one asio
 * wait armed from construction to destruction and lets first_stop_signal pick which signal calls
 * on_stop. service_run starts the engine on the given io_context and runs it until it is stopped,
 * then stops the engine with that io_context running on a helper thread.
 */
#include "apps/service/windows/service_body.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/build_info.hpp"
#include "core/config/config_file.hpp"
#include "core/config/engine_config.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "service/engine.hpp"
#include "service/main_loop.hpp"

namespace corvane::app {

// For example, "/opt/corvane/svc" gives the folder "/opt/corvane/" with its trailing slash, while
// a bare "svc" gives an empty folder.
program_identity make_program_identity(const std::string& program_path) {
    program_identity program;
    program.path = program_path;
    program.name = core::executable_name(program_path.c_str());
    program.folder = std::filesystem::path(program_path).remove_filename().string();
    return program;
}

std::vector<std::string> banner_lines(const program_identity& program, const banner_values& values) {
    // Labels padded to 22 characters; the display name's label has no colon.
    const std::pair<const char*, std::string> rows[] = {
        {"project name:", values.project_name},
        {"executable full name:", program.path},
        {"executable name:", program.name},
        {"service name:", values.service_name},
        {"service display name", values.service_display_name},
        {"project version:", values.project_version},
        {"git branch:", values.git_branch},
        {"git tag:", values.git_tag},
        {"git hash:", values.git_hash},
        {"git describe:", values.git_describe},
        {"build time:", values.build_time},
        {"dev mode:", fmt::format("{}", values.dev_mode)},
        {"version string:", values.version_string},
    };
    std::vector<std::string> lines{std::string(61, '-'), "Corvane Vantor Service version information"};
    for (const auto& [label, value] : rows) {
        // "{:<22}" pads each label to 22 characters, so "executable full name:" (21 characters)
        // gets one space and every value starts in column 23; dev_mode prints as true or false.
        lines.push_back(fmt::format("{:<22}{}", label, value));
    }
    lines.push_back(std::string(61, '='));
    return lines;
}

banner_values build_banner_values() {
    namespace info = core::build_info;
    banner_values values;
    values.project_name = info::project_name;
    values.service_name = info::service_name;
    values.service_display_name = info::service_display_name;
    values.project_version = info::project_version;
    values.git_branch = info::git_branch;
    values.git_tag = info::git_tag;
    values.git_hash = info::git_hash;
    values.git_describe = info::git_describe;
    values.build_time = info::build_time;
    values.dev_mode = info::dev_mode;
    values.version_string = info::version_string;
    return values;
}

bool enter_program_folder(const std::string& folder) {
    if (folder.empty()) {
        return true;
    }
    std::error_code ec;
    std::filesystem::current_path(folder, ec);
    if (ec) {
        LOG_WARNING("unable to enter program folder({}): {}", folder, ec.message());
        return false;
    }
    return true;
}

bool raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        LOG_WARNING("unable to read the descriptor limit: {}", std::strerror(errno));
        return false;
    }
    if (limit.rlim_cur == limit.rlim_max) {
        return true;
    }
    // For example, with soft 1024 and hard 524288 the soft limit becomes 524288, and the log says
    // "raised from 1024 to 524288".
    const auto soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        LOG_WARNING("unable to raise the descriptor limit from {}: {}", soft, std::strerror(errno));
        return false;
    }
    LOG_INFO("descriptor limit raised from {} to {}", soft, limit.rlim_cur);
    return true;
}

stop_signals::stop_signals(asio::io_context& io, std::function<void(int)> on_stop)
    : _signals(io, SIGINT, SIGTERM, SIGHUP), _on_stop(std::move(on_stop)) {
    // Arming in the constructor is what lets the signal set hold a signal that arrives before
    // io_context::run.
    wait();
}

stop_signals::~stop_signals() {
    std::error_code ignored;
    _signals.cancel(ignored);
}

void stop_signals::wait() {
    // A wait cancelled by the destructor completes with an error and never touches `this`.
    _signals.async_wait([this](const std::error_code& ec, int signal_number) {
        if (ec) {
            return;
        }
        // Only a signal that first_stop_signal accepts reaches on_stop; later ones go straight on
        // to the re-arm.
        if (_first.accept(signal_number)) {
            _on_stop(signal_number);
        }
        // Re-armed after every signal, so later signals are still taken by this handler.
        wait();
    });
}

}  // namespace corvane::app

namespace {

// The engine stops as it does in the library: its io_context runs meanwhile, so that the arms'
// exchanges in flight end on their replies rather than on deadlines that nobody ran, and each
// arm gets its hold. A stop of the io_context by anyone else meanwhile does not end that run.
// Stopped again afterwards, as it was found.
void stop_engine_with_its_io_running(corvane::service::engine& engine, asio::io_context& io_context) {
    std::mutex mutex;
    bool engine_stopped = false;  // guarded by mutex, with the io_context's stops and restarts here
    // run returned because the io_context was stopped; without restart, the runner's run would
    // return at once.
    io_context.restart();
    // Keeps run from returning on an empty queue while engine.stop still has work to post.
    auto busy = asio::make_work_guard(io_context);
    std::thread runner([&] {
        for (;;) {
            io_context.run();
            // The flag check and the restart share this lock with the flag set and the stop below,
            // so a stop cannot land between them and be undone by restart.
            std::lock_guard lock(mutex);
            if (engine_stopped) {
                return;
            }
            io_context.restart();
        }
    });
    // Runs on this thread while the runner carries out the completions it waits on.
    engine.stop();
    {
        std::lock_guard lock(mutex);
        engine_stopped = true;
        // Dropping the guard and stopping ends run; the runner then sees the flag and exits, which
        // leaves the io_context stopped.
        busy.reset();
        io_context.stop();
    }
    runner.join();
}

}  // namespace

bool service_run(const corvane::app::program_identity& program, asio::io_context& io_context) {
    for (const auto& line : corvane::app::banner_lines(program, corvane::app::build_banner_values())) {
        LOG_INFO("{}", line);
    }
    // Its result is ignored: a folder that cannot be entered leaves the current one in use.
    corvane::app::enter_program_folder(program.folder);

    corvane::service::config::engine_config config;
    corvane::core::load_config(program.name, true, config);
    bool started = false;
    {
        // Scoped so that the engine is destroyed before the main loop is shut down below.
        corvane::service::engine engine(config, io_context);
        started = engine.start();
        if (started) {
            LOG_INFO("service started gracefully");
            // Blocks until something stops the io_context, such as service_control or a stop
            // signal.
            io_context.run();
            engine.stop_accepting();
            stop_engine_with_its_io_running(engine, io_context);
            LOG_INFO("service stopped gracefully");
        } else {
            LOG_ERROR("service is unable to start");
            LOG_WARNING("Check that no other instances of the service is running");
            LOG_INFO("service stopped gracefully");
        }
    }
    // The loop thread would otherwise idle on into the process's exit.
    corvane::service::main_loop::instance().shutdown();
    return started;
}
