/*
 * Checks the service context, which is built from the `other` and `extensions` parts of an engine
 * configuration and holds the force scale and the serial, screensaver, grip stopper and session
 * command switches. One test checks the defaults and one checks that configured values are copied
 * in. The other two check the setters: the screensaver and grip stopper setters log an info line
 * on every call, and the force scale and serial setters and the atomic session flag store without
 * logging.
 */
#include "service/context.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace corvane::service {
namespace {

// A default-built configuration gives force scale 1.0, serial on, session commands on, screensaver
// and grip stopper off, and hall 17.
TEST(context, built_from_the_default_configuration) {
    const config::engine_config defaults;
    const context ctx(defaults.other, defaults.extensions);
    EXPECT_TRUE(ctx.session_commands_enable.load());
    EXPECT_FLOAT_EQ(ctx.get_force_scale(), 1.0F);
    EXPECT_TRUE(ctx.is_serial_enabled());
    EXPECT_FALSE(ctx.is_screensaver_enabled());
    EXPECT_FALSE(ctx.is_zelvo_grip_stopper_enabled());
    EXPECT_EQ(ctx.get_zelvo_grip_stopper_hall(), 17u);
}

// Each value is set to the opposite of its default, or to a new number, so a constructor that
// ignored the configuration would fail every check.
TEST(context, copies_the_configured_values) {
    config::engine_config cfg;
    cfg.other.force_scale = 1.5F;
    cfg.other.serial_enable = false;
    cfg.extensions.screensaver.enable = true;
    cfg.extensions.zelvo_grip_stopper.enable = true;
    cfg.extensions.zelvo_grip_stopper.hall = 40;
    const context ctx(cfg.other, cfg.extensions);
    EXPECT_FLOAT_EQ(ctx.get_force_scale(), 1.5F);
    EXPECT_FALSE(ctx.is_serial_enabled());
    EXPECT_TRUE(ctx.is_screensaver_enabled());
    EXPECT_TRUE(ctx.is_zelvo_grip_stopper_enabled());
    EXPECT_EQ(ctx.get_zelvo_grip_stopper_hall(), 40u);
}

// Five calls give five messages, including the repeated "screensaver enabled", so the setter logs
// even when the value does not change.
TEST(context, switch_setters_log_every_call_also_without_change) {
    test::log_capture logs;
    const config::engine_config defaults;
    context ctx(defaults.other, defaults.extensions);
    ctx.set_screensaver_enable(true);
    ctx.set_screensaver_enable(true);
    ctx.set_zelvo_grip_stopper_enable(true);
    ctx.set_zelvo_grip_stopper_enable(false);
    ctx.set_screensaver_enable(false);
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"screensaver enabled", "screensaver enabled",
                                                         "zelvo grip stopper enabled", "zelvo grip stopper disabled",
                                                         "screensaver disabled"}));
    const auto records = logs.records();
    // Records hold the fully qualified function name, so index 0 is the first screensaver call and
    // index 2 is the first grip stopper call.
    EXPECT_EQ(records[0].function, "corvane::service::context::set_screensaver_enable");
    EXPECT_EQ(records[2].function, "corvane::service::context::set_zelvo_grip_stopper_enable");
    EXPECT_EQ(records[0].level, core::log::severity::info);
    EXPECT_FALSE(ctx.is_screensaver_enabled());
    EXPECT_FALSE(ctx.is_zelvo_grip_stopper_enabled());
}

TEST(context, silent_setters_store_their_value) {
    test::log_capture logs;
    const config::engine_config defaults;
    context ctx(defaults.other, defaults.extensions);
    ctx.set_force_scale(0.25F);
    ctx.set_serial_enable(false);
    // The session command flag is an atomic that is written directly, without a setter.
    ctx.session_commands_enable = false;
    EXPECT_FLOAT_EQ(ctx.get_force_scale(), 0.25F);
    EXPECT_FALSE(ctx.is_serial_enabled());
    EXPECT_FALSE(ctx.session_commands_enable.load());
    // An empty record list shows that none of these three writes logs anything.
    EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace corvane::service
