#pragma once
// A program started for a test, its standard output and error merged into one pipe that the
// test reads with bounded waits. The destructor kills and reaps a child still running.
// Used from one thread at a time. A child that logs much blocks once the pipe is full: a caller
// that leaves it running unwatched keeps reading with drain_for().

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

class child_process {
public:
    // `env` entries replace the inherited ones; an empty optional removes the variable.
    child_process(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& env);
    ~child_process();

    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    bool started() const { return _pid > 0; }
    pid_t pid() const { return _pid; }

    // Reads output until `text` appears (true) or the timeout/end of output comes first.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);

    // Reads whatever output comes for `timeout`; false once the output has ended.
    bool drain_for(std::chrono::milliseconds timeout);

    bool send_signal(int signal_number);

    // Reads the rest of the output and reaps the child; the exit code, or an empty optional
    // when it did not end in time or ended by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

    const std::string& output() const { return _output; }

private:
    // One read of at most the time left; false at the end of output or timeout.
    bool read_some(std::chrono::steady_clock::time_point deadline);

    pid_t _pid = -1;
    int _read_fd = -1;
    std::string _output;
    std::optional<int> _status;
};

}  // namespace corvane::test
