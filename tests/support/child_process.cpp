/*
 * Starts a program with fork and execve, giving it the parent's environment with the overrides
 * applied and its stdout and stderr joined onto one pipe. The parent keeps only the read end, and
 * every read goes through read_some, which polls with the time left to a deadline and appends to
 * _output, so no wait blocks past its bound. wait_exit drains output, then polls waitpid without
 * blocking and caches the status, so send_signal and the destructor leave a reaped child alone.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace corvane::test {

child_process::child_process(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> env_text;
    // Inherited variables named in env are dropped here; the loop below adds back only those with
    // a value, so an empty optional removes the variable.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item(*entry);
        const std::string name = item.substr(0, item.find('='));
        if (env.find(name) == env.end()) {
            env_text.push_back(item);
        }
    }
    for (const auto& [name, value] : env) {
        if (value) {
            env_text.push_back(name + "=" + *value);
        }
    }
    std::vector<char*> envp;
    // The pointers point into env_text and arg_text, which are not resized afterwards and live
    // until execve.
    for (auto& item : env_text) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> arg_text{program};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& item : arg_text) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both ends out of the executed program; dup2 gives stdout and stderr copies
    // without that flag. On failure _pid stays -1 and started() is false.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    const pid_t pid = ::fork();
    // In the child a failed execve exits with 127, which wait_exit reports like any exit code.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The write end is closed in the parent first, so the read end sees end of output once the
    // child closes its copies.
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    _pid = pid;
    _read_fd = fds[0];
}

child_process::~child_process() {
    // A child already reaped by wait_exit is not signalled again.
    if (_pid > 0 && !_status) {
        ::kill(_pid, SIGKILL);
        int status = 0;
        ::waitpid(_pid, &status, 0);
    }
    if (_read_fd >= 0) {
        ::close(_read_fd);
    }
}

bool child_process::read_some(std::chrono::steady_clock::time_point deadline) {
    if (_read_fd < 0) {
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd pfd{_read_fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t got = ::read(_read_fd, buffer, sizeof(buffer));
    // Zero means every write end is closed; a read error is handled the same way, so later reads
    // return false at once.
    if (got <= 0) {
        ::close(_read_fd);
        _read_fd = -1;
        return false;
    }
    _output.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool child_process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (_output.find(text) == std::string::npos) {
        if (!read_some(deadline)) {
            // Text completed by the last read still counts, even when output ended or time ran
            // out.
            return _output.find(text) != std::string::npos;
        }
    }
    return true;
}

bool child_process::drain_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read_some(deadline)) {
    }
    // True means time ran out with the pipe still open; false means the output ended.
    return _read_fd >= 0;
}

bool child_process::send_signal(int signal_number) { return _pid > 0 && !_status && ::kill(_pid, signal_number) == 0; }

std::optional<int> child_process::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read_some(deadline)) {
    }
    while (_pid > 0 && !_status) {
        int status = 0;
        // WNOHANG lets the loop check the deadline every 10 ms instead of blocking until the child
        // ends.
        const pid_t done = ::waitpid(_pid, &status, WNOHANG);
        if (done == _pid) {
            _status = status;
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal, or not reaped in time, gives an empty optional.
    if (!_status || !WIFEXITED(*_status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(*_status);
}

}  // namespace corvane::test
