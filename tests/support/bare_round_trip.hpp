#pragma once
// The baseline of the serial benchmarks: one blocking 13-byte request (code then a zero payload) and
// its 25-byte joints-state reply on a raw descriptor of a simulator's line, with no client between.
// Header-only.

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace corvane::test {

inline bool bare_round_trip(int fd, std::uint8_t request_code) {
    std::uint8_t out[13] = {request_code};
    if (::write(fd, out, sizeof(out)) != static_cast<ssize_t>(sizeof(out))) {
        return false;
    }
    std::uint8_t in[25];
    std::size_t got = 0;
    while (got < sizeof(in)) {
        const ssize_t n = ::read(fd, in + got, sizeof(in) - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return in[0] == 0x2B;
}

}  // namespace corvane::test
