#include "service/network/detail/lingering_close.hpp"

#include <array>
#include <memory>

namespace corvane::service::network::detail {

namespace {

// Owned by its pending handlers: it goes when the last of them has run or been dropped.
class lingering_connection : public std::enable_shared_from_this<lingering_connection> {
public:
    lingering_connection(asio::ip::tcp::socket socket, std::string answer, connection_slot slot)
        : _socket(std::move(socket)),
          _timer(_socket.get_executor()),
          _answer(std::move(answer)),
          _slot(std::move(slot)) {}

    void start() {
        _timer.expires_after(LINGER);
        _timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (!ec) {
                self->close();
            }
        });
        asio::async_write(_socket, asio::buffer(_answer), [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            asio::error_code ignored;
            self->_socket.shutdown(asio::socket_base::shutdown_send, ignored);
        });
        // Read at once: a peer still sending its body may not read the answer before it is done.
        discard();
    }

private:
    void discard() {
        _socket.async_read_some(asio::buffer(_discard), [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
            if (ec) {
                self->close();
            } else {
                self->discard();
            }
        });
    }

    void close() {
        _timer.cancel();
        asio::error_code ignored;
        _socket.close(ignored);
    }

    asio::ip::tcp::socket _socket;
    asio::steady_timer _timer;
    std::string _answer;
    std::array<char, DISCARD_BUFFER_SIZE> _discard{};
    connection_slot _slot;
};

}  // namespace

void close_after_answer(asio::ip::tcp::socket socket, std::string answer, connection_slot slot) {
    std::make_shared<lingering_connection>(std::move(socket), std::move(answer), std::move(slot))->start();
}

}  // namespace corvane::service::network::detail
