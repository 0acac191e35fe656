#pragma once
// The listening side of a server, in place of RESTinio's own acceptor (which stops accepting for
// good after one failed accept, as when the process runs out of descriptors):
// - a failed accept is logged once and retried after ACCEPT_RETRY_PAUSE until it works again;
// - at most max_parallel_connections connections (HTTP and WebSocket alike) live at once; one more
//   is accepted and closed at once with a 503, so extras never pile up in descriptors.
// - "0.0.0.0" listens on every interface for IPv6 and IPv4 alike (IPv4 alone where the machine
//   has no IPv6); IPv4 peers are seen by their plain IPv4 address.
// Each connection holds a connection_slot for its whole life, through the WebSocket upgrade.
// Runs on its server's worker thread; slots may be released on any thread. The gate is also kept
// in the server's server_context, for connections that outlive their RESTinio object.
// Include through service/network/detail/restinio.hpp only.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvane::service::network::detail {

struct server_traits;

inline constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{100};

// Live connections of one server.
struct connection_gate {
    explicit connection_gate(std::size_t limit) : max_connections(limit) {}
    const std::size_t max_connections;
    std::atomic<std::size_t> connections{0};
};

// What the parts of one server that see only a socket need of it, kept on the server's own
// io_context: the gate (set by the acceptor) and whether replies carry CORS headers (set by the
// server); set before the server's worker starts, then read on it.
class server_context : public asio::execution_context::service {
public:
    static asio::execution_context::id id;
    explicit server_context(asio::execution_context& owner) : asio::execution_context::service(owner) {}

    std::shared_ptr<connection_gate> gate;
    bool cors = false;

private:
    void shutdown() override {}
};

// Connections closed in the process so far; read to learn that memory may be given back.
std::uint64_t released_connections();

// One live connection's place in its gate; move-only, released when destroyed.
class connection_slot {
public:
    explicit connection_slot(std::shared_ptr<connection_gate> gate) noexcept;
    ~connection_slot();
    connection_slot(connection_slot&& other) noexcept : _gate(std::move(other._gate)) {}
    connection_slot& operator=(connection_slot&& other) noexcept;
    connection_slot(const connection_slot&) = delete;
    connection_slot& operator=(const connection_slot&) = delete;

private:
    void release() noexcept;
    std::shared_ptr<connection_gate> _gate;
};

}  // namespace corvane::service::network::detail

namespace restinio {

template <>
struct connection_count_limit_types<corvane::service::network::detail::server_traits> {
    using limiter_t = corvane::service::network::detail::connection_gate;
    using lifetime_monitor_t = corvane::service::network::detail::connection_slot;
};

namespace impl {

template <>
class acceptor_t<corvane::service::network::detail::server_traits> final
    : public std::enable_shared_from_this<acceptor_t<corvane::service::network::detail::server_traits>> {
    using traits = corvane::service::network::detail::server_traits;

public:
    using connection_factory_t = impl::connection_factory_t<traits>;
    using connection_factory_shared_ptr_t = std::shared_ptr<connection_factory_t>;
    using logger_t = typename traits::logger_t;
    using strand_t = typename traits::strand_t;
    using stream_socket_t = typename traits::stream_socket_t;

    template <typename Settings>
    acceptor_t(Settings& settings, asio_ns::io_context& io_context, connection_factory_shared_ptr_t factory,
               logger_t& /*logger*/)
        : _io_context(io_context),
          _port(settings.port()),
          _protocol(settings.protocol()),
          _address(settings.address()),
          _options_setter(settings.acceptor_options_setter()),
          _acceptor(io_context),
          _post_bind_hook(settings.giveaway_acceptor_post_bind_hook()),
          _executor(io_context.get_executor()),
          _open_close_executor(io_context.get_executor()),
          _factory(std::move(factory)),
          _retry_timer(io_context),
          _gate(std::make_shared<corvane::service::network::detail::connection_gate>(
              settings.max_parallel_connections())) {
        asio_ns::use_service<corvane::service::network::detail::server_context>(io_context).gate = _gate;
    }

    // Binds and listens; throws when it cannot. A host of "0.0.0.0" (or "::", or none) listens on
    // every interface for IPv6 and IPv4 on one socket, or on IPv4 alone (with a warning) where the
    // machine has no IPv6; a given address listens on that address only.
    void open();
    void close();
    strand_t& get_open_close_operations_executor() noexcept { return _open_close_executor; }

private:
    void listen_on(const asio_ns::ip::tcp::endpoint& endpoint);
    void accept_next();
    void on_accept(const asio_ns::error_code& ec);
    void on_accept_failed(const asio_ns::error_code& ec);
    void admit(stream_socket_t socket);
    void refuse(stream_socket_t& socket);

    asio_ns::io_context& _io_context;
    const std::uint16_t _port;
    std::uint16_t _bound_port = 0;
    const asio_ns::ip::tcp _protocol;
    const restinio::details::address_variant_t _address;
    std::unique_ptr<acceptor_options_setter_t> _options_setter;
    asio_ns::ip::tcp::acceptor _acceptor;
    acceptor_post_bind_hook_t _post_bind_hook;
    default_asio_executor _executor;
    strand_t _open_close_executor;
    connection_factory_shared_ptr_t _factory;
    asio_ns::steady_timer _retry_timer;
    std::shared_ptr<corvane::service::network::detail::connection_gate> _gate;
    std::optional<stream_socket_t> _incoming;
    std::uint64_t _failed_accepts = 0;  // in a row
    bool _refusing = false;             // the cap was reached and not left since
    std::uint64_t _refused = 0;
};

}  // namespace impl
}  // namespace restinio
