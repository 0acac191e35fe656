#pragma once
// Settings the running service changes and several threads read: the gate that lets sessions apply
// command batches, the force scale, the serial networking switch, the screensaver and handle-drop
// stopper switches and the stopper's hall threshold. Owned by the engine, built from the
// configuration. Every field is atomic (sequentially consistent); no lock, no two fields change together.

#include <atomic>
#include <cstdint>

#include "core/config/engine_config.hpp"

namespace corvane::service {

class context {
public:
    context(const config::other_config& other, const config::extensions_config& extensions);

    context(const context&) = delete;
    context& operator=(const context&) = delete;

    float get_force_scale() const { return _force_scale.load(); }
    void set_force_scale(float scale) { _force_scale.store(scale); }

    bool is_serial_enabled() const { return _serial_enable.load(); }
    void set_serial_enable(bool enable) { _serial_enable.store(enable); }

    bool is_screensaver_enabled() const { return _screensaver_enable.load(); }
    void set_screensaver_enable(bool enable);

    bool is_zelvo_grip_stopper_enabled() const { return _zelvo_grip_stopper_enable.load(); }
    void set_zelvo_grip_stopper_enable(bool enable);

    std::uint32_t get_zelvo_grip_stopper_hall() const { return _zelvo_grip_stopper_hall.load(); }

    // Written by the handle-drop stopper on the main-loop thread, read by the session server threads.
    std::atomic<bool> session_commands_enable{true};

private:
    std::atomic<float> _force_scale;
    std::atomic<bool> _serial_enable;
    std::atomic<bool> _screensaver_enable;
    std::atomic<bool> _zelvo_grip_stopper_enable;
    std::atomic<std::uint32_t> _zelvo_grip_stopper_hall;
};

}  // namespace corvane::service
