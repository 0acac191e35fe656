#pragma once
// Shared helpers of the client tests: an io_context on its own thread, an arm simulator on a
// pseudo-terminal, a client on it, and a listener that records every report in order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "protocol/firmware/vantor3/vantor3_client.hpp"
#include "support/hold_io_thread.hpp"
#include "support/log_capture.hpp"
#include "support/pty.hpp"
#include "support/simulator/arm_simulator.hpp"

namespace corvane::protocol::client_test {

using namespace std::chrono_literals;
using test::bytes;

struct io_thread {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    std::thread thread{[this] { context.run(); }};

    ~io_thread() { halt(); }
    void halt() {
        if (thread.joinable()) {
            work.reset();
            context.stop();
            thread.join();
        }
    }

    // Blocks the io_context thread until the returned promise is set, so completions queue up.
    std::promise<void> hold() { return test::hold_io_thread(context); }

    // Waits until everything queued before this call has run.
    void drain() {
        std::promise<void> done;
        asio::post(context, [&] { done.set_value(); });
        done.get_future().wait_for(2s);
    }
};

// One recorded report: "started", "stopped", "deadline", "message_sent", "message_received",
// "<message>_sent" or "<message>_received", with the payload bytes where the report has one.
struct report {
    std::string name;
    bytes payload;
};

class recorder : public device_client_listener, public vantor3_protocol_listener {
public:
    void on_started() override { add("started"); }
    void on_stopped() override { add("stopped"); }
    void on_deadline() override { add("deadline"); }
    void on_message_received() override { add("message_received"); }
    void on_message_sent() override { add("message_sent"); }

#define CLIENT_TEST_RECEIVED(name, payload_t, ...) \
    void on_##name##_received(const payload_t& payload) override { add(#name "_received", &payload, sizeof(payload)); }
#define CLIENT_TEST_SENT_BARE(name, ...) \
    void on_##name##_sent() override { add(#name "_sent"); }
#define CLIENT_TEST_SENT_DATA(name, payload_t, ...) \
    void on_##name##_sent(const payload_t& payload) override { add(#name "_sent", &payload, sizeof(payload)); }
    CORVANE_VANTOR3_INCOMING(CLIENT_TEST_RECEIVED)
    CORVANE_VANTOR3_OUTGOING(CLIENT_TEST_SENT_BARE, CLIENT_TEST_SENT_DATA, CLIENT_TEST_SENT_BARE)
#undef CLIENT_TEST_RECEIVED
#undef CLIENT_TEST_SENT_BARE
#undef CLIENT_TEST_SENT_DATA

    // Runs inside every report, on the reporting thread, after it was recorded.
    void set_hook(std::function<void(const report&)> hook) {
        std::lock_guard lock(_mutex);
        _hook = std::move(hook);
    }

    std::vector<report> reports() const {
        std::lock_guard lock(_mutex);
        return _reports;
    }

    std::vector<std::string> names() const {
        std::lock_guard lock(_mutex);
        std::vector<std::string> out;
        for (const auto& r : _reports) {
            out.push_back(r.name);
        }
        return out;
    }

    std::size_t count(const std::string& name) const {
        std::lock_guard lock(_mutex);
        std::size_t n = 0;
        for (const auto& r : _reports) {
            n += r.name == name ? 1 : 0;
        }
        return n;
    }

    // The last report of that name (empty name when none).
    report last(const std::string& name) const {
        std::lock_guard lock(_mutex);
        for (auto it = _reports.rbegin(); it != _reports.rend(); ++it) {
            if (it->name == name) {
                return *it;
            }
        }
        return {};
    }

    bool wait_for(const std::string& name, std::size_t times = 1, std::chrono::milliseconds timeout = 3s) const {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const auto& r : _reports) {
                n += r.name == name ? 1 : 0;
            }
            return n >= times;
        });
    }

    void clear() {
        std::lock_guard lock(_mutex);
        _reports.clear();
    }

private:
    void add(const char* name, const void* payload = nullptr, std::size_t size = 0) {
        report r{name, bytes(size)};
        if (size > 0) {
            std::memcpy(r.payload.data(), payload, size);
        }
        std::function<void(const report&)> hook;
        {
            std::lock_guard lock(_mutex);
            _reports.push_back(r);
            hook = _hook;
        }
        _changed.notify_all();
        if (hook) {
            hook(r);
        }
    }

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<report> _reports;
    std::function<void(const report&)> _hook;
};

inline void listen(vantor3_client& client, const std::shared_ptr<recorder>& listener) {
    client.device_client_observable::add_listener(listener);
    client.vantor3_protocol_observable::add_listener(listener);
}

// A client with a recorder on a line whose output queue nobody reads and which is full: its writes
// wait. The line's device side is opened a second time to fill it.
class stalled_line_client {
public:
    explicit stalled_line_client(std::int64_t timeout_ms) {
        filler = ::open(line.device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The kernel moves queued bytes along in the background: keep filling until it stays full.
        std::vector<std::uint8_t> chunk(4096, 0x55);
        for (int quiet = 0; filler >= 0 && quiet < 5;) {
            if (::write(filler, chunk.data(), chunk.size()) > 0) {
                quiet = 0;
                continue;
            }
            ++quiet;
            std::this_thread::sleep_for(10ms);
        }
        client = std::make_unique<vantor3_client>(line.device_path(), timeout_ms, io.context);
        listen(*client, listener);
    }
    ~stalled_line_client() {
        client.reset();
        if (filler >= 0) {
            ::close(filler);
        }
    }
    stalled_line_client(const stalled_line_client&) = delete;
    stalled_line_client& operator=(const stalled_line_client&) = delete;

    bool is_stalled() const { return line.is_open() && filler >= 0; }

    test::pty line;
    int filler = -1;
    io_thread io;
    std::shared_ptr<recorder> listener = std::make_shared<recorder>();
    std::unique_ptr<vantor3_client> client;
};

inline bytes payload_of(const bytes& message, std::size_t code_count) {
    return bytes(message.begin() + static_cast<std::ptrdiff_t>(code_count), message.end());
}

inline bytes floats(std::initializer_list<float> values) {
    bytes out(values.size() * sizeof(float));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

inline bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A started client on a fresh simulator, with a recorder listening.
class client_fixture : public ::testing::Test {
protected:
    explicit client_fixture(std::int64_t timeout_ms = 100) : _timeout_ms(timeout_ms) {}

    void SetUp() override {
        ASSERT_TRUE(arm.is_ready());
        client = std::make_unique<vantor3_client>(arm.port_name(), _timeout_ms, io.context);
        listener = std::make_shared<recorder>();
        listen(*client, listener);
    }

    void TearDown() override {
        client.reset();
        io.halt();
    }

    void start() { ASSERT_TRUE(client->start()); }

    // A fresh client with this deadline in place of the fixture's, for replies whose pieces come
    // with gaps: on a busy machine the gaps stretch.
    void use_deadline(std::int64_t timeout_ms) {
        client = std::make_unique<vantor3_client>(arm.port_name(), timeout_ms, io.context);
        listen(*client, listener);
    }

    std::string port() const { return arm.port_name(); }

    test::log_capture logs;
    test::arm_simulator arm;
    io_thread io;
    std::unique_ptr<vantor3_client> client;
    std::shared_ptr<recorder> listener;

private:
    std::int64_t _timeout_ms;
};

}  // namespace corvane::protocol::client_test
