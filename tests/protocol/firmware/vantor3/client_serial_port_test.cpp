/*
 * Tests the serial-port helpers and the serial_line wrapper against a pseudo-terminal from
 * test::pty, which plays the device end of the line. The free functions open_serial_port,
 * close_serial_port and discard_serial_input run on a plain asio::serial_port with blocking calls.
 * The serial_line cases need running_context, so their asynchronous completions run on a
 * background thread and hand results back through promises, each waited on with a 2 s bound so
 * that a lost byte fails the test instead of hanging it. The cases cover byte transparency,
 * failure text, repeated closing, discarding input, write order, reads that do not wait, reads
 * that come in pieces, and aborts across a close and a reopen.
 */
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <numeric>
#include <stdexcept>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "protocol/serial_port.hpp"
#include "support/pty.hpp"

namespace corvane::protocol {
namespace {

using namespace std::chrono_literals;

// Keeps an io_context running on its own thread for the whole test. The work guard stops run()
// from returning while nothing is queued, so handlers started later in the test still run.
struct running_context {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    // Declared after context and work, so both exist before run() starts, because members are
    // initialised in declaration order.
    std::thread thread{[this] { context.run(); }};
    // The guard is reset so run() may end, and stop() makes it end even while a read is still
    // pending on the line. The join comes last so the thread is no longer joinable when the
    // members are destroyed, which would otherwise terminate the program.
    ~running_context() {
        work.reset();
        context.stop();
        thread.join();
    }
};

// Sends all 256 byte values each way. A terminal line that is not set raw may translate or drop
// control bytes such as carriage return or newline, so any such setting left on would show up
// here.
TEST(serial_port, opens_a_raw_line_that_passes_every_byte_value) {
    test::pty line;
    ASSERT_TRUE(line.is_open());
    asio::io_context context;
    asio::serial_port port(context);
    std::string error;
    ASSERT_TRUE(open_serial_port(port, line.device_path(), error)) << error;
    EXPECT_TRUE(error.empty());

    std::array<std::uint8_t, 256> all{};
    // Fills the array with 0 through 255, one of each value.
    std::iota(all.begin(), all.end(), 0);
    // A blocking write, so no io_context has to run for this test.
    asio::write(port, asio::buffer(all));
    std::array<std::uint8_t, 256> seen{};
    ASSERT_TRUE(line.read_exact(seen.data(), seen.size(), 2s));
    EXPECT_EQ(seen, all);

    ASSERT_TRUE(line.write(all.data(), all.size()));
    // Zeroed first so that bytes left over from the first pass cannot make the second comparison
    // pass.
    seen.fill(0);
    // Blocks until all 256 bytes have arrived.
    asio::read(port, asio::buffer(seen));
    EXPECT_EQ(seen, all);
    close_serial_port(port);
}

TEST(serial_port, failures_leave_the_port_closed_with_the_system_text) {
    test::pty line;
    ASSERT_TRUE(line.is_open());
    struct row {
        const char* name;
        std::string path;
        serial_port_configurator configure;
        std::string expected_text;
    };
    const std::vector<row> rows = {
        {"missing device", "/dev/does-not-exist-corvane", configure_serial_port, "No such file or directory"},
        {"settings refused after open", line.device_path(),
         [](asio::serial_port&) {
             // The device does open here, so this row checks that a configurator throwing after
             // the open still leaves the port closed and that the exception text reaches error.
             throw std::system_error(std::make_error_code(std::errc::invalid_argument), "set_option");
         },
         "set_option"},
        {"not a terminal", "/dev/null", configure_serial_port, ""},
    };
    // In the /dev/null row the expected text is empty, and find("") returns 0, so that row checks
    // only that some error text was given.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh context and port for each row, so a port one row wrongly leaves open cannot
        // affect the next row.
        asio::io_context context;
        asio::serial_port port(context);
        std::string error;
        EXPECT_FALSE(open_serial_port(port, r.path, error, r.configure));
        EXPECT_FALSE(port.is_open());
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(r.expected_text), std::string::npos) << error;
    }
}

TEST(serial_port, close_is_quiet_and_repeatable) {
    test::pty line;
    asio::io_context context;
    asio::serial_port port(context);
    // Closing a port that was never opened must not throw, and neither must the second close
    // below.
    close_serial_port(port);  // never opened
    std::string error;
    ASSERT_TRUE(open_serial_port(port, line.device_path(), error));
    close_serial_port(port);
    close_serial_port(port);
    EXPECT_FALSE(port.is_open());
    // Discarding on a closed port reports false instead of failing.
    EXPECT_FALSE(discard_serial_input(port));
}

