/*
 * Builds the service context from two configuration sections and gives the screensaver and stopper
 * switches setters that log each change before storing it.
 */
#include "service/context.hpp"

#include "core/log.hpp"

namespace corvane::service {

namespace {
const char* enabled_text(bool enable) { return enable ? "enabled" : "disabled"; }
}  // namespace

// The hall threshold is only ever set here, and session_commands_enable starts true.
context::context(const config::other_config& other, const config::extensions_config& extensions)
    : _force_scale(other.force_scale),
      _serial_enable(other.serial_enable),
      _screensaver_enable(extensions.screensaver.enable),
      _zelvo_grip_stopper_enable(extensions.zelvo_grip_stopper.enable),
      _zelvo_grip_stopper_hall(extensions.zelvo_grip_stopper.hall) {}

// Every call is logged, even one that stores the value already held.
void context::set_screensaver_enable(bool enable) {
    LOG_INFO("screensaver {}", enabled_text(enable));
    _screensaver_enable.store(enable);
}

void context::set_zelvo_grip_stopper_enable(bool enable) {
    LOG_INFO("zelvo grip stopper {}", enabled_text(enable));
    _zelvo_grip_stopper_enable.store(enable);
}

}  // namespace corvane::service
