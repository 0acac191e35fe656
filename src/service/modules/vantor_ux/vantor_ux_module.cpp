/*
 * Builds the screensaver and the handle-drop stopper from the engine's configuration, context and
 * devices manager, and ticks both on each update, screensaver first. The two explicit
 * instantiations put their template code in this file.
 */
#include "service/modules/vantor_ux/vantor_ux_module.hpp"

#include "core/log.hpp"
#include "service/engine.hpp"

namespace corvane::service {

template class basic_screensaver_extension<devices_manager, devices::vantor3>;
template class basic_zelvo_grip_stopper<devices_manager, devices::vantor3, devices::zelvo_grip,
                                        devices::wireless_zelvo_grip>;

vantor_ux_module::vantor_ux_module() {
    engine* service = engine::get_instance();
    // If there is no engine, both pointers stay null, which is why update checks each one before
    // use.
    FAIL_COND_MSG(service == nullptr, "no engine: the Vantor_UX module stays idle");
    const config::engine_config config = service->get_config();
    _screensaver = std::make_unique<screensaver_extension>(config.extensions.screensaver, &service->get_context(),
                                                           &service->get_devices_manager());
    _stopper = std::make_unique<zelvo_grip_stopper>(config.extensions.zelvo_grip_stopper, &service->get_context(),
                                                    &service->get_devices_manager());
}

vantor_ux_module::~vantor_ux_module() {
    // The stopper goes first. A stopper that is still locked opens the session gate in its own
    // destructor.
    _stopper.reset();
    _screensaver.reset();
}

void vantor_ux_module::update() {
    if (_screensaver) {
        _screensaver->update();
    }
    if (_stopper) {
        _stopper->update();
    }
}

}  // namespace corvane::service
