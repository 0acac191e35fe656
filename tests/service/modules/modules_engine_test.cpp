/*
 * Starts a full engine and checks, from its log, that the Vantor_UX module and then the Ovra
 * module are created in that order. It also checks that Ovra adds one command handler plugin,
 * which answers `set_oscillator`, and that stopping the engine removes the plugin again.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/module.hpp"
#include "service/engine.hpp"
#include "service/manager/command_handler_plugin.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"

namespace corvane::service {
namespace {

TEST(service_modules, engine_creates_vantor_ux_then_ovra_and_ovra_takes_commands_while_it_lives) {
    // The module registry is cleared before and after the test, so it starts and ends empty.
    core::modules::clear();
    test::io_thread io;
    config::engine_config cfg;
    // Every server on a port of its own choosing.
    cfg.networking.port = 0;
    cfg.networking.port_3_1 = 0;
    cfg.networking.events_port = 0;
    cfg.extensions.zelvo_grip_stopper.enable = true;
    engine e(cfg, io.io());
    // The count is taken before `start`, so the checks below show that start adds exactly one
    // plugin and stop removes it.
    const auto plugins_before = command_handler_plugins()->size();
    // Capture begins before `start` so that the module creation messages are caught.
    test::log_capture logs;
    ASSERT_TRUE(e.start());
    std::vector<std::string> created;
    for (const auto& m : logs.messages()) {
        // An `rfind` at position 0 is a prefix test.
        if (m.rfind("Creating module : ", 0) == 0) {
            created.push_back(m);
        }
    }
    EXPECT_EQ(created, (std::vector<std::string>{"Creating module : Vantor_UX", "Creating module : Ovra"}));
    ASSERT_EQ(command_handler_plugins()->size(), plugins_before + 1);
    int kind = 0;
    EXPECT_TRUE(command_handler_plugins()->back()->get_command_kind(1, "set_oscillator", kind));
    EXPECT_EQ(kind, 2);
    // The stopper starts on the first tick with its switch on.
    EXPECT_TRUE(logs.wait_for("--- starting the zelvo grip stopper extension"));
    e.stop();
    EXPECT_EQ(command_handler_plugins()->size(), plugins_before);
    // After stop, session commands are left enabled.
    EXPECT_TRUE(e.get_context().session_commands_enable.load());
    core::modules::clear();
}

}  // namespace
}  // namespace corvane::service
