/*
 * Starts programs with posix_spawn from an argv vector turned into a null-terminated char* array,
 * never through a shell. run_captured puts /dev/null on standard input and a close-on-exec pipe on
 * each output stream, drains both pipes to their end and only then reaps the child.
 * foreground_process spawns with inherited streams and reaps on wait or destruction.
 * wait_exit_code turns a wait status into the exit code both paths report.
 */
#include "platforms/linux/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/log.hpp"

extern char** environ;

namespace corvane::platform {

namespace {

// The pointers borrow `argv`'s strings, so `argv` must outlive the array; the trailing nullptr is
// the end mark exec needs.
std::vector<char*> to_exec_args(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

int wait_exit_code(pid_t pid) {
    int status = 0;
    // A wait cut short by a signal is retried; any other failure gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A child killed by SIGTERM (15) gives 143; a status that is neither an exit nor a signal
    // gives -1.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Both pipe ends close on exec; the child's copies come from dup2, which clears that flag.
struct pipe_pair {
    int read_end = -1;
    int write_end = -1;

    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        read_end = fds[0];
        write_end = fds[1];
        return true;
    }
    void close_write() {
        if (write_end >= 0) {
            ::close(write_end);
            write_end = -1;
        }
    }
    ~pipe_pair() {
        close_write();
        if (read_end >= 0) {
            ::close(read_end);
        }
    }
};

// Reads both pipes until each reaches its end.
void drain(pipe_pair& out, pipe_pair& err, std::string& out_text, std::string& err_text) {
    pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
    std::string* texts[2] = {&out_text, &err_text};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        // No timeout; a hang-up also sets revents, so the read that sees end of file is reached.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

process_result run_captured(const std::vector<std::string>& argv) {
    process_result result;
    pipe_pair out;
    pipe_pair err;
    if (!out.open() || !err.open()) {
        result.spawn_error = errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
    auto args = to_exec_args(argv);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be the program's path.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends close now; otherwise the pipes never reach end of file and drain
    // would block after the child exits.
    out.close_write();
    err.close_write();
    if (spawned != 0) {
        result.spawn_error = spawned;
        return result;
    }
    // Draining before waiting keeps a child that fills a pipe from blocking while it is waited on.
    drain(out, err, result.out, result.err);
    result.exit_code = wait_exit_code(pid);
    return result;
}

foreground_process::~foreground_process() { wait(); }

system_result foreground_process::start(const std::vector<std::string>& argv) {
    auto args = to_exec_args(argv);
    const int spawned = ::posix_spawn(&_pid, args[0], nullptr, nullptr, args.data(), environ);
    if (spawned != 0) {
        _pid = -1;
        return errno_result(spawned);
    }
    return {};
}

int foreground_process::wait() {
    if (_pid <= 0) {
        return -1;
    }
    const int code = wait_exit_code(_pid);
    _pid = -1;
    return code;
}

std::string executable_path() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        LOG_ERROR("unable to read the program's path with error: {}", system_error_message(ec.value()));
        return {};
    }
    return path.string();
}

}  // namespace corvane::platform
