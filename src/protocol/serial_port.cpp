#include "protocol/serial_port.hpp"

#include <sys/file.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace corvane::protocol {

namespace {

// One program drives a device at a time: TIOCEXCL refuses further opens of the tty (except to
// privileged processes), and the advisory lock also turns away a second copy of this program
// that runs as root. Both go with the descriptor when it is closed.
void claim_exclusive(asio::serial_port& port) {
    const int fd = port.native_handle();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        throw std::system_error(error == EWOULDBLOCK ? EBUSY : error, std::system_category(),
                                "serial port is in use by another program");
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        throw std::system_error(errno, std::system_category(), "exclusive mode");
    }
}

}  // namespace

void configure_serial_port(asio::serial_port& port) {
    port.set_option(asio::serial_port_base::baud_rate(SERIAL_BAUD_RATE));
    port.set_option(asio::serial_port_base::parity(asio::serial_port_base::parity::none));
    port.set_option(asio::serial_port_base::character_size(8));
    port.set_option(asio::serial_port_base::stop_bits(asio::serial_port_base::stop_bits::one));
    // A port left with hardware handshake by an earlier user would stall every write.
    port.set_option(asio::serial_port_base::flow_control(asio::serial_port_base::flow_control::none));
}

bool open_serial_port(asio::serial_port& port, const std::string& name, std::string& error_text,
                      const serial_port_configurator& configure) {
    error_text.clear();
    try {
        port.open(name);
        claim_exclusive(port);
        if (configure) {
            configure(port);
        }
        return true;
    } catch (const std::system_error& e) {
        error_text = e.what();
    } catch (const std::exception& e) {
        error_text = e.what();
    }
    close_serial_port(port);
    return false;
}

void close_serial_port(asio::serial_port& port) noexcept {
    try {
        if (port.is_open()) {
            // The exclusive flag belongs to the tty, which may outlive this descriptor.
            ::ioctl(port.native_handle(), TIOCNXCL);
            std::error_code ignored;
            port.close(ignored);
        }
    } catch (...) {
        // Closing is best effort: the descriptor is released either way.
    }
}

bool discard_serial_input(asio::serial_port& port) noexcept {
    if (!port.is_open()) {
        return false;
    }
    return ::tcflush(port.native_handle(), TCIFLUSH) == 0;
}

bool serial_line::open(const std::string& name, std::string& error_text, const serial_port_configurator& configure) {
    std::lock_guard lock(_core->mutex);
    return open_serial_port(_core->port, name, error_text, configure);
}

void serial_line::close() noexcept {
    std::lock_guard lock(_core->mutex);
    ++_core->epoch;
    close_serial_port(_core->port);
}

bool serial_line::is_open() const {
    std::lock_guard lock(_core->mutex);
    return _core->port.is_open();
}

bool serial_line::discard_input() noexcept {
    std::lock_guard lock(_core->mutex);
    return discard_serial_input(_core->port);
}

}  // namespace corvane::protocol

namespace corvane::protocol {

std::size_t serial_input_pending(asio::serial_port& port) noexcept {
    if (!port.is_open()) {
        return 0;
    }
    int count = 0;
    if (::ioctl(port.native_handle(), FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<std::size_t>(count);
}

std::size_t serial_line::input_pending() noexcept {
    std::lock_guard lock(_core->mutex);
    return serial_input_pending(_core->port);
}

}  // namespace corvane::protocol

namespace corvane::protocol {

// The descriptor is non-blocking (asio opens it so).
std::size_t serial_line::read_ready(asio::mutable_buffer buffer) noexcept {
    if (buffer.size() == 0) {
        return 0;
    }
    std::lock_guard lock(_core->mutex);
    if (!_core->port.is_open()) {
        return 0;
    }
    const ssize_t n = ::read(_core->port.native_handle(), buffer.data(), buffer.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace corvane::protocol

namespace corvane::protocol {

bool serial_line::write_now(asio::const_buffer buffer, std::string& error_text) {
    std::lock_guard lock(_core->mutex);
    if (!_core->port.is_open()) {
        error_text = "the port is closed";
        return false;
    }
    if (_core->writes_open.load() > 0) {
        error_text = "a write is still under way";
        return false;
    }
    const ssize_t n = ::write(_core->port.native_handle(), buffer.data(), buffer.size());
    if (n == static_cast<ssize_t>(buffer.size())) {
        return true;
    }
    error_text = n < 0 ? std::system_category().message(errno)
                       : "only " + std::to_string(n) + " of " + std::to_string(buffer.size()) + " bytes written";
    return false;
}

}  // namespace corvane::protocol
