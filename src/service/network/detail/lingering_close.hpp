#pragma once
// The last answer on an HTTP connection, which then ends without a reset: the answer is written,
// then a FIN is sent, while what the peer still sends (the rest of a refused body) is read and
// dropped until it closes its side or LINGER has passed; then the socket closes. The connection
// keeps its place under the server's connection cap (`slot`) until then. Runs on the socket's
// executor; when the server stops, its io_context drops what is still pending and the socket closes.
#include "service/network/detail/restinio.hpp"

#include <string>

namespace corvane::service::network::detail {

void close_after_answer(asio::ip::tcp::socket socket, std::string answer, connection_slot slot);

}  // namespace corvane::service::network::detail
