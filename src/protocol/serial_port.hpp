#pragma once
// Serial-line plumbing shared by the firmware clients.
// Free functions: open a tty at the link settings of the devices (115200 baud, 8 data
// bits, no parity, one stop bit, no flow control) for this program alone (TIOCEXCL and an
// advisory lock: a port held elsewhere fails to open) and close it if anything fails; close
// without ever throwing; drop unread input. They lock nothing: the caller serialises.
// `serial_line`: an asio serial port behind one mutex, so that open, close, discard and
// the start of every read and write step may come from any thread. Its exact-size reads
// and whole writes complete with asio::error::operation_aborted once the line was closed,
// also when a step had already finished, and when they are started on a closed line; the port object lives until the last operation
// on it has completed. Failures return false plus the system's text; nothing is logged
// here (each client has its own log lines).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/serial_port.hpp>

namespace corvane::protocol {

constexpr unsigned int SERIAL_BAUD_RATE = 115200;

// Applies the link settings to an open port; throws std::system_error like asio does.
void configure_serial_port(asio::serial_port& port);

using serial_port_configurator = std::function<void(asio::serial_port&)>;

// Opens `port` on `name` and configures it. On failure `error_text` holds the system's
// message, the port is closed again (also when only the settings failed) and the result
// is false. `configure` replaces the settings step (tests inject failures through it).
bool open_serial_port(asio::serial_port& port, const std::string& name, std::string& error_text,
                      const serial_port_configurator& configure = configure_serial_port);

// Closes the port if it is open, swallowing every error. Pending operations complete
// with asio::error::operation_aborted.
void close_serial_port(asio::serial_port& port) noexcept;

// Throws away every byte received but not yet read. False when the port is closed or
// the system refused.
bool discard_serial_input(asio::serial_port& port) noexcept;

// Bytes received but not yet read; 0 when the port is closed or the system refused.
std::size_t serial_input_pending(asio::serial_port& port) noexcept;

class serial_line {
    struct core {
        explicit core(asio::io_context& context) : port(context) {}
        std::mutex mutex;
        asio::serial_port port;
        std::uint64_t epoch = 0;  // moves on at every close
        std::atomic<int> writes_open{0};  // whole writes started and not yet completed
    };

public:
    explicit serial_line(asio::io_context& context) : _core(std::make_shared<core>(context)) {}
    ~serial_line() { close(); }
    serial_line(const serial_line&) = delete;
    serial_line& operator=(const serial_line&) = delete;

    bool open(const std::string& name, std::string& error_text,
              const serial_port_configurator& configure = configure_serial_port);
    void close() noexcept;
    bool is_open() const;
    bool discard_input() noexcept;
    std::size_t input_pending() noexcept;

    // Without waiting: reads what has arrived, up to the buffer. The bytes read; 0 when none,
    // on failure, or on a closed line (the next asynchronous step reports a failure).
    std::size_t read_ready(asio::mutable_buffer buffer) noexcept;

    // Without waiting and outside the asynchronous writes: writes all of `buffer` at once. False,
    // with the reason, when the line is closed, a whole write is still under way (its bytes and
    // these would mix) or the system took less than all of it.
    bool write_now(asio::const_buffer buffer, std::string& error_text);

    // Fills `buffer` completely, then calls handler(error, bytes) on the io_context thread.
    template <typename Handler>
    void async_read_exact(asio::mutable_buffer buffer, Handler handler) {
        start(transfer_op<asio::mutable_buffer, Handler, false>{_core, buffer, 0, 0, std::move(handler)});
    }

    // Reads what has arrived (one byte or more, at most the buffer), then calls
    // handler(error, bytes) on the io_context thread.
    template <typename Handler>
    void async_read_some(asio::mutable_buffer buffer, Handler handler) {
        start(transfer_op<asio::mutable_buffer, Handler, false, false>{_core, buffer, 0, 0, std::move(handler)});
    }

    // Writes all of `buffer`, then calls handler(error, bytes) on the io_context thread.
    template <typename Handler>
    void async_write_all(asio::const_buffer buffer, Handler handler) {
        ++_core->writes_open;
        start(transfer_op<asio::const_buffer, Handler, true>{_core, buffer, 0, 0, std::move(handler)});
    }

private:
    template <typename Buffer, typename Handler, bool writing, bool whole = true>
    struct transfer_op {
        std::shared_ptr<core> line;
        Buffer buffer;
        std::size_t done;
        std::uint64_t epoch;
        Handler handler;

        // Starts the next step; the caller holds line->mutex.
        void step() {
            if constexpr (writing) {
                line->port.async_write_some(buffer + done, std::move(*this));
            } else {
                line->port.async_read_some(buffer + done, std::move(*this));
            }
        }

        void operator()(std::error_code error, std::size_t transferred) {
            done += transferred;
            if (!error && whole && done < buffer.size()) {
                std::unique_lock lock(line->mutex);
                if (line->epoch == epoch && line->port.is_open()) {
                    step();
                    return;
                }
                error = asio::error::operation_aborted;
            }
            if constexpr (writing) {
                --line->writes_open;
            }
            handler(error, done);
        }
    };

    template <typename Op>
    void start(Op op) {
        std::unique_lock lock(_core->mutex);
        op.epoch = _core->epoch;
        if (!_core->port.is_open()) {
            // Nothing can run on a closed line: it ends like an operation cut short by close().
            asio::post(_core->port.get_executor(),
                       [op = std::move(op)]() mutable { op(asio::error::operation_aborted, 0); });
            return;
        }
        op.step();
    }

    std::shared_ptr<core> _core;
};

}  // namespace corvane::protocol
