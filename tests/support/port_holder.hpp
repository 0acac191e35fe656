#pragma once
// Holds a TCP port on every interface for its lifetime, as another program would, so that a server
// the test starts on that port fails to bind. Meant for tests that run in a network of their own.

#include <cstdint>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace corvane::test {

class port_holder {
public:
    explicit port_holder(std::uint16_t port) : _acceptor(_io, asio::ip::tcp::endpoint{asio::ip::tcp::v4(), port}) {}

    port_holder(const port_holder&) = delete;
    port_holder& operator=(const port_holder&) = delete;

private:
    asio::io_context _io;
    asio::ip::tcp::acceptor _acceptor;
};

}  // namespace corvane::test
