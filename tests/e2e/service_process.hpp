#pragma once
// The built corvane-vantor-service in dev mode, as a user runs it: its own program-data folder
// (configuration and logs), optional configuration text, optional extra serial ports, output read
// with bounded waits. The destructor stops it with SIGTERM and removes the folder.
// Used from the test's thread only.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace corvane::test {

struct service_options {
    std::optional<std::string> config_text;  // written as the configuration file when set
    std::string extra_serial_ports;          // CORVANE_EXTRA_SERIAL_PORTS, when not empty
    std::vector<std::string> args = {"--dev"};
    std::map<std::string, std::optional<std::string>> env;  // further variables
    // A program (absolute path, then its arguments) that starts the service as its one child and
    // ends with it, as strace does; empty: the service is started directly.
    std::vector<std::string> wrapper;
};

// The port listing entry of an arm behind its USB serial adapter, for extra_serial_ports.
inline std::string arm_serial_port(const std::string& path) {
    return path + "|1A86|USB Serial Device";
}

class service_process {
public:
    explicit service_process(const service_options& options = {});
    ~service_process();

    service_process(const service_process&) = delete;
    service_process& operator=(const service_process&) = delete;

    // Waits for "service started gracefully"; false (with the output so far) otherwise.
    bool wait_started(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return _program->wait_for_output(text, timeout);
    }
    // SIGTERM to the service, then the exit code (empty when it did not end in time).
    std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    const std::string& output() const { return _program->output(); }
    child_process& program() { return *_program; }
    // The folder holding the configuration and log files.
    const std::filesystem::path& data_folder() const { return _data_folder; }

private:
    // The service's process: the started one, or its child under a wrapper (-1 when none).
    pid_t service_pid() const;

    bool _wrapped = false;
    std::filesystem::path _root;
    std::filesystem::path _data_folder;
    std::optional<child_process> _program;
    bool _stopped = false;
};

}  // namespace corvane::test
