// The last answer on an HTTP connection: a client still sending a refused body, larger than the
// socket buffers of both sides, gets the whole answer and an orderly end, never a reset (which
// would drop the answer from the client's buffer before it read it).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>

#include "server_fixture.hpp"
#include "support/ws_client.hpp"

namespace corvane::service::network {
namespace {

using namespace std::chrono_literals;
using testing::recording_server;

constexpr std::size_t BODY_CAP = 64 * 1024;
constexpr std::size_t SENT_BODY = 16 * 1024 * 1024;

TEST(lingering_close, a_refused_body_larger_than_the_socket_buffers_is_drained_before_the_close) {
    recording_server server;
    server.http.add_post("/upload", [](const http_request&, http_response& out) { out.body = "{}"; });
    server.server.set_max_message_size(BODY_CAP);
    ASSERT_TRUE(server.start());

    const int fd = test::connect_loopback_fd(server.port());
    ASSERT_GE(fd, 0);
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    // As a client that writes its whole request before it reads anything, on its own thread.
    auto sent = std::async(std::launch::async, [fd] {
        const std::string head =
            "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(SENT_BODY) + "\r\n\r\n";
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size()))
            return false;
        const std::string chunk(256 * 1024, 'b');
        for (std::size_t total = 0; total < SENT_BODY; total += chunk.size()) {
            std::size_t done = 0;
            while (done < chunk.size()) {
                const auto n = ::send(fd, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                done += static_cast<std::size_t>(n);
            }
        }
        ::shutdown(fd, SHUT_WR);
        return true;
    });
    EXPECT_TRUE(sent.get()) << "the server stopped taking the body: " << std::strerror(errno);

    std::string received;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    const int end_errno = n < 0 ? errno : 0;
    ::close(fd);

    EXPECT_EQ(n, 0) << "the connection ended with " << std::strerror(end_errno) << ", not in order";
    EXPECT_EQ(received.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << received;
    EXPECT_NE(received.find("Connection: close\r\n"), std::string::npos) << received;
    const std::string body = "Payload Too Large";
    EXPECT_EQ(received.size() >= body.size() ? received.substr(received.size() - body.size()) : received, body)
        << "the answer arrived whole";
}

}  // namespace
}  // namespace corvane::service::network
