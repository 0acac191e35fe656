#pragma once
// oscillator: one waveform generator (sine, square, triangle, sawtooth) at a fixed sample rate, with
// amplitude and frequency setters. Changing the shape or the frequency keeps the phase, so the
// signal never jumps in time. oscillator_pair sums two of them, the signal of one vibration channel.
// Not synchronised: the vibration channel that owns them guards them. Never allocates.

#include <cstdint>

// Numbering shared with the command payloads.
enum class oscillator_shape : std::int32_t { sine_wave = 0, square_wave = 1, triangle_wave = 2, saw_wave = 3 };

class oscillator {
public:
    static constexpr double SAMPLE_RATE = 16000.0;

    void set_type(oscillator_shape shape) { _shape = shape; }
    void set_amplitude(double amplitude) { _amplitude = amplitude; }
    void set_frequency(double frequency) { _frequency = frequency; }

    oscillator_shape type() const { return _shape; }
    double amplitude() const { return _amplitude; }
    double frequency() const { return _frequency; }
    // Position within the current period, 0 <= phase < 1.
    double phase() const { return _phase; }

    // Writes the next n samples into out, or adds them to what is there.
    void read(float* out, std::uint64_t n);
    void accumulate(float* out, std::uint64_t n);

    // The waveform of a shape at a phase in [0, 1), between -1 and 1.
    static double wave(oscillator_shape shape, double phase);

private:
    template <bool ADD>
    void generate(float* out, std::uint64_t n);

    oscillator_shape _shape = oscillator_shape::sine_wave;
    double _amplitude = 0.0;
    double _frequency = 440.0;
    double _phase = 0.0;
};

class oscillator_pair {
public:
    oscillator& first() { return _first; }
    oscillator& second() { return _second; }
    // Oscillator 0 is the first; any other index the second.
    oscillator& at(std::int32_t index) { return index == 0 ? _first : _second; }

    // The next n samples of the sum of both oscillators.
    void read(float* out, std::uint64_t n);

private:
    oscillator _first;
    oscillator _second;
};