TEST(serial_line, discard_drops_only_what_arrived_before) {
    test::pty line;
    running_context io;
    serial_line port(io.context);
    std::string error;
    ASSERT_TRUE(port.open(line.device_path(), error)) << error;

    // Both batches start with a different byte (0x00 here, 0x2B later), so the one-byte read below
    // shows which batch survived: it reads 0x00 if the discard dropped nothing.
    ASSERT_TRUE(line.write(std::vector<std::uint8_t>({0x00, 0x2B, 0xEE, 0xEE})));
    // Without this pause the bytes could reach the port only after the discard, and the read would
    // then return 0x00.
    std::this_thread::sleep_for(20ms);  // let the kernel move the bytes to the device side
    EXPECT_TRUE(port.discard_input());
    ASSERT_TRUE(line.write(std::vector<std::uint8_t>({0x2B})));

    std::uint8_t byte = 0;
    std::promise<std::error_code> done;
    // The handler runs on the io thread, and the promise carries its error code back to the test
    // thread.
    port.async_read_exact(asio::buffer(&byte, 1), [&](std::error_code ec, std::size_t) { done.set_value(ec); });
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(byte, 0x2B);
}

// A write outside the asynchronous ones: all of it at once, never mixed into a write under way,
// refused on a closed line with the reason.
TEST(serial_line, a_write_now_goes_whole_and_only_between_whole_writes) {
    test::pty line;
    running_context io;
    serial_line port(io.context);
    std::string error;
    ASSERT_TRUE(port.open(line.device_path(), error)) << error;

    const std::vector<std::uint8_t> first{0x2A, 0x01, 0x02};
    std::promise<std::error_code> written;
    port.async_write_all(asio::buffer(first), [&](std::error_code ec, std::size_t) { written.set_value(ec); });
    // The asynchronous write is finished before write_now is called, so the six bytes must appear
    // in call order.
    ASSERT_EQ(written.get_future().wait_for(2s), std::future_status::ready);
    const std::vector<std::uint8_t> hold{0x2A, 0x00, 0x00};
    EXPECT_TRUE(port.write_now(asio::buffer(hold), error)) << error;
    std::vector<std::uint8_t> got(6);
    ASSERT_TRUE(line.read_exact(got.data(), got.size(), 2s));
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x2A, 0x01, 0x02, 0x2A, 0x00, 0x00}));

    port.close();
    // After close, write_now returns false and puts the reason into error.
    EXPECT_FALSE(port.write_now(asio::buffer(hold), error));
    EXPECT_EQ(error, "the port is closed");
}

// The read that never waits: what is there now, 0 when nothing is or the line is closed; the line
// still writes as usual after it.
TEST(serial_line, ready_read_takes_what_has_arrived_at_once) {
    test::pty line;
    running_context io;
    serial_line port(io.context);
    std::array<std::uint8_t, 10> buffer{};
    EXPECT_EQ(port.read_ready(asio::buffer(buffer)), 0U);  // closed
    std::string error;
    ASSERT_TRUE(port.open(line.device_path(), error)) << error;

    EXPECT_EQ(port.read_ready(asio::buffer(buffer)), 0U);  // nothing has arrived: no wait
    ASSERT_TRUE(line.write(std::vector<std::uint8_t>({0x2B, 0x01, 0x02})));
    std::size_t got = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    // Polls until three bytes have arrived or 2 s have passed. Adding got to the buffer moves its
    // start forward, so each call appends after the bytes already read, for example a second call
    // after got = 1 fills buffer[1] onward.
    while (got < 3 && std::chrono::steady_clock::now() < until) {
        got += port.read_ready(asio::buffer(buffer) + got);
    }
    EXPECT_EQ(got, 3U);
    EXPECT_EQ(buffer[0], 0x2B);
    EXPECT_EQ(buffer[2], 0x02);
    // A buffer of zero bytes reads nothing even though the line is open.
    EXPECT_EQ(port.read_ready(asio::buffer(buffer, 0)), 0U);

    const std::array<std::uint8_t, 4> request = {0x2C, 0xFF, 0x00, 0x7F};
    std::promise<std::size_t> written;
    port.async_write_all(asio::buffer(request), [&](std::error_code, std::size_t n) { written.set_value(n); });
    auto sent = written.get_future();
    ASSERT_EQ(sent.wait_for(2s), std::future_status::ready);
    // The completion reports all four bytes, showing that the earlier non-blocking reads left
    // writing unaffected.
    EXPECT_EQ(sent.get(), request.size());
    std::array<std::uint8_t, 4> seen{};
    ASSERT_TRUE(line.read_exact(seen.data(), seen.size(), 2s));
    EXPECT_EQ(seen, request);

    port.close();
    EXPECT_EQ(port.read_ready(asio::buffer(buffer)), 0U);
}

