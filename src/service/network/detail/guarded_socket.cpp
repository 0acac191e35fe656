/*
 * Answers a request that RESTinio's parser refused: it logs the peer with the refusal status, then
 * moves the raw TCP socket into a lingering close that writes the refusal answer and keeps one
 * slot of the server's connection gate until it ends.
 */
#include "service/network/detail/restinio.hpp"

#include "service/network/detail/guarded_socket.hpp"

#include "service/network/detail/http_dispatch.hpp"
#include "service/network/detail/lingering_close.hpp"

namespace corvane::service::network::detail {

void guarded_socket::answer_refused_request() {
    auto& server = asio::use_service<server_context>(asio::query(_socket.get_executor(), asio::execution::context));
    const int status = status_of(parsing_read_scope::failure());
    http_log_adapter{}.warn([&] {
        asio::error_code ec;
        // The error_code overload keeps a peer that is already gone from throwing inside the log
        // call.
        const auto peer = _socket.remote_endpoint(ec);
        return fmt::format("{} request refused: {} {}", restinio::fmtlib_tools::streamed(peer), status,
                           reason_phrase(status));
    });
    // This leaves _socket moved-from; shutdown() then reports success to RESTinio without touching
    // it.
    close_after_answer(std::move(_socket), refused_request_answer(status, server.cors), connection_slot{server.gate});
}

}  // namespace corvane::service::network::detail
