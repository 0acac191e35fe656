/*
 * Produces each oscillator's samples by evaluating its shape's waveform at a running phase, which
 * advances by frequency over sample rate per sample. The pair writes its first oscillator's
 * samples, then adds its second's onto them.
 */
#include "service/modules/Ovra/oscillator.hpp"

#include <cmath>
#include <numbers>

double oscillator::wave(oscillator_shape shape, double phase) {
    switch (shape) {
        case oscillator_shape::sine_wave:
            return std::sin(2.0 * std::numbers::pi * phase);
        case oscillator_shape::square_wave:
            return phase < 0.5 ? 1.0 : -1.0;
        case oscillator_shape::triangle_wave:
            // Rises from 0 to 1 over the first quarter, falls to -1 at three quarters, back to 0.
            if (phase < 0.25) {
                return 4.0 * phase;
            }
            if (phase < 0.75) {
                return 2.0 - 4.0 * phase;
            }
            return 4.0 * phase - 4.0;
        case oscillator_shape::saw_wave:
            // Rises from 0 to 1 over the first half, jumps to -1 and rises to 0.
            return phase < 0.5 ? 2.0 * phase : 2.0 * phase - 2.0;
    }
    return 0.0;
}

template <bool ADD>
void oscillator::generate(float* out, std::uint64_t n) {
    // At 440 Hz and 16000 Hz the phase advances 0.0275 per sample, so one period spans about 36
    // samples.
    const double step = _frequency / SAMPLE_RATE;
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto sample = static_cast<float>(_amplitude * wave(_shape, _phase));
        if constexpr (ADD) {
            out[i] += sample;
        } else {
            out[i] = sample;
        }
        _phase += step;
        // Drops whole periods to keep the phase in [0, 1), even when one step exceeds a full
        // period.
        _phase -= std::floor(_phase);
    }
}

void oscillator::read(float* out, std::uint64_t n) { generate<false>(out, n); }

void oscillator::accumulate(float* out, std::uint64_t n) { generate<true>(out, n); }

void oscillator_pair::read(float* out, std::uint64_t n) {
    _first.read(out, n);
    _second.accumulate(out, n);
}