// Three pieces of 8 bytes each; a piece holds i through i + 7, so the payload should end as 0
// through 23.
TEST(serial_line, exact_read_waits_for_every_piece) {
    test::pty line;
    running_context io;
    serial_line port(io.context);
    std::string error;
    ASSERT_TRUE(port.open(line.device_path(), error));

    std::array<std::uint8_t, 24> payload{};
    std::promise<std::pair<std::error_code, std::size_t>> done;
    port.async_read_exact(asio::buffer(payload),
                          [&](std::error_code ec, std::size_t n) { done.set_value({ec, n}); });
    auto result = done.get_future();
    for (std::uint8_t i = 0; i < 24; i += 8) {
        std::array<std::uint8_t, 8> piece{};
        std::iota(piece.begin(), piece.end(), i);
        ASSERT_TRUE(line.write(piece.data(), piece.size()));
        if (i < 16) {
            // After the pieces starting at 0 and 8 (16 bytes in all), the read must still be
            // pending; only the third piece completes it.
            EXPECT_EQ(result.wait_for(10ms), std::future_status::timeout) << "done before byte " << i + 8;
        }
    }
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    const auto [ec, n] = result.get();
    EXPECT_FALSE(ec);
    EXPECT_EQ(n, 24U);
    for (std::uint8_t i = 0; i < 24; ++i) {
        EXPECT_EQ(payload[i], i);
    }
}

TEST(serial_line, close_aborts_pending_operations_and_later_ones_fail) {
    test::pty line;
    running_context io;
    serial_line port(io.context);
    std::string error;
    ASSERT_TRUE(port.open(line.device_path(), error));

    std::uint8_t byte = 0;
    std::promise<std::error_code> pending;
    // The read waits for a byte that never comes, so only the close can end it.
    port.async_read_exact(asio::buffer(&byte, 1), [&](std::error_code ec, std::size_t) { pending.set_value(ec); });
    port.close();
    auto aborted = pending.get_future();
    ASSERT_EQ(aborted.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(aborted.get(), asio::error::operation_aborted);
    EXPECT_FALSE(port.is_open());

    std::promise<std::error_code> late;
    // An operation started on a closed line still calls its handler, with operation_aborted,
    // instead of never completing.
    port.async_write_all(asio::buffer(&byte, 1), [&](std::error_code ec, std::size_t) { late.set_value(ec); });
    auto refused = late.get_future();
    ASSERT_EQ(refused.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(refused.get(), asio::error::operation_aborted);
}

TEST(serial_line, a_step_finished_before_close_does_not_continue_on_the_reopened_port) {
    test::pty line;
    running_context io;
    serial_line port(io.context);
    std::string error;
    ASSERT_TRUE(port.open(line.device_path(), error));

    // Hold the io_context thread so the first piece's completion is queued, not run.
    std::promise<void> release;
    std::promise<void> held;
    // This handler holds the only io thread until release is set, so every completion queues
    // behind it; held confirms that it is running before the test goes on.
    asio::post(io.context, [&] {
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    // The first step reads the two waiting bytes at once; its completion stays queued.
    ASSERT_TRUE(line.write(std::vector<std::uint8_t>({1, 2})));
    // Gives the two bytes time to reach the port, so the read's first step finds them at once.
    std::this_thread::sleep_for(20ms);
    std::array<std::uint8_t, 4> buffer{};
    std::promise<std::error_code> done;
    port.async_read_exact(asio::buffer(buffer), [&](std::error_code ec, std::size_t) { done.set_value(ec); });
    // Close and reopen happen while the first step's completion still waits in the queue.
    port.close();
    ASSERT_TRUE(port.open(line.device_path(), error));
    ASSERT_TRUE(line.write(std::vector<std::uint8_t>({3, 4, 5, 6})));
    release.set_value();

    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    // When the queued step finally runs, the read must end with operation_aborted. Had it gone on,
    // it would take bytes 3 and 4 from the reopened port to fill its buffer as 1, 2, 3, 4, and the
    // fresh read below would then wait for bytes that never come.
    EXPECT_EQ(result.get(), asio::error::operation_aborted);
    // The reopened port still holds all of its own bytes.
    std::array<std::uint8_t, 4> fresh{};
    std::promise<std::error_code> next;
    port.async_read_exact(asio::buffer(fresh), [&](std::error_code ec, std::size_t) { next.set_value(ec); });
    auto second = next.get_future();
    ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(second.get());
    EXPECT_EQ(fresh, (std::array<std::uint8_t, 4>{3, 4, 5, 6}));
}

}  // namespace
}  // namespace corvane::protocol
