#pragma once
// audio_vibration: the two vibration channels of the Ovra module and the playback clock that feeds
// them (a thread of our own at 16000 Hz instead of a sound device). One mutex guards both channels:
// the clock thread fills them, the main-loop thread steps them (update), and the session threads
// choose, bind and set them through lock() so that choice and binding are one step. The clock is
// stopped before the channels go. The context, when given, gates and scales the channels' forces:
// while its session-command switch is off no channel drives its arm, and every sample is multiplied
// by its force scale. Nothing fails; the clock's callback logs a missing instance.

#include <array>
#include <memory>
#include <mutex>

#include "core/log.hpp"
#include "service/context.hpp"
#include "service/modules/Ovra/audio_vibration_subsystem.hpp"
#include "service/modules/Ovra/playback_clock.hpp"

template <class Arm>
class basic_audio_vibration {
public:
    using subsystem = basic_audio_vibration_subsystem<Arm>;
    static constexpr std::size_t CHANNEL_COUNT = 2;

    // With start false the clock stays stopped and the channels are filled by hand (tests, benchmarks).
    explicit basic_audio_vibration(const corvane::service::context* ctx = nullptr,
                                   ovra::clock_function clock = &corvane::core::now, bool start = true)
        : _subsystems{subsystem(clock), subsystem(clock)},
          _context(ctx),
          _playback_device(&basic_audio_vibration::device_data_callback, this) {
        if (start) {
            LOG_DEBUG("Starting playback");
            _playback_device.start();
        }
    }

    ~basic_audio_vibration() { _playback_device.stop(); }

    basic_audio_vibration(const basic_audio_vibration&) = delete;
    basic_audio_vibration& operator=(const basic_audio_vibration&) = delete;

    // Main-loop thread, once per tick: releases each channel whose arm is no longer listed
    // (listed(arm) false), then steps both channels in order over the tick's interval.
    template <class Listed>
    void update(double frame_delta_seconds, Listed listed) {
        const bool open = _context == nullptr || _context->session_commands_enable.load();
        const float force_scale = _context == nullptr ? 1.0F : _context->get_force_scale();
        std::lock_guard lock(_mutex);
        for (auto& channel : _subsystems) {
            channel.release_unlisted(listed);
            channel.update(frame_delta_seconds, open, force_scale);
        }
    }
    // Every bound arm counted as listed.
    void update(double frame_delta_seconds) {
        update(frame_delta_seconds, [](const std::shared_ptr<Arm>&) { return true; });
    }

    // Clock thread: every channel, bound or not, starts its ring afresh with the frames due.
    static void device_data_callback(playback_clock& device, std::uint32_t frame_count) {
        auto* instance = static_cast<basic_audio_vibration*>(device.user_data());
        if (instance == nullptr) {
            LOG_ERROR("Parameter \"instance\" is null.");
            return;
        }
        std::lock_guard lock(instance->_mutex);
        for (auto& channel : instance->_subsystems) {
            channel.fill(frame_count);
        }
    }

    // Holds the channels for the caller; use subsystems() only while the lock is held.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(_mutex); }
    std::array<subsystem, CHANNEL_COUNT>& subsystems() { return _subsystems; }
    playback_clock& playback_device() { return _playback_device; }

private:
    std::mutex _mutex;
    std::array<subsystem, CHANNEL_COUNT> _subsystems;
    const corvane::service::context* const _context;
    playback_clock _playback_device;  // last member: stopped and gone before the channels
};
