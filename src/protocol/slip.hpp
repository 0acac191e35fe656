#pragma once
// SLIP framing (RFC 1055) and the 8-bit additive checksum of the transceiver link.
// Stateless free functions: callable from any thread, they neither log nor throw.
// A frame on the wire is its escaped bytes followed by one END; nothing precedes it.
// slip_decode reports failure (empty input, dangling ESC) by its result only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::protocol {

inline constexpr std::uint8_t SLIP_END = 0xC0;
inline constexpr std::uint8_t SLIP_ESC = 0xDB;
inline constexpr std::uint8_t SLIP_ESC_END = 0xDC;
inline constexpr std::uint8_t SLIP_ESC_ESC = 0xDD;

// Clears output, then writes the escaped input followed by one END.
void slip_encode(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output);

// Appends the decoded bytes of one chunk to output (not cleared). END bytes are skipped,
// an ESC before anything but ESC_END/ESC_ESC is dropped. False, output untouched, when
// input is empty or ends in ESC.
bool slip_decode(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output);
bool slip_decode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);

// Sum modulo 256 of every byte but the last; the caller compares it with the last byte.
// A span of zero or one byte gives 0.
std::uint8_t additive_checksum(std::span<const std::uint8_t> frame);
inline std::uint8_t additive_checksum(const std::uint8_t* data, std::size_t length) {
    return additive_checksum(std::span<const std::uint8_t>(data, length));
}

// Stores the sum of every byte but the last into the last byte; an empty frame is left alone.
void update_checksum(std::span<std::uint8_t> frame);

}  // namespace corvane::protocol
