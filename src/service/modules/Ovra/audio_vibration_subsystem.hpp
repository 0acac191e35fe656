#pragma once
// One vibration channel: a weak binding to an arm, two summed oscillators, each with a weak link to
// the session that set it, the ring of samples the playback clock fills and the per-tick step that
// turns the newest due sample into the arm's force (0, 0, s). An oscillator whose session has gone
// falls silent (amplitude 0), so the channel lets go as if that session had set it so. A channel
// bound to another arm than the one it last served (by device id) starts silent: its oscillators
// never drive an arm their sessions did not address; the same arm coming back keeps them.
// Not synchronised itself: every call is made with the owning audio_vibration's mutex held (clock
// thread: fill; main-loop thread: update; session threads: bind and set_oscillator).
// Written over the arm type so the step can drive test arms; the service uses devices::vantor3.
// The arm needs is_spoofing() and set_cursor_force(x, y, z). Nothing fails; nothing is logged.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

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

// True while the devices manager still lists this very arm under its id: false once it was removed,
// stopped (its id is cleared) or replaced by a new object on a re-plug.
template <class Manager, class Arm>
bool is_listed(Manager& devices_manager, const std::shared_ptr<Arm>& arm) {
    std::shared_ptr<Arm> listed;
    return devices_manager.find_vantor3(arm->id(), listed) && listed == arm;
}

}  // namespace ovra

template <class Arm>
class basic_audio_vibration_subsystem {
public:
    explicit basic_audio_vibration_subsystem(ovra::clock_function clock = &corvane::core::now) : _clock(clock) {}

    basic_audio_vibration_subsystem(const basic_audio_vibration_subsystem&) = delete;
    basic_audio_vibration_subsystem& operator=(const basic_audio_vibration_subsystem&) = delete;

    // One main-loop tick: pops the samples due over the interval and sends the last one, times the
    // force scale, as the arm's force, unless the arm is taken over (spoofing) or commands are
    // closed; releases the channel after more than 100 ms without an active sample. In the tick that
    // finds an oscillator's session gone, the samples it shaped are dropped and a zero force is sent.
    void update(double frame_delta_seconds, bool commands_open, float force_scale = 1.0F) {
        const bool orphaned = silence_orphans();
        const std::shared_ptr<Arm> arm = _device.lock();
        if (!arm) {
            return;
        }
        float s = 0.0F;
        if (!orphaned) {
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
            s = popped[k - 1];
            if (ovra::is_active(s)) {
                _last_active = _clock();
            }
        }
        // The stopper holds the arms while commands are closed, and a spoofed arm belongs to the
        // screensaver: neither is driven, but the channel keeps its clock and may still be released.
        if (commands_open && !arm->is_spoofing()) {
            arm->set_cursor_force(0.0F, 0.0F, s * force_scale);
        }
        if (_clock() - _last_active > ovra::RELEASE_AFTER) {
            release();
        }
    }

    // Releases the channel when its arm is no longer the one listed (listed(arm) false).
    template <class Listed>
    void release_unlisted(Listed& listed) {
        const std::shared_ptr<Arm> arm = _device.lock();
        if (arm && !listed(arm)) {
            release();
        }
    }

    bool is_bound() const { return !_device.expired(); }
    bool is_bound_to(const Arm* arm) const {
        const auto bound = _device.lock();
        return bound && bound.get() == arm;
    }

    // A newly bound arm gets the full release delay before its first tick can free the channel. An
    // arm of another id than the last one served gets silent oscillators and an empty ring; the same
    // id (the arm re-plugged) resumes what its sessions set.
    void bind(const std::shared_ptr<Arm>& arm, const std::string& device_id) {
        if (!is_bound_to(arm.get())) {
            _last_active = _clock();
        }
        if (device_id != _device_id) {
            silence();
            _device_id = device_id;
        }
        _device = arm;
    }
    void release() { _device.reset(); }

    // The id of the last arm bound here, kept after the release; empty while none was.
    const std::string& last_served() const { return _device_id; }

    // Oscillator 0 is the first generator, any other value the second. Binding is left as it is.
    // The owner (the session that set it, or none) is held weakly: once it is gone, the oscillator
    // falls silent at the next tick.
    void set_oscillator(std::int32_t index, oscillator_shape shape, float amplitude, float frequency,
                        const std::shared_ptr<const void>& owner = nullptr) {
        oscillator& generator = _signal.at(index);
        generator.set_type(shape);
        generator.set_amplitude(static_cast<double>(amplitude));
        generator.set_frequency(static_cast<double>(frequency));
        _owners[owner_slot(index)] = {owner, owner != nullptr};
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
    struct owner_link {
        std::weak_ptr<const void> session;
        bool set = false;
    };

    static std::size_t owner_slot(std::int32_t index) { return index == 0 ? 0 : 1; }

    // Both oscillators back to their construction values, without owners; nothing shaped by them is left.
    void silence() {
        _signal = oscillator_pair{};
        _owners = {};
        _samples.clear();
    }

    // Oscillators whose session has gone get amplitude 0; the ring, shaped by them, is emptied.
    // True when any did.
    bool silence_orphans() {
        bool silenced = false;
        for (std::size_t slot = 0; slot < _owners.size(); ++slot) {
            owner_link& owner = _owners[slot];
            if (owner.set && owner.session.expired()) {
                owner = {};
                _signal.at(static_cast<std::int32_t>(slot)).set_amplitude(0.0);
                silenced = true;
            }
        }
        if (silenced) {
            _samples.clear();
        }
        return silenced;
    }

    std::weak_ptr<Arm> _device;
    std::string _device_id;  // of the last arm bound, kept after the release
    oscillator_pair _signal;
    std::array<owner_link, 2> _owners{};
    sample_ring_buffer _samples;
    std::array<float, ovra::SIGNAL_BUFFER_SIZE> _signal_buffer{};
    corvane::core::time_point _last_active{};
    const ovra::clock_function _clock;
};
