#pragma once
// Packed firmware message objects whose bytes are the bytes on the serial line: the code
// bytes (header, then subcode and subsubcode where the message has them) followed by the
// payload struct. Shared by every firmware family; payload structs must be packed
// (alignment 1). Plain values: no allocation, no failure, no locking; the owner keeps an
// object still while an asynchronous read or write uses its buffer view.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include <asio/buffer.hpp>

namespace corvane::protocol {

namespace detail {

template <std::size_t count_v>
using code_array = std::array<std::uint8_t, count_v>;

template <typename payload_t>
constexpr void check_payload() {
    static_assert(std::is_trivially_copyable_v<payload_t>, "payloads are copied byte for byte");
    static_assert(alignof(payload_t) == 1, "payloads must be packed");
}

}  // namespace detail

#pragma pack(push, 1)

// Host-to-device message that is its code bytes only (one or two).
template <std::uint8_t... codes_v>
class outgoing_firmware_message_without_payload {
public:
    static_assert(sizeof...(codes_v) >= 1 && sizeof...(codes_v) <= 2, "a header and at most a subcode");
    static constexpr std::size_t CODE_COUNT = sizeof...(codes_v);
    static constexpr detail::code_array<CODE_COUNT> CODES{codes_v...};

    outgoing_firmware_message_without_payload() noexcept : _codes{codes_v...} {}

    const detail::code_array<CODE_COUNT>& codes() const noexcept { return _codes; }
    static std::vector<std::uint8_t> code_vector() { return {codes_v...}; }

    // The whole message, as handed to the asynchronous write.
    asio::const_buffer buffer() const noexcept { return asio::const_buffer(this, sizeof(*this)); }

private:
    detail::code_array<CODE_COUNT> _codes;
};

// Host-to-device message with a payload after one to three code bytes.
template <typename payload_t, std::uint8_t... codes_v>
class outgoing_firmware_message_with_payload {
public:
    static_assert(sizeof...(codes_v) >= 1 && sizeof...(codes_v) <= 3, "a header, subcode and subsubcode at most");
    using payload_type = payload_t;
    static constexpr std::size_t CODE_COUNT = sizeof...(codes_v);
    static constexpr detail::code_array<CODE_COUNT> CODES{codes_v...};

    // The payload starts value-initialised: zero, or the struct's own default members.
    outgoing_firmware_message_with_payload() noexcept : _codes{codes_v...}, _payload{} {
        detail::check_payload<payload_t>();
    }

    payload_t& payload() noexcept { return _payload; }
    const payload_t& payload() const noexcept { return _payload; }
    // Copies over the payload part only; the code bytes never change.
    void set_payload(const payload_t& payload) noexcept { std::memcpy(&_payload, &payload, sizeof(payload_t)); }

    const detail::code_array<CODE_COUNT>& codes() const noexcept { return _codes; }
    static std::vector<std::uint8_t> code_vector() { return {codes_v...}; }

    asio::const_buffer buffer() const noexcept { return asio::const_buffer(this, sizeof(*this)); }

private:
    detail::code_array<CODE_COUNT> _codes;
    payload_t _payload;
};

// Receive buffer of one device-to-host kind. Only the payload part is read from the port;
// the reader consumes the code bytes itself, so they stay as constructed.
template <typename payload_t, std::uint8_t... codes_v>
class incoming_firmware_message {
public:
    static_assert(sizeof...(codes_v) >= 1 && sizeof...(codes_v) <= 2, "a header and at most a subcode");
    using payload_type = payload_t;
    static constexpr std::size_t CODE_COUNT = sizeof...(codes_v);
    static constexpr detail::code_array<CODE_COUNT> CODES{codes_v...};

    incoming_firmware_message() noexcept : _codes{codes_v...}, _payload{} { detail::check_payload<payload_t>(); }

    payload_t& payload() noexcept { return _payload; }
    const payload_t& payload() const noexcept { return _payload; }
    const detail::code_array<CODE_COUNT>& codes() const noexcept { return _codes; }

    // The payload part only, as handed to the asynchronous read.
    asio::mutable_buffer payload_buffer() noexcept { return asio::mutable_buffer(&_payload, sizeof(payload_t)); }
    // The whole message (codes and payload), for writers of replies such as simulators.
    asio::const_buffer buffer() const noexcept { return asio::const_buffer(this, sizeof(*this)); }

private:
    detail::code_array<CODE_COUNT> _codes;
    payload_t _payload;
};

#pragma pack(pop)

}  // namespace corvane::protocol
