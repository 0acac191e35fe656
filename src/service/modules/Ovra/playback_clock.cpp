/*
 * Runs a thread that sleeps on a condition variable until the next period boundary or until stop
 * clears the running flag. Each time it wakes, it computes the frames due from elapsed
 * steady-clock time and hands them to the callback with the mutex released. start resets the count
 * and spawns the thread; stop clears the flag, wakes the thread and joins it.
 */
#include "service/modules/Ovra/playback_clock.hpp"

#include <limits>

namespace {
using clock = std::chrono::steady_clock;
}  // namespace

playback_clock::playback_clock(data_callback callback, void* user_data)
    : _callback(callback), _user_data(user_data) {}

playback_clock::~playback_clock() { stop(); }

void playback_clock::start() {
    std::lock_guard lock(_mutex);
    if (_running) {
        return;
    }
    _running = true;
    _frames_delivered = 0;
    _thread = std::thread([this] { run(); });
}

void playback_clock::stop() {
    {
        std::lock_guard lock(_mutex);
        _running = false;
    }
    _wake.notify_all();
    if (_thread.joinable()) {
        _thread.join();
    }
}

bool playback_clock::is_started() const {
    std::lock_guard lock(_mutex);
    return _running;
}

std::uint64_t playback_clock::frames_delivered() const {
    std::lock_guard lock(_mutex);
    return _frames_delivered;
}

void playback_clock::run() {
    const auto started = clock::now();
    auto next_wake = started + PERIOD;
    std::uint64_t delivered = 0;
    std::unique_lock lock(_mutex);
    while (true) {
        _wake.wait_until(lock, next_wake, [this] { return !_running; });
        if (!_running) {
            return;
        }
        const auto now = clock::now();
        const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started).count();
        // Whole seconds apart, so the product cannot overflow however long the clock runs.
        const auto ns = static_cast<std::uint64_t>(elapsed_ns);
        // At 2.5 s elapsed: 2 × 16000 + 500000000 × 16000 / 1000000000 = 32000 + 8000 = 40000
        // frames due.
        const std::uint64_t due =
            ns / 1'000'000'000ULL * SAMPLE_RATE + ns % 1'000'000'000ULL * SAMPLE_RATE / 1'000'000'000ULL;
        const std::uint64_t frames = due - delivered;
        delivered = due;
        _frames_delivered = delivered;
        // A late wake-up is made up now; the next one keeps to the period grid.
        while (next_wake <= now) {
            next_wake += PERIOD;
        }
        if (frames == 0) {
            continue;
        }
        // Unlocked during callbacks, so a callback can read frames_delivered or is_started and
        // stop can clear the flag without waiting.
        lock.unlock();
        std::uint64_t left = frames;
        while (left > 0) {
            // Splits an oversized backlog into chunks that fit the callback's 32-bit frame count.
            const auto count = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(left, std::numeric_limits<std::uint32_t>::max()));
            _callback(*this, count);
            left -= count;
        }
        lock.lock();
    }
}
