#pragma once
// corvane::core::recurring_fault: the count of one fault that may repeat on a hot path, so that
// its warning is written at the first occurrence and then only at every REPORT_EVERY-th one, with
// the count, never once per occurrence. Lock-free; any thread.

#include <atomic>
#include <cstdint>

namespace corvane::core {

class recurring_fault {
public:
    static constexpr std::uint64_t REPORT_EVERY = 1000;

    // Counts one occurrence: its number when it is to be reported, else 0.
    std::uint64_t occur() {
        const std::uint64_t n = _count.fetch_add(1, std::memory_order_relaxed) + 1;
        return (n == 1 || n % REPORT_EVERY == 0) ? n : 0;
    }

    std::uint64_t count() const { return _count.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> _count{0};
};

}  // namespace corvane::core
