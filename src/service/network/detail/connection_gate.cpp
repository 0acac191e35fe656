/*
 * Counts live connections through slots and replaces RESTinio's acceptor. open binds a listener
 * and starts an accept loop. Each accepted socket is either admitted with a connection_slot
 * counted in the shared gate, or refused with a 503 when the count is at the limit. A failed
 * accept waits on a retry timer instead of ending the loop. Each asynchronous handler keeps the
 * acceptor alive through shared_from_this; close stops the loop by cancelling the timer and
 * closing the listener.
 */
#include "service/network/detail/restinio.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/log.hpp"
#include "service/network/detail/http_dispatch.hpp"

namespace corvane::service::network::detail {

namespace {
// A tally only, read by released_connections, so relaxed ordering suffices.
std::atomic<std::uint64_t> released{0};
}  // namespace

asio::execution_context::id server_context::id;

std::uint64_t released_connections() { return released.load(std::memory_order_relaxed); }

// A null gate makes an inert slot that neither counts nor releases.
connection_slot::connection_slot(std::shared_ptr<connection_gate> gate) noexcept : _gate(std::move(gate)) {
    if (_gate) {
        _gate->connections.fetch_add(1);
    }
}

connection_slot::~connection_slot() { release(); }

// Moving into a live slot first gives back its own place. Self-assignment is skipped so the place
// is not lost.
connection_slot& connection_slot::operator=(connection_slot&& other) noexcept {
    if (this != &other) {
        release();
        _gate = std::move(other._gate);
    }
    return *this;
}

// Resetting _gate makes release idempotent: a moved-from or already-released slot leaves both
// counts alone.
void connection_slot::release() noexcept {
    if (_gate) {
        _gate->connections.fetch_sub(1);
        released.fetch_add(1, std::memory_order_relaxed);
        _gate.reset();
    }
}

}  // namespace corvane::service::network::detail

namespace restinio::impl {

using gate_acceptor = acceptor_t<corvane::service::network::detail::server_traits>;

namespace {

// "0.0.0.0", "::" or no host: every interface, IPv6 and IPv4 alike.
bool is_any_host(const restinio::details::address_variant_t& address) {
    // Any other string, including "localhost", means one specific address.
    if (const auto* host = restinio::get_if<std::string>(&address)) {
        return host->empty() || *host == "0.0.0.0" || *host == "::";
    }
    if (const auto* ip = restinio::get_if<asio_ns::ip::address>(&address)) {
        return ip->is_unspecified();
    }
    return true;
}

// Errors of a machine without IPv6, where IPv4 alone is still worth listening on.
// (asio's system category compares by value only, not with std::errc.)
bool means_no_ipv6(const std::error_code& ec) {
    // Only system-category codes are taken to mean a missing IPv6 stack; any other error is
    // rethrown.
    if (ec.category() != asio_ns::error::get_system_category()) {
        return false;
    }
    return ec.value() == EAFNOSUPPORT || ec.value() == EADDRNOTAVAIL || ec.value() == EPROTONOSUPPORT;
}

}  // namespace

void gate_acceptor::open() {
    if (_acceptor.is_open()) {
        return;
    }
    if (!is_any_host(_address)) {
        asio_ns::ip::tcp::endpoint endpoint{_protocol, _port};
        if (const auto* host = restinio::get_if<std::string>(&_address)) {
            endpoint.address(asio_ns::ip::make_address(*host == "localhost" ? std::string("127.0.0.1") : *host));
        } else if (const auto* address = restinio::get_if<asio_ns::ip::address>(&_address)) {
            endpoint.address(*address);
        }
        listen_on(endpoint);
    } else {
        // One socket for both families (IPv4 clients arrive as mapped addresses), so that a client
        // whose "localhost" is ::1 is served as well as one whose is 127.0.0.1.
        try {
            listen_on({asio_ns::ip::address_v6::any(), _port});
        } catch (const std::system_error& e) {
            if (!means_no_ipv6(e.code())) {
                throw;
            }
            // This is possible because listen_on has already closed the failed IPv6 socket.
            listen_on({asio_ns::ip::address_v4::any(), _port});
            LOG_WARNING("port {} listens on IPv4 only: no IPv6 on this machine ({})", _bound_port, e.code().message());
        }
    }
    // The accept loop starts only after a successful bind and listen.
    accept_next();
}

void gate_acceptor::listen_on(const asio_ns::ip::tcp::endpoint& endpoint) {
    try {
        _acceptor.open(endpoint.protocol());
        // Turning v6_only off lets the unspecified IPv6 socket take IPv4 clients as mapped
        // addresses. It must be set before bind.
        if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
            _acceptor.set_option(asio_ns::ip::v6_only(false));
        }
        {
            // The configured setter runs after v6_only and before bind, so it can change either.
            acceptor_options_t options{_acceptor};
            (*_options_setter)(options);
        }
        _acceptor.bind(endpoint);
        _post_bind_hook(_acceptor);
        // The port is read back after bind, so a requested port of 0 logs the port the system
        // chose.
        _bound_port = _acceptor.local_endpoint().port();
        _acceptor.listen(asio_ns::socket_base::max_listen_connections);
    } catch (...) {
        // Any failure leaves the acceptor closed, so open can try again on another endpoint.
        if (_acceptor.is_open()) {
            asio_ns::error_code ignored;
            _acceptor.close(ignored);
        }
        throw;
    }
}

