#pragma once
// playback_clock: stands in for an audio playback device. Its own thread wakes every period (10 ms)
// and calls the data callback with the number of frames due since the last call at the sample rate
// (16000 Hz). Frames are counted from the start time, so periods that come late are made up by a
// larger count and the rate does not drift. No sound device is used and no output is produced.
// start and stop from one controlling thread; the callback runs on the clock's thread only, never
// after stop returns. The clock never fails.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class playback_clock {
public:
    using data_callback = void (*)(playback_clock& device, std::uint32_t frame_count);

    static constexpr std::uint32_t SAMPLE_RATE = 16000;
    static constexpr std::chrono::milliseconds PERIOD{10};

    playback_clock(data_callback callback, void* user_data);
    ~playback_clock();

    playback_clock(const playback_clock&) = delete;
    playback_clock& operator=(const playback_clock&) = delete;

    // Starts the clock thread; a second start while running changes nothing.
    void start();
    // Stops and joins the clock thread.
    void stop();
    bool is_started() const;

    void* user_data() const { return _user_data; }
    // Frames handed to the callback since start.
    std::uint64_t frames_delivered() const;

private:
    void run();

    const data_callback _callback;
    void* const _user_data;

    mutable std::mutex _mutex;  // guards _running and _frames_delivered
    std::condition_variable _wake;
    bool _running = false;
    std::uint64_t _frames_delivered = 0;
    std::thread _thread;
};
