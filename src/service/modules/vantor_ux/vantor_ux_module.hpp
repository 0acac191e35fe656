#pragma once
// vantor_ux_module: the Vantor_UX service module: the screensaver, then the handle-drop stopper, once
// per main-loop tick. Created and destroyed by the module registry on the engine's controlling thread;
// updated on the main-loop thread. Settings come from the engine's configuration ("extensions"); the
// context's switches turn the two features on and off. Destroying it hands back every arm the
// screensaver holds and opens the session gate. Without an engine it does nothing (logged).

#include <memory>
#include <string_view>

#include "core/module.hpp"
#include "devices/vantor3/vantor3.hpp"
#include "devices/wireless_zelvo_grip/wireless_zelvo_grip.hpp"
#include "devices/zelvo_grip/zelvo_grip.hpp"
#include "service/manager/devices_manager.hpp"
#include "service/modules/vantor_ux/screensaver.hpp"
#include "service/modules/vantor_ux/zelvo_grip_stopper.hpp"

namespace corvane::service {

using screensaver_extension = basic_screensaver_extension<devices_manager, devices::vantor3>;
using zelvo_grip_stopper =
    basic_zelvo_grip_stopper<devices_manager, devices::vantor3, devices::zelvo_grip, devices::wireless_zelvo_grip>;

class vantor_ux_module : public core::module {
public:
    static constexpr std::string_view NAME = "Vantor_UX";

    vantor_ux_module();
    ~vantor_ux_module() override;

    void update() override;

private:
    std::unique_ptr<screensaver_extension> _screensaver;
    std::unique_ptr<zelvo_grip_stopper> _stopper;
};

}  // namespace corvane::service