void gate_acceptor::close() {
    asio_ns::error_code ignored;
    // A pending retry handler then sees an error and does not accept again.
    _retry_timer.cancel(ignored);
    if (_acceptor.is_open()) {
        _acceptor.close(ignored);
    }
}

void gate_acceptor::accept_next() {
    _incoming.emplace(_io_context);
    _acceptor.async_accept(_incoming->lowest_layer(),
                           asio_ns::bind_executor(_executor, [self = shared_from_this()](const asio_ns::error_code& ec) {
                               self->on_accept(ec);
                           }));
}

void gate_acceptor::on_accept(const asio_ns::error_code& ec) {
    // After close or cancellation the loop ends here without queuing another accept.
    if (!_acceptor.is_open() || ec == asio_ns::error::operation_aborted) {
        return;
    }
    if (ec) {
        on_accept_failed(ec);
        return;
    }
    if (_failed_accepts != 0) {
        LOG_INFO("port {} accepting again after {} failed accepts", _bound_port, _failed_accepts);
        _failed_accepts = 0;
    }
    stream_socket_t socket = std::move(*_incoming);
    _incoming.reset();
    // For example, with a limit of 8 and 8 live slots the ninth connection is refused. Slots
    // released meanwhile on other threads count from the next accept on.
    if (_gate->connections.load() >= _gate->max_connections) {
        refuse(socket);
    } else {
        // Dropping below the cap re-arms the one-time refusal warning.
        _refusing = false;
        admit(std::move(socket));
    }
    // Accepting goes on after both admitting and refusing.
    accept_next();
}

void gate_acceptor::on_accept_failed(const asio_ns::error_code& ec) {
    // Out of descriptors (or a connection aborted while queued): the listener stays, and the
    // accept is tried again after a pause rather than spinning on a full descriptor table.
    if (_failed_accepts++ == 0) {
        LOG_WARNING("port {} failed to accept a connection: {}: retrying every {} ms", _bound_port, ec.message(),
                    corvane::service::network::detail::ACCEPT_RETRY_PAUSE.count());
    }
    _retry_timer.expires_after(corvane::service::network::detail::ACCEPT_RETRY_PAUSE);
    _retry_timer.async_wait(asio_ns::bind_executor(_executor, [self = shared_from_this()](const asio_ns::error_code& wait_ec) {
        if (!wait_ec && self->_acceptor.is_open()) {
            self->accept_next();
        }
    }));
}

void gate_acceptor::admit(stream_socket_t socket) {
    try {
        // remote_endpoint throws if the peer has already gone, and the catch below drops that
        // connection.
        auto endpoint = socket.lowest_layer().remote_endpoint();
        // An IPv4 client of the dual-stack socket is logged and seen as the IPv4 address it is.
        if (endpoint.address().is_v6() && endpoint.address().to_v6().is_v4_mapped()) {
            endpoint.address(asio_ns::ip::make_address_v4(asio_ns::ip::v4_mapped, endpoint.address().to_v6()));
        }
        auto connection = _factory->create_new_connection(
            std::move(socket), std::move(endpoint), corvane::service::network::detail::connection_slot{_gate});
        connection->init();
    } catch (const std::exception& e) {
        LOG_WARNING("port {} dropped a new connection: {}", _bound_port, e.what());
    }
}

void gate_acceptor::refuse(stream_socket_t& socket) {
    ++_refused;
    // Only the first refusal since the cap was last left is logged; _refused keeps the running
    // total.
    if (!_refusing) {
        _refusing = true;
        LOG_WARNING("port {} has {} connections, its limit: refusing new ones ({} refused so far)", _bound_port,
                    _gate->max_connections, _refused);
    }
    asio_ns::error_code ignored;
    auto& raw = socket.lowest_layer();
    // Non-blocking mode and MSG_DONTWAIT keep the send from stalling the worker, and MSG_NOSIGNAL
    // avoids SIGPIPE if the peer is gone. The send result is ignored.
    raw.non_blocking(true, ignored);
    // Small enough to fit any socket buffer.
    const auto refusal = corvane::service::network::detail::refused_request_answer(
        503, asio_ns::use_service<corvane::service::network::detail::server_context>(_io_context).cors);
    ::send(raw.native_handle(), refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Shutting down and closing at once frees the descriptor, so refused connections never hold
    // one.
    raw.shutdown(asio_ns::socket_base::shutdown_both, ignored);
    raw.close(ignored);
}

}  // namespace restinio::impl
