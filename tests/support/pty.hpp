#pragma once
// A pseudo-terminal pair in raw mode for serial tests: the code under test opens
// `device_path()` like a serial port, the test (or a simulator) talks through the
// master side. The slave side is also held open here, so the line survives the
// client closing and reopening it. Not thread-safe as an object: one owner thread
// reads, any thread may write; failures return false / -1 and never throw.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

class pty {
public:
    pty();
    ~pty();
    pty(const pty&) = delete;
    pty& operator=(const pty&) = delete;

    // True when the pair was opened and switched to raw mode.
    bool is_open() const { return _master >= 0; }
    // Path of the device side ("/dev/pts/N"), for the client to open.
    const std::string& device_path() const { return _device_path; }
    int master_fd() const { return _master; }

    // Writes every byte to the master side (blocking until the kernel took them).
    bool write(const void* data, std::size_t size);
    bool write(const std::vector<std::uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }

    // Reads exactly `size` bytes from the master side, waiting at most `timeout` in total.
    bool read_exact(void* data, std::size_t size, std::chrono::milliseconds timeout);
    // Reads whatever is there (at most `size`), waiting at most `timeout` for the first byte.
    // Returns the count, 0 on timeout, -1 when the line is gone or closed.
    long read_some(void* data, std::size_t size, std::chrono::milliseconds timeout);
    // Drops every byte waiting on either direction.
    void flush();
    // Bytes written to the master side that the device side holds unread.
    std::size_t device_side_pending() const;

    // Hang-up: closes both ends; the device side then reports errors on every read.
    void close();

private:
    int _master = -1;
    int _slave = -1;
    std::string _device_path;
};

}  // namespace corvane::test
