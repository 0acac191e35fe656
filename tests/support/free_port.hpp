#pragma once
// A TCP port free on every interface a moment ago, for a server a test starts later. Taken below
// the system's ephemeral range: a port from bind(0) is one the loopback clients of the tests
// running beside this one may be given by connect() before the server binds it.

#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

namespace corvane::test {

// The first port connect() and bind(0) may pick (32768 when the system does not say).
inline std::uint16_t ephemeral_low() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    return (range >> low) && low > 1024 && low <= 65535 ? static_cast<std::uint16_t>(low) : 32768;
}

// True when nothing holds `port` on any IPv4 or IPv6 address (one dual-stack probe), or on any
// IPv4 address where the machine has no IPv6.
inline bool port_is_free_everywhere(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io);
    std::error_code ec;
    probe.open(asio::ip::tcp::v6(), ec);
    if (!ec) {
        probe.set_option(asio::ip::v6_only(false), ec);
        probe.bind({asio::ip::address_v6::any(), port}, ec);
        return !ec;
    }
    probe.open(asio::ip::tcp::v4(), ec);
    if (!ec) {
        probe.bind({asio::ip::address_v4::any(), port}, ec);
    }
    return !ec;
}

// A free port in [20000, ephemeral low), none of `taken` (anywhere above 20000 when that range is
// too small).
inline std::uint16_t free_port(const std::set<std::uint16_t>& taken = {}) {
    constexpr unsigned FIRST = 20000;  // above every fixed port the service and tests use
    const unsigned low = ephemeral_low();
    const unsigned last = low > FIRST + 1000 ? low - 1 : 65535;
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<unsigned> pick(FIRST, last);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        if (!taken.contains(port) && port_is_free_everywhere(port)) {
            return port;
        }
    }
    throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace corvane::test
