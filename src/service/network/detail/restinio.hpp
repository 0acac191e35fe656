#pragma once
// RESTinio with the types this layer runs it on. Include this header first in a source file:
// RESTinio 0.6 still calls asio functions that ASIO_NO_DEPRECATED removes, so the switch is lifted
// for the files that include it (asio must not have been included before).
// Only the server layer's own source files include it; its public headers stay free of RESTinio.
// cmake builds these files without the precompiled header (which holds asio): when an existing
// file starts to include it, run cmake again.
#if defined(ASIO_VERSION)
#error "service/network/detail/restinio.hpp must be included before asio (after a new include of it, run cmake again)"
#endif
#undef ASIO_NO_DEPRECATED

#include <restinio/all.hpp>
#include <restinio/websocket/websocket.hpp>

#include "service/network/detail/guarded_socket.hpp"
#include "service/network/http_log.hpp"

namespace corvane::service::network::detail {

using request_handler = std::function<restinio::request_handling_status_t(restinio::request_handle_t)>;

// RESTinio's methods; it names the parser callbacks of our servers (request_failure.cpp).
struct http_methods : restinio::default_http_methods_t {};

// One worker thread per server: no strand needed.
struct server_traits : restinio::traits_t<restinio::asio_timer_manager_t, http_log_adapter, request_handler,
                                          restinio::noop_strand_t, guarded_socket> {
    using http_methods_mapper_t = http_methods;
};

// Connection hooks RESTinio finds by argument lookup for its socket type: a plain socket needs no
// preparation and has no TLS state.
template <typename Connection, typename Start_Read, typename Failed>
void prepare_connection_and_start_read(guarded_socket&, Connection&, Start_Read start_read, Failed) {
    start_read();
}

inline restinio::tls_socket_t* make_tls_socket_pointer_for_state_listener(guarded_socket&) noexcept {
    return nullptr;
}

}  // namespace corvane::service::network::detail

namespace restinio::impl {

// RESTinio's own parser callbacks, each noting the limit that refused a request.
template <>
http_parser_settings create_parser_settings<corvane::service::network::detail::http_methods>() noexcept;

}  // namespace restinio::impl

#include "service/network/detail/connection_gate.hpp"

namespace corvane::service::network::detail {

using ws_handle = restinio::websocket::basic::ws_handle_t;
using ws_message_handle = restinio::websocket::basic::message_handle_t;
using ws_transport = restinio::websocket::basic::impl::ws_connection_handle_t;

}  // namespace corvane::service::network::detail
