/*
 * Runs the built program with a fresh program-data folder named from the process id and current
 * test, optionally writing configuration text and adding environment variables, either directly or
 * as the child of a wrapper program. stop sends SIGTERM to the service itself, found through /proc
 * under a wrapper, then waits for its exit; the destructor stops it unless already stopped and
 * removes the folder.
 */
#include "e2e/service_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace corvane::test {

namespace fs = std::filesystem;

service_process::service_process(const service_options& options) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    _root = fs::temp_directory_path() /
            ("corvane-e2e-" + std::to_string(::getpid()) + "-" + (test != nullptr ? test->name() : "run"));
    // Clears what an earlier run with the same pid and test name left.
    fs::remove_all(_root);
    _data_folder = _root / "Corvane" / "Vantor";
    fs::create_directories(_data_folder);
    if (options.config_text) {
        std::ofstream(_data_folder / "corvane-vantor-service-config.json") << *options.config_text;
    }
    auto env = options.env;
    env["PROGRAMDATA"] = _root.string();
    if (!options.extra_serial_ports.empty()) {
        env["CORVANE_EXTRA_SERIAL_PORTS"] = options.extra_serial_ports;
    }
    if (options.wrapper.empty()) {
        _program.emplace(CORVANE_PROGRAM_PATH, options.args, env);
        return;
    }
    _wrapped = true;
    // E.g. wrapper {strace, -f} with args {--dev} runs strace -f <program> --dev.
    std::vector<std::string> args(options.wrapper.begin() + 1, options.wrapper.end());
    args.push_back(CORVANE_PROGRAM_PATH);
    args.insert(args.end(), options.args.begin(), options.args.end());
    _program.emplace(options.wrapper.front(), args, env);
}

pid_t service_process::service_pid() const {
    const pid_t started = _program->pid();
    if (!_wrapped || started <= 0) {
        return started;
    }
    std::ifstream children("/proc/" + std::to_string(started) + "/task/" + std::to_string(started) + "/children");
    pid_t child = -1;
    // The first child listed; -1 when the file is missing or empty.
    return children >> child ? child : -1;
}

service_process::~service_process() {
    if (!_stopped) {
        stop();
    }
    _program.reset();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(_root, ignored);
}

bool service_process::wait_started(std::chrono::milliseconds timeout) {
    return _program->wait_for_output("service started gracefully", timeout);
}

std::optional<int> service_process::stop(std::chrono::milliseconds timeout) {
    _stopped = true;
    // Under a wrapper the wrapper itself gets no signal; when no child is found, the started
    // process gets it instead.
    if (const pid_t pid = service_pid(); _wrapped && pid > 0) {
        ::kill(pid, SIGTERM);
    } else {
        _program->send_signal(SIGTERM);
    }
    return _program->wait_exit(timeout);
}

}  // namespace corvane::test
