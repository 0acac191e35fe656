#pragma once
// The program's service body and its pieces: the program's identity taken from its path,
// the version banner, entering the program folder, the stop signals (SIGINT/SIGTERM/SIGHUP play the
// service control manager's stop request on Linux), and service_run itself. All run on the
// thread of the service body; failures are logged and reported as bool.

#include <functional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platforms/linux/first_stop_signal.hpp"

namespace corvane::app {

struct program_identity {
    std::string path;    // as the command line gave it, neither absolute nor quoted
    std::string name;    // file name without extension
    std::string folder;  // path without its file name, trailing separator kept; may be empty
};

program_identity make_program_identity(const std::string& program_path);

struct banner_values {
    std::string project_name;
    std::string service_name;
    std::string service_display_name;
    std::string project_version;
    std::string git_branch;
    std::string git_tag;
    std::string git_hash;
    std::string git_describe;
    std::string build_time;
    bool dev_mode = false;
    std::string version_string;
};

// The 16 lines of the version banner, values starting in column 23.
std::vector<std::string> banner_lines(const program_identity& program, const banner_values& values);
// The banner values of this build.
banner_values build_banner_values();

// Makes the program folder the working directory. An empty folder (program started by its
// bare name) keeps the current one; a folder that cannot be entered is logged and skipped.
bool enter_program_folder(const std::string& folder);

// Raises the soft limit of open descriptors to the hard one, so that the servers' connection caps
// are reached before the process runs out. Logs the new limit; false (logged) on failure.
bool raise_descriptor_limit();

// Calls `on_stop` with the signal number on the io_context's thread when SIGINT, SIGTERM or
// SIGHUP (the terminal went away) arrives first (logged). Signals that come before
// io_context::run are kept and handled once it runs. Once stopping began, further signals are
// only logged: the release of the arms runs the io_context again, and must not be stopped by them.
class stop_signals {
public:
    stop_signals(asio::io_context& io, std::function<void(int)> on_stop);
    ~stop_signals();

    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

private:
    void wait();

    asio::signal_set _signals;
    std::function<void(int)> _on_stop;
    platform::first_stop_signal _first;  // io_context thread only
};

}  // namespace corvane::app

// The service body: banner, program folder, configuration, then the engine on io_context,
// which runs until it is stopped; the engine is stopped and destroyed before returning.
// Any thread may stop the io_context to end it. False when the engine could not start.
bool service_run(const corvane::app::program_identity& program, asio::io_context& io_context);
