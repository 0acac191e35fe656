#pragma once
// One vibration channel: a weak binding to an arm, two summed oscillators, the ring of samples the
// playback clock fills and the per-tick step that turns the newest due sample into the arm's force
// (0, 0, s). Not synchronised itself: every call is made with the owning audio_vibration's mutex
// held (clock thread: fill; main-loop thread: update; session threads: bind and set_oscillator).
// Written over the arm type so the step can drive test arms; the service uses devices::vantor3.
// The arm needs is_spoofing() and set_cursor_force(x, y, z). Nothing fails; nothing is logged.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/math/frame_time.hpp"
#include "service/modules/Ovra/oscillator.hpp"
#include "service/modules/Ovra/sample_ring_buffer.hpp"

namespace ovra {

using clock_function = corvane::core::time_point (*)();

inline constexpr double SAMPLE_RATE = 16000.0;
inline constexpr float ACTIVITY_THRESHOLD = 0.001F;
inline constexpr std::chrono::milliseconds RELEASE_AFTER{100};
inline constexpr std::size_t SIGNAL_BUFFER_SIZE = 4096;

// Samples due for a tick interval: rounded to the nearest, halves away from zero.
inline std::int32_t samples_for_interval(double seconds) {
    return static_cast<std::int32_t>(std::llround(seconds * SAMPLE_RATE));
}

inline bool is_active(float sample) { return std::fabs(sample) >= ACTIVITY_THRESHOLD; }

}  // namespace ovra

template <class Arm>
class basic_audio_vibration_subsystem {
public:
    explicit basic_audio_vibration_subsystem(ovra::clock_function clock = &corvane::core::now) : _clock(clock) {}

    basic_audio_vibration_subsystem(const basic_audio_vibration_subsystem&) = delete;
    basic_audio_vibration_subsystem& operator=(const basic_audio_vibration_subsystem&) = delete;

    // One main-loop tick: pops the samples due over the interval and sends the last one as the arm's
    // force, unless the arm is taken over (spoofing) or commands are closed; releases the channel
    // after more than 100 ms without an active sample.
    void update(double frame_delta_seconds, bool commands_open) {
        const std::shared_ptr<Arm> arm = _device.lock();
        if (!arm) {
            return;
        }
        const std::int32_t n = ovra::samples_for_interval(frame_delta_seconds);
        if (n <= 0) {
            return;
        }
        std::array<float, ovra::SIGNAL_BUFFER_SIZE> popped;
        const auto wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), popped.size());
        const std::uint64_t k = _samples.pop(popped.data(), wanted);
        if (k == 0) {
            return;
        }
        const float s = popped[k - 1];
        if (ovra::is_active(s)) {
            _last_active = _clock();
        }
        // The stopper holds the arms while commands are closed, and a spoofed arm belongs to the
        // screensaver: neither is driven, but the channel keeps its clock and may still be released.
        if (commands_open && !arm->is_spoofing()) {
            arm->set_cursor_force(0.0F, 0.0F, s);
        }
        if (_clock() - _last_active > ovra::RELEASE_AFTER) {
            release();
        }
    }

    bool is_bound() const { return !_device.expired(); }
    bool is_bound_to(const Arm* arm) const {
        const auto bound = _device.lock();
        return bound && bound.get() == arm;
    }

    // A newly bound arm gets the full release delay before its first tick can free the channel.
    void bind(const std::shared_ptr<Arm>& arm) {
        if (!is_bound_to(arm.get())) {
            _last_active = _clock();
        }
        _device = arm;
    }
    void release() { _device.reset(); }

    // Oscillator 0 is the first generator, any other value the second. Binding is left as it is.
    void set_oscillator(std::int32_t index, oscillator_shape shape, float amplitude, float frequency) {
        oscillator& generator = _signal.at(index);
        generator.set_type(shape);
        generator.set_amplitude(static_cast<double>(amplitude));
        generator.set_frequency(static_cast<double>(frequency));
    }

    // The clock's part: the ring starts afresh with the next frame_count samples of the signal,
    // read in pieces of the signal buffer's size; the ring keeps the newest 4096.
    void fill(std::uint32_t frame_count) {
        _samples.clear();
        std::uint64_t left = frame_count;
        while (left > 0) {
            const std::uint64_t chunk = std::min<std::uint64_t>(left, _signal_buffer.size());
            _signal.read(_signal_buffer.data(), chunk);
            _samples.push(_signal_buffer.data(), chunk);
            left -= chunk;
        }
    }

    sample_ring_buffer& samples() { return _samples; }
    oscillator_pair& signal() { return _signal; }
    corvane::core::time_point last_active() const { return _last_active; }

private:
    std::weak_ptr<Arm> _device;
    oscillator_pair _signal;
    sample_ring_buffer _samples;
    std::array<float, ovra::SIGNAL_BUFFER_SIZE> _signal_buffer{};
    corvane::core::time_point _last_active{};
    const ovra::clock_function _clock;
};
