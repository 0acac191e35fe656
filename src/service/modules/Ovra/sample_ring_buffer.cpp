/*
 * Stores samples in a power-of-two array with read and write indices wrapped by masking. A
 * separate count tells full from empty when the indices meet. push frees room by advancing the
 * read index, so the write it calls stores all n.
 */
#include "service/modules/Ovra/sample_ring_buffer.hpp"

#include <algorithm>
#include <cstring>

void sample_ring_buffer::clear() {
    _write_index = 0;
    _read_index = 0;
    _count = 0;
}

void sample_ring_buffer::push(const float* samples, std::uint64_t n) {
    if (n >= CAPACITY) {
        clear();
        // Only the last 4096 given fit: with n = 5000 the first 904 are skipped and the ring
        // restarts empty.
        samples += n - CAPACITY;
        n = CAPACITY;
    } else {
        const std::uint64_t free = CAPACITY - _count;
        if (n > free) {
            const std::uint64_t drop = n - free;
            if (drop >= _count) {
                clear();
            } else {
                _read_index = (_read_index + drop) & MASK;
                _count -= drop;
            }
        }
    }
    write(samples, n);
}

std::uint64_t sample_ring_buffer::write(const float* samples, std::uint64_t n) {
    const std::uint64_t m = std::min(n, CAPACITY - _count);
    // The copy splits at the array end: with write index 4000 and 200 samples, 96 go to the end
    // and 104 to the front.
    const std::uint64_t first = std::min(m, CAPACITY - _write_index);
    std::memcpy(_data.data() + _write_index, samples, first * sizeof(float));
    _write_index = (_write_index + first) & MASK;
    std::memcpy(_data.data() + _write_index, samples + first, (m - first) * sizeof(float));
    _write_index = (_write_index + (m - first)) & MASK;
    _count += m;
    return m;
}

std::uint64_t sample_ring_buffer::pop(float* out, std::uint64_t n) {
    const std::uint64_t m = std::min(n, _count);
    const std::uint64_t first = std::min(m, CAPACITY - _read_index);
    std::memcpy(out, _data.data() + _read_index, first * sizeof(float));
    _read_index = (_read_index + first) & MASK;
    std::memcpy(out + first, _data.data() + _read_index, (m - first) * sizeof(float));
    _read_index = (_read_index + (m - first)) & MASK;
    _count -= m;
    return m;
}
