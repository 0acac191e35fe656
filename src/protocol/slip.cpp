/*
 * Frames byte buffers for the serial link with SLIP and computes its one-byte additive checksum.
 * slip_encode turns each END and ESC into a two-byte pair and closes the frame with one END.
 * slip_decode reverses the pairs and appends to the caller's buffer, so chunks can accumulate.
 * update_checksum stores the additive checksum of all but the last byte into that last byte.
 */
#include "protocol/slip.hpp"

namespace corvane::protocol {

void slip_encode(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) {
    output.clear();
    // The worst case escapes every byte and adds the trailing END, so {END, 0x01} becomes {ESC,
    // ESC_END, 0x01, END}.
    output.reserve(input.size() * 2 + 1);
    for (const std::uint8_t byte : input) {
        if (byte == SLIP_END) {
            output.push_back(SLIP_ESC);
            output.push_back(SLIP_ESC_END);
        } else if (byte == SLIP_ESC) {
            output.push_back(SLIP_ESC);
            output.push_back(SLIP_ESC_ESC);
        } else {
            output.push_back(byte);
        }
    }
    output.push_back(SLIP_END);
}

bool slip_decode(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output) {
    return slip_decode(std::span<const std::uint8_t>(input), output);
}

bool slip_decode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) {
    // These checks come before the loop, so a rejected chunk leaves output as it was.
    if (input.empty() || input.back() == SLIP_ESC) {
        return false;
    }
    const std::size_t size = input.size();
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = input[i];
        if (byte == SLIP_END) {
            continue;
        }
        if (byte == SLIP_ESC) {
            // The last byte is not ESC, so input[i + 1] exists.
            const std::uint8_t next = input[i + 1];
            if (next == SLIP_ESC_END) {
                output.push_back(SLIP_END);
                ++i;
            } else if (next == SLIP_ESC_ESC) {
                output.push_back(SLIP_ESC);
                ++i;
            }
            // Otherwise the ESC alone is dropped and the next byte is handled on its own.
            continue;
        }
        output.push_back(byte);
    }
    return true;
}

std::uint8_t additive_checksum(std::span<const std::uint8_t> frame) {
    std::uint8_t sum = 0;
    if (frame.empty()) {
        return sum;
    }
    // The loop stops one byte short, skipping the checksum slot: {0x10, 0xF5, x} sums to 0x105,
    // which is kept as 0x05.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    return sum;
}

void update_checksum(std::span<std::uint8_t> frame) {
    if (frame.empty()) {
        return;
    }
    frame.back() = additive_checksum(std::span<const std::uint8_t>(frame.data(), frame.size()));
}

}  // namespace corvane::protocol
