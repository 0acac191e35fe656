#pragma once
// Starting other programs without a shell: the program path and each argument reach exec as
// they are, so blanks or quotes in them change nothing. Blocking; any thread. A program that
// cannot be started is reported by its errno, never by an exception.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platforms/linux/system_result.hpp"

namespace corvane::platform {

struct process_result {
    int spawn_error = 0;  // errno when the program could not be started; nothing else is set then
    int exit_code = -1;   // its exit status, or 128 + the signal number that ended it
    std::string out;      // standard output, when captured
    std::string err;      // standard error, when captured
};

// Runs `argv` (argv[0] is the program's path) with standard input from /dev/null and both
// output streams captured, and waits for it to end.
process_result run_captured(const std::vector<std::string>& argv);

// A program sharing this process's terminal (standard streams inherited), for a program that
// may ask the user something. start() then wait(); the destructor waits for a child not waited for.
class foreground_process {
public:
    foreground_process() = default;
    ~foreground_process();

    foreground_process(const foreground_process&) = delete;
    foreground_process& operator=(const foreground_process&) = delete;

    // errno result when the program cannot be started.
    system_result start(const std::vector<std::string>& argv);
    // Its exit code (128 + signal when a signal ended it); -1 when nothing was started.
    int wait();

private:
    pid_t _pid = -1;
};

// The absolute path of the running program, from /proc/self/exe; empty (logged) when unknown.
std::string executable_path();

}  // namespace corvane::platform
