#pragma once
// Size guard for the client side of a WebSocket byte stream.
// It follows the frame headers of the bytes fed to it (in stream order, in pieces of any size)
// and reports a frame, or a fragmented message, whose payload exceeds the cap before anybody
// allocates room for it. Once tripped it stays tripped. One owner thread; no logging.
#include <cstddef>
#include <cstdint>

namespace corvane::service::network::detail {

class websocket_frame_guard {
public:
    explicit websocket_frame_guard(std::uint64_t max_message_size);

    // False once a frame or a message built from fragments announces more than the cap.
    bool feed(const std::uint8_t* data, std::size_t size);

    bool tripped() const { return _tripped; }
    std::uint64_t max_message_size() const { return _max_message_size; }

private:
    enum class stage { header, extended_length, mask, payload };

    // Called once the payload length of the current frame is known.
    bool accept_frame_length(std::uint64_t length);
    void begin_payload();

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
};

}  // namespace corvane::service::network::detail
