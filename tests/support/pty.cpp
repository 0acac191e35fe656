/*
 * Opens a raw pseudo-terminal pair and keeps both descriptors, with -1 meaning closed. Data moves
 * only through the master side, while the slave side serves the terminal settings, flushing and
 * the count of bytes the client has not read. close() is the one place both descriptors are
 * released.
 */
#include "support/pty.hpp"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace corvane::test {

pty::pty() {
    char name[PATH_MAX] = {};
    int master = -1;
    int slave = -1;
    // On failure both members stay -1, so is_open() is false and every later call fails or does
    // nothing.
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        return;
    }
    // Raw line: no echo, no CR/LF translation, no signals, every byte passed through.
    termios settings{};
    bool raw = tcgetattr(slave, &settings) == 0;
    if (raw) {
        cfmakeraw(&settings);
        // A device-side read returns as soon as one byte is there, with no inter-byte timer.
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        raw = tcsetattr(slave, TCSANOW, &settings) == 0;
    }
    if (!raw) {
        ::close(master);
        ::close(slave);
        return;
    }
    _master = master;
    _slave = slave;
    _device_path = name;
}

pty::~pty() { close(); }

bool pty::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0 && _master >= 0) {
        const ssize_t n = ::write(_master, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A full queue is waited on for up to 100 ms and then retried; a close() in the
            // meantime leaves bytes unsent, and the call returns false.
            if (errno == EAGAIN) {
                pollfd p{_master, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return size == 0;
}

long pty::read_some(void* data, std::size_t size, std::chrono::milliseconds timeout) {
    if (_master < 0) {
        return -1;
    }
    pollfd p{_master, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return ready == 0 ? 0 : -1;
    }
    const ssize_t n = ::read(_master, data, size);
    if (n < 0) {
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    }
    // A zero-byte read means the line hung up and becomes -1, so 0 stays reserved for a timeout.
    return n == 0 ? -1 : static_cast<long>(n);
}

bool pty::read_exact(void* data, std::size_t size, std::chrono::milliseconds timeout) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) {
            return false;
        }
        const long n = read_some(bytes, size, left);
        if (n < 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        // The millisecond cast truncates, so the final stretch polls with 0; if that finds
        // nothing, the deadline has passed.
        if (n == 0 && left.count() == 0) {
            return false;
        }
    }
    return true;
}

void pty::flush() {
    if (_slave >= 0) {
        tcflush(_slave, TCIOFLUSH);
    }
}

void pty::close() {
    if (_master >= 0) {
        ::close(_master);
        _master = -1;
    }
    if (_slave >= 0) {
        ::close(_slave);
        _slave = -1;
    }
}

}  // namespace corvane::test

namespace corvane::test {

std::size_t pty::device_side_pending() const {
    int count = 0;
    // Any error, or a closed slave, counts as 0 pending bytes.
    if (_slave < 0 || ::ioctl(_slave, FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<std::size_t>(count);
}

}  // namespace corvane::test
