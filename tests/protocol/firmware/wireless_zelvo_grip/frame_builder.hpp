/*
 * Builds wireless grip frames byte by byte for tests, without using the library's structs.
 * status_frame, handle_info_frame and transceiver_info_frame lay out a header, a length byte and
 * little-endian fields, then pass the bytes to with_checksum. on_wire then applies SLIP escaping
 * and appends the END byte, so the order is build, checksum, encode.
 */
#pragma once
// Test-side frame bytes written out by hand (independent of the library's structs).

#include <cstdint>
#include <vector>

namespace corvane::test {

using bytes = std::vector<std::uint8_t>;

// Appends the additive checksum of every byte so far.
inline bytes with_checksum(bytes frame) {
    std::uint8_t sum = 0;
    for (auto b : frame) {
        // The cast wraps the sum modulo 256. For example, C2 00 03 00 01 02 sums to 200, so the
        // appended checksum is 0xC8.
        sum = static_cast<std::uint8_t>(sum + b);
    }
    frame.push_back(sum);
    return frame;
}

// Escaped frame followed by END.
inline bytes on_wire(const bytes& frame) {
    bytes out;
    for (auto b : frame) {
        // A raw 0xC0 would end the frame early, so it becomes DB DC. A raw 0xDB must also be
        // escaped, as DB DD, so that the reader can tell data apart from an escape.
        if (b == 0xC0) {
            out.insert(out.end(), {0xDB, 0xDC});
        } else if (b == 0xDB) {
            out.insert(out.end(), {0xDB, 0xDD});
        } else {
            out.push_back(b);
        }
    }
    // END is written only after the data; there is no leading END.
    out.push_back(0xC0);
    return out;
}

// Status frame (19 bytes, or 31 with 12 extension bytes) before encoding.
inline bytes status_frame(std::uint8_t status, std::uint16_t id, std::uint16_t w, std::uint16_t x, std::uint16_t y,
                          std::uint16_t z, std::uint8_t battery, bool extended = false, std::uint8_t ext_seed = 0) {
    // The length byte is 14 for the plain layout and 26 with the 12 extension bytes. The id goes
    // low byte first, so 0xDBC0 is written as C0 DB.
    bytes f = {0xDA, 0x00, extended ? std::uint8_t{26} : std::uint8_t{14}, 0x00, status,
               static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 0x00, 0x00};
    for (std::uint16_t q : {w, x, y, z}) {
        f.push_back(static_cast<std::uint8_t>(q));
        f.push_back(static_cast<std::uint8_t>(q >> 8));
    }
    f.push_back(battery);
    if (extended) {
        for (int i = 0; i < 12; ++i) {
            // Extension bytes count up from ext_seed and wrap at 256, so seed 0x10 gives 0x10
            // through 0x1B.
            f.push_back(static_cast<std::uint8_t>(ext_seed + i));
        }
    }
    return with_checksum(f);
}

inline bytes handle_info_frame(std::uint8_t error, std::uint8_t extra, std::uint16_t id, std::uint8_t type,
                               std::uint8_t hw, std::uint8_t major, std::uint8_t minor) {
    // Eleven bytes plus the checksum make 12, the smallest handle info the classifier accepts.
    return with_checksum({0xD0, 0x00, 0x08, error, extra, static_cast<std::uint8_t>(id),
                          static_cast<std::uint8_t>(id >> 8), type, hw, major, minor});
}

inline bytes transceiver_info_frame(std::uint8_t major, std::uint8_t minor) {
    return with_checksum({0xC2, 0x00, 0x03, 0x00, major, minor});
}

}  // namespace corvane::test
