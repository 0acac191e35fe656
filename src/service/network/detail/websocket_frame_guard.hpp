#pragma once
// Size guard for the client side of a WebSocket byte stream.
// It follows the frame headers of the bytes fed to it (in stream order, in pieces of any size)
// and reports a frame, or a fragmented message, whose payload exceeds the cap before anybody
// allocates room for it. Once tripped it stays tripped, and it still follows the frames after it,
// so that a closing connection can tell when the peer's close frame has come. One owner thread;
// no logging.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::service::network::detail {

class websocket_frame_guard {
public:
    explicit websocket_frame_guard(std::uint64_t max_message_size);

    using time_point = std::chrono::steady_clock::time_point;

    // False once a frame or a message built from fragments announces more than the cap. `now`
    // stamps a message that starts in these bytes.
    bool feed(const std::uint8_t* data, std::size_t size, time_point now = {});

    bool tripped() const { return _tripped; }
    // True once a whole close frame has gone by.
    bool close_received() const { return _close_received; }
    // True between the first byte of a message (or control frame) and the end of its last frame.
    bool mid_message() const { return _stage != stage::header || _header_bytes != 0 || _message_open; }
    // When the message under way started; meaningful while mid_message().
    time_point message_started_at() const { return _started_at; }
    std::uint64_t max_message_size() const { return _max_message_size; }

private:
    enum class stage { header, extended_length, mask, payload };

    // Called once the payload length of the current frame is known.
    void accept_frame_length(std::uint64_t length);
    void begin_payload();
    void end_frame();

    std::uint64_t _max_message_size;
    stage _stage = stage::header;
    std::uint8_t _header[2] = {};
    std::size_t _header_bytes = 0;
    std::size_t _length_bytes_left = 0;
    std::uint64_t _length = 0;
    std::size_t _mask_bytes_left = 0;
    std::uint64_t _payload_left = 0;
    std::uint64_t _message_size = 0;
    bool _masked = false;
    bool _tripped = false;
    bool _close_received = false;
    bool _message_open = false;  // a data frame without FIN came, its final continuation not yet
    time_point _started_at{};
};

}  // namespace corvane::service::network::detail
