#pragma once
// An asio io_context run on a thread of its own for the life of the object; the destructor stops
// the context and joins the thread, so no handler runs after it returns.

#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace corvane::test {

class io_thread {
public:
    io_thread() : _guard(asio::make_work_guard(_io)), _thread([this] { _io.run(); }) {}
    ~io_thread() {
        _guard.reset();
        _io.stop();
        _thread.join();
    }

    io_thread(const io_thread&) = delete;
    io_thread& operator=(const io_thread&) = delete;

    asio::io_context& io() { return _io; }

private:
    asio::io_context _io;
    asio::executor_work_guard<asio::io_context::executor_type> _guard;
    std::thread _thread;
};

}  // namespace corvane::test
