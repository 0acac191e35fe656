#pragma once
// ovra_module: the Ovra service module: two vibration channels fed by a playback clock thread (no sound
// device is used) and the command handler plugin that binds them to arms. Created and destroyed by the
// module registry on the engine's controlling thread; update on the main-loop thread steps both
// channels under the context's gate and force scale, and releases a channel whose arm has left the
// devices manager. The handler is registered with the sessions for the module's whole life and
// unregistered before the channels go. Without an engine it registers nothing (logged).

#include <memory>
#include <string_view>

#include "core/module.hpp"
#include "devices/vantor3/vantor3.hpp"
#include "service/manager/devices_manager.hpp"
#include "service/modules/Ovra/audio_vibration.hpp"
#include "service/modules/Ovra/command_handler.hpp"

using audio_vibration_subsystem = basic_audio_vibration_subsystem<corvane::devices::vantor3>;
using audio_vibration = basic_audio_vibration<corvane::devices::vantor3>;
using command_handler = basic_command_handler<corvane::service::devices_manager, corvane::devices::vantor3>;

class ovra_module : public corvane::core::module {
public:
    static constexpr std::string_view NAME = "Ovra";

    ovra_module();
    ~ovra_module() override;

    void update() override;

    audio_vibration& vibration() { return *_audio_vibration; }

private:
    std::unique_ptr<audio_vibration> _audio_vibration;
    corvane::service::devices_manager* _devices_manager = nullptr;
    std::shared_ptr<command_handler> _command_handler;
};
