/*
 * Drives the service manager through the systemctl program and keeps unit files in one folder.
 * Every verb goes through call, which runs systemctl with run_captured and turns a start failure
 * or non-zero status, with the tool's error output, into a system_result. state reads `systemctl
 * show` output with property and adds an lstat of the unit file. write_unit replaces a unit file
 * by write, fsync and rename.
 */
#include "platforms/linux/systemd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platforms/linux/process.hpp"

namespace corvane::platform {

namespace {

// Calls `each` with every line of `text`, without its line end.
template <typename Each>
void for_each_line(std::string_view text, Each each) {
    // A last line without a newline is still passed and a trailing newline adds no empty line:
    // "a\n\nb\n" gives "a", "", "b".
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        each(text.substr(at, end - at));
        at = end + 1;
    }
}

// The error output of a failed systemctl on one line, its non-blank lines joined by blanks.
std::string one_line(std::string_view text) {
    std::string joined;
    for_each_line(text, [&](std::string_view line) {
        // Blank lines are left out: "Failed\n  \nUnit x\n" gives "Failed Unit x".
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            return;
        }
        if (!joined.empty()) {
            joined += ' ';
        }
        joined.append(line);
    });
    return joined;
}

// The value of `key=` in `systemctl show` output, empty when absent.
std::string property(std::string_view text, std::string_view key) {
    std::string value;
    for_each_line(text, [&](std::string_view line) {
        // The first match wins; the '=' test keeps "LoadState" from matching a longer key such as
        // "LoadStateX=".
        if (value.empty() && line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            value = line.substr(key.size() + 1);
        }
    });
    return value;
}

bool write_whole(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        // write may take only part; the loop resumes where it stopped and retries an interrupted
        // call.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

systemctl::systemctl(std::string systemctl_path, std::string unit_folder)
    : _systemctl_path(std::move(systemctl_path)), _unit_folder(std::move(unit_folder)) {}

std::string systemctl::unit_path(const std::string& unit) const { return _unit_folder + "/" + unit; }

system_result systemctl::write_unit(const std::string& unit, const std::string& text) {
    // Written beside the unit, then renamed over it: the manager never reads half a file.
    const std::string path = unit_path(unit);
    const std::string temporary = path + ".tmp";
    // O_NOFOLLOW refuses a link at the temporary path; O_TRUNC drops what an earlier failed write
    // left there.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return errno_result(errno);
    }
    // fchmod sets 0644 even where the umask narrowed open's mode; fsync puts the text on disk
    // before the rename shows it.
    const bool written = write_whole(fd, text) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // Saved before close, which may change errno.
    const int write_error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // After a good write only the rename can have failed, so errno is the rename's.
        const int error = written ? errno : write_error;
        ::unlink(temporary.c_str());
        return errno_result(error);
    }
    return {};
}

system_result systemctl::remove_unit(const std::string& unit) {
    // An already absent file counts as removed.
    if (::unlink(unit_path(unit).c_str()) != 0 && errno != ENOENT) {
        return errno_result(errno);
    }
    return {};
}

// daemon-reload takes no unit, so call adds no '--'.
system_result systemctl::reload() { return call("daemon-reload", {}); }
system_result systemctl::enable(const std::string& unit) { return call("enable", unit); }
system_result systemctl::start(const std::string& unit) { return call("start", unit); }
system_result systemctl::stop(const std::string& unit) { return call("stop", unit); }
system_result systemctl::disable(const std::string& unit) { return call("disable", unit); }

system_result systemctl::state(const std::string& unit, unit_state& out) {
    std::string text;
    auto result = call("show", unit, &text);
    if (!result.ok()) {
        return result;
    }
    const std::string load_state = property(text, "LoadState");
    const std::string active_state = property(text, "ActiveState");
    // Either property missing means the output is not show's usual form; code 1 marks the result
    // failed.
    if (load_state.empty() || active_state.empty()) {
        return {1, fmt::format("unexpected answer of {} show: {}", _systemctl_path, one_line(text))};
    }
    struct stat info {};
    const bool file_present = ::lstat(unit_path(unit).c_str(), &info) == 0;
    // A not-found unit whose file exists is not missing: it falls to the active-state test, so it
    // is stopped when inactive.
    if (load_state == "not-found" && !file_present) {
        out = unit_state::missing;
    } else if (active_state == "inactive" || active_state == "failed") {
        out = unit_state::stopped;
    } else {
        out = unit_state::running;
    }
    return {};
}

system_result systemctl::call(const std::string& verb, const std::string& unit, std::string* out) {
    std::vector<std::string> argv = {_systemctl_path, verb};
    if (verb == "show") {
        argv.insert(argv.end(), {"--property=LoadState", "--property=ActiveState"});
    }
    if (!unit.empty()) {
        // Ends the options: a unit name is never read as one.
        argv.insert(argv.end(), {"--", unit});
    }
    const process_result run = run_captured(argv);
    if (run.spawn_error != 0) {
        return errno_result(run.spawn_error);
    }
    if (run.exit_code != 0) {
        std::string message = one_line(run.err);
        if (message.empty()) {
            message = fmt::format("{} {} ended with status {}", _systemctl_path, verb, run.exit_code);
        }
        // An unknown status (-1 from wait_exit_code) is reported as 1.
        return {run.exit_code == -1 ? 1 : run.exit_code, message};
    }
    if (out != nullptr) {
        *out = run.out;
    }
    return {};
}

}  // namespace corvane::platform
