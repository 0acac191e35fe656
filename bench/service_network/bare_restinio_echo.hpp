#pragma once
// A bare RESTinio WebSocket echo on one thread of its own, the yardstick the server layer and the
// session servers are measured against: every text frame is answered with a fixed reply text.
// Binds 127.0.0.1 on a free port; the destructor closes it on its thread and joins.
#include "service/network/detail/restinio.hpp"

#include <map>
#include <memory>
#include <string>
#include <thread>

namespace corvane::bench {

namespace rws = restinio::websocket::basic;

// Bare RESTinio on one thread: the fixed reply from its own WebSocket handler.
struct bare_echo {
    using traits = restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                      restinio::default_request_handler_t, restinio::noop_strand_t>;

    explicit bare_echo(std::string reply_text) : reply(std::move(reply_text)) {
        server = std::make_unique<restinio::http_server_t<traits>>(
            restinio::external_io_context(io), [this](auto& settings) {
                settings.port(0).address("127.0.0.1").acceptor_post_bind_hook(
                    [this](asio::ip::tcp::acceptor& a) { bound = a.local_endpoint().port(); });
                settings.request_handler([this](restinio::request_handle_t req) { return upgrade(req); });
            });
        server->open_sync();
        worker = std::thread([this] { io.run(); });
    }
    ~bare_echo() {
        asio::post(io, [this] {
            server->close_sync();
            handles.clear();
            io.stop();
        });
        worker.join();
    }

    restinio::request_handling_status_t upgrade(const restinio::request_handle_t& req) {
        auto handle = rws::upgrade<traits>(*req, rws::activation_t::immediate, [this](rws::ws_handle_t wsh,
                                                                                     rws::message_handle_t m) {
            if (m->opcode() == rws::opcode_t::text_frame) {
                wsh->send_message(rws::final_frame, rws::opcode_t::text_frame, restinio::writable_item_t{reply});
            } else if (m->opcode() == rws::opcode_t::connection_close_frame) {
                handles.erase(wsh->connection_id());
            }
        });
        handles.emplace(handle->connection_id(), handle);
        return restinio::request_accepted();
    }
    std::uint16_t port() const { return bound; }

    asio::io_context io;
    std::unique_ptr<restinio::http_server_t<traits>> server;
    std::map<restinio::connection_id_t, rws::ws_handle_t> handles;  // worker thread only
    std::string reply;
    std::uint16_t bound = 0;
    std::thread worker;
};

}  // namespace corvane::bench
