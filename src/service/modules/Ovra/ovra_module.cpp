#include "service/modules/Ovra/ovra_module.hpp"

#include "core/log.hpp"
#include "core/math/frame_time.hpp"
#include "service/engine.hpp"

template class basic_audio_vibration_subsystem<corvane::devices::vantor3>;
template class basic_audio_vibration<corvane::devices::vantor3>;
template class basic_command_handler<corvane::service::devices_manager, corvane::devices::vantor3>;

namespace {
corvane::service::engine* engine_instance() { return corvane::service::engine::get_instance(); }
}  // namespace

ovra_module::ovra_module()
    : _audio_vibration(
          std::make_unique<audio_vibration>(engine_instance() ? &engine_instance()->get_context() : nullptr)) {
    corvane::service::engine* service = engine_instance();
    FAIL_COND_MSG(service == nullptr, "no engine: the Ovra module takes no commands");
    _devices_manager = &service->get_devices_manager();
    _command_handler = std::make_shared<command_handler>(_audio_vibration.get(), _devices_manager);
    corvane::service::register_command_handler_plugin(_command_handler);
}

ovra_module::~ovra_module() {
    if (_command_handler) {
        corvane::service::unregister_command_handler_plugin(_command_handler);
        // A batch under way may still hold the handler: it must not reach the channels below.
        _command_handler->detach();
    }
    _command_handler.reset();
    _audio_vibration.reset();
}

void ovra_module::update() {
    // A channel does not outlive its arm in the devices manager (removed, stopped or re-plugged).
    _audio_vibration->update(corvane::core::frame_delta_seconds,
                             [this](const std::shared_ptr<corvane::devices::vantor3>& arm) {
                                 return _devices_manager == nullptr || ovra::is_listed(*_devices_manager, arm);
                             });
}
