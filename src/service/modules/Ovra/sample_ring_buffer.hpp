#pragma once
// sample_ring_buffer: a fixed ring of 4096 float samples. push keeps the newest samples and drops the
// oldest when full; write stores only what fits; pop takes the oldest. Not synchronised: its owner
// (the vibration channel) guards it. Never allocates, never fails.

#include <array>
#include <cstdint>

class sample_ring_buffer {
public:
    static constexpr std::uint64_t CAPACITY = 4096;
    static constexpr std::uint64_t MASK = CAPACITY - 1;
    static_assert((CAPACITY & MASK) == 0, "ring capacity is a power of two");

    void clear();
    // Stores all n samples, dropping the oldest (or all but the last 4096 given) when there is no room.
    void push(const float* samples, std::uint64_t n);
    // Stores as many of the n samples as fit; returns how many.
    std::uint64_t write(const float* samples, std::uint64_t n);
    // Takes up to n of the oldest samples; returns how many.
    std::uint64_t pop(float* out, std::uint64_t n);

    std::uint64_t count() const { return _count; }
    std::uint64_t read_index() const { return _read_index; }
    std::uint64_t write_index() const { return _write_index; }

private:
    std::array<float, CAPACITY> _data{};
    std::uint64_t _write_index = 0;
    std::uint64_t _read_index = 0;
    std::uint64_t _count = 0;
};
