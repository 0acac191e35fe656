// The settings routes on a real server: (route, body) -> (reply body, change of state), in order,
// each row acting on the state the rows before it left.
#include <cstring>

#include "http_api_fixture.hpp"
#include "support/log_capture.hpp"

namespace corvane::service::testing {
namespace {

// A float's four bytes as the arm reads them.
test::bytes float_bytes(float value) {
    // memcpy copies the float's bytes exactly as they lie in memory, with no conversion, so the
    // result follows the host's float layout and byte order.
    test::bytes out(4);
    std::memcpy(out.data(), &value, 4);
    return out;
}

// Builds the expected configuration request for a gravity row: four leading bytes, the last one 1
// or 0 for enable, then the factor's four bytes, eight in all; gravity_set(false, 0.5F) gives
// {0x0E, 0xE1, 0x01, 0x00} followed by float_bytes(0.5F).
test::bytes gravity_set(bool enable, float factor) {
    test::bytes out{0x0E, 0xE1, 0x01, static_cast<std::uint8_t>(enable ? 1 : 0)};
    const auto f = float_bytes(factor);
    out.insert(out.end(), f.begin(), f.end());
    return out;
}

// The settings held by the context; a row names what it expects after its request.
struct settings {
    float force_scale;
    bool serial;
    bool screensaver;
    bool stopper;
};

// One POST and what must hold right after it: reply is compared whole with the reply body, and
// after with all four values from current(), on refused rows too, so a refusal proves nothing
// moved.
struct row {
    const char* path;
    std::string body;
    std::string reply;
    settings after;
    const char* arm = nullptr;  // the arm that must receive `request`, alone, since the row before
    // Compared as the only change the arm saw since this row began; left empty on rows without an
    // arm, where it is never read.
    test::bytes request{};
};

class settings_endpoints : public http_api {
protected:
    // The service's starting configuration; it must agree with start in the first test (scale 1.0,
    // serial on, screensaver and stopper off), since every expected state there is derived from
    // start.
    static config::engine_config initial() {
        config::engine_config c;
        c.other.force_scale = 1.0F;
        c.other.serial_enable = true;
        c.extensions.screensaver.enable = false;
        c.extensions.zelvo_grip_stopper.enable = false;
        return c;
    }
    settings_endpoints() : http_api(initial()) {}

    // Reads the live context after each request; the braced list follows the field order of
    // settings, so swapping two bools here would swap what each check compares.
    settings current() {
        auto& ctx = service->get_context();
        return {ctx.get_force_scale(), ctx.is_serial_enabled(), ctx.is_screensaver_enabled(),
                ctx.is_zelvo_grip_stopper_enabled()};
    }
};

TEST_F(settings_endpoints, each_request_answers_and_changes_exactly_what_it_asks) {
    // The ids returned here are the strings the rows name literally ("00A1", "00B2"); the second
    // arm is added with false and the rows treat it as known but not ready.
    const std::string ready = add_arm(0x00A1);
    const std::string not_ready = add_arm(0x00B2, false);
    const std::string handle = add_handle(0x0201);
    // Stops before the rows if adding a device failed, since every arm row would then fail for an
    // unrelated reason.
    ASSERT_FALSE(HasFailure());

    const std::string range = refused("outside_valid_range: [0.0, 2.0]");
    // Passed through fmt::runtime because it is not a compile-time format string; filling it with
    // "00a1" gives "device_id(00a1) not found", so a lowercase id does not find the arm registered
    // as 00A1.
    const std::string not_found = "device_id({}) not found";
    const settings start{1.0F, true, false, false};
    // Each helper takes settings by value and returns the changed copy through the comma operator,
    // so deriving a state never alters the one it starts from.
    auto with_scale = [](settings s, float scale) { return s.force_scale = scale, s; };
    auto with_serial = [](settings s, bool on) { return s.serial = on, s; };
    auto with_screensaver = [](settings s, bool on) { return s.screensaver = on, s; };
    auto with_stopper = [](settings s, bool on) { return s.stopper = on, s; };

    const settings s0 = with_scale(start, 0.0F);
    const settings s2 = with_scale(start, 2.0F);
    const settings s05 = with_scale(start, 0.5F);
    const settings s025 = with_scale(start, 0.25F);
    // States chain as the rows do: screen keeps 0.25 and adds the screensaver, stop adds the
    // stopper, unstopped drops it, offline turns serial off.
    const settings screen = with_screensaver(s025, true);
    const settings stop = with_stopper(screen, true);
    const settings unstopped = with_stopper(screen, false);
    const settings offline = with_serial(unstopped, false);

    // Row order is part of the test: each row starts from what the rows before it left, so moving
    // one breaks its after.
    const row rows[] = {
        // Force scale: the range with both ends, refusals keep the value.
        {"/force_scale", R"({"force_scale":0})", OK_REPLY, s0},
        {"/3.1/force_scale", R"({"force_scale":2})", OK_REPLY, s2},
        {"/3.0/force_scale", R"({"force_scale":2.0000002})", range, s2},
        {"/force_scale", R"({"force_scale":-0.1})", range, s2},
        {"/force_scale", R"({"force_scale":1e999})", refused("parse_number_failure"), s2},
        // Too small for a float: the nearest one, zero.
        {"/force_scale", R"({"force_scale":1e-50})", OK_REPLY, s0},
        {"/force_scale", R"({"force_scale":1.5,"extra":[1,{"a":2}],"note":"x"})", OK_REPLY, with_scale(start, 1.5F)},
        {"/force_scale", R"({"force_scale":1.5,"force_scale":0.5})", OK_REPLY, s05},
        // Bodies that cannot be read, by the reader's error name; nothing changes.
        {"/force_scale", "", refused("no_read_input"), s05},
        {"/force_scale", "[]", refused("expected_brace"), s05},
        {"/force_scale", R"({"force_scale":1.5,})", refused("expected_quote"), s05},
        {"/force_scale", R"({"force_scale":1.5)", refused("expected_comma"), s05},
        {"/force_scale", R"({"force_scale" 1.5})", refused("expected_colon"), s05},
        {"/force_scale", R"({"force_scale":"1"})", refused("parse_number_failure"), s05},
        {"/force_scale", R"({})", refused("missing_key"), s05},
        {"/force_scale", R"({"Force_scale":0})", refused("missing_key"), s05},
        {"/force_scale", R"({"force_scale":0.25}xyz)", OK_REPLY, s025},
        // Arm settings reach the arm as their configuration request, the factor unchanged.
        {"/gravity_compensation", R"({"device_id":"00A1","enable":true,"gravity_scaling_factor":-5})", OK_REPLY, s025,
         "00A1", gravity_set(true, -5.0F)},
        {"/3.0/gravity_compensation", R"({"device_id":"00a1","enable":true,"gravity_scaling_factor":1})",
         refused(fmt::format(fmt::runtime(not_found), "00a1")), s025},
        {"/gravity_compensation", R"({"device_id":"00A1","enable":true})", refused("missing_key"), s025},
        {"/3.1/gravity_compensation", R"({"device_id":"00A1","enable":false,"gravity_scaling_factor":0.5})", OK_REPLY,
         s025, "00A1", gravity_set(false, 0.5F)},
        {"/torque_scaling", R"({"device_id":"00A1","enable":"true"})", refused("expected_true_or_false"), s025},
        {"/torque_scaling", R"({"enable":true})", refused("missing_key"), s025},
        {"/3.0/torque_scaling", R"({"device_id":"00A1","enable":true})", OK_REPLY, s025, "00A1",
         {0x0E, 0xE2, 0x01, 0x01}},
        {"/device_handedness", R"({"device_id":"FFFF","handedness":"unknown"})",
         refused(fmt::format(fmt::runtime(not_found), "FFFF")), s025},
        {"/device_handedness", R"({"device_id":"00A1","handedness":"unknown"})", refused("unknown vantor_handedness."),
         s025},
        {"/device_handedness", R"({"device_id":"00A1","handedness":"Left"})", refused("unexpected_enum"), s025},
        {"/device_handedness", R"({"device_id":"00A1","handedness":"lefty"})", refused("unexpected_enum"), s025},
        {"/device_handedness", R"({"device_id":"00A1","handedness":1})", refused("expected_quote"), s025},
        {"/device_handedness", R"({"device_id":"00A1"})", refused("missing_key"), s025},
        {"/3.1/device_handedness", R"({"device_id":"00A1","handedness":"right"})", OK_REPLY, s025, "00A1",
         {0x0E, 0xE3, 0x01, 0x01}},
        {"/device_handedness", R"({"handedness":"left","device_id":"00A1"})", OK_REPLY, s025, "00A1",
         {0x0E, 0xE3, 0x01, 0x00}},
        {"/save_configuration", R"({"device_id":")" + handle + R"("})",
         refused(fmt::format(fmt::runtime(not_found), handle)), s025},
        {"/save_configuration", R"({"device_id":"00A1"})", OK_REPLY, s025, "00A1", {0x0E, 0xE0}},
        // An arm known but not ready is found and sent the setting.
        {"/torque_scaling", R"({"device_id":"00B2","enable":true})", OK_REPLY, s025, "00B2", {0x0E, 0xE2, 0x01, 0x01}},
        // Module switches: stored again even when unchanged; the stopper's hall may be left out.
        {"/experimental/features/screensaver_enable", R"({"enable":true})", OK_REPLY, screen},
        {"/experimental/features/screensaver_enable", R"({"enable":true})", OK_REPLY, screen},
        {"/experimental/features/screensaver_enable", R"({})", refused("missing_key"), screen},
        {"/experimental/features/grip_dropped_simulation_stopper", R"({"enable":true})", OK_REPLY, stop},
        {"/experimental/features/grip_dropped_simulation_stopper", R"({"enable":false,"hall":17.5})",
         refused("parse_number_failure"), stop},
        {"/experimental/features/grip_dropped_simulation_stopper", R"({"hall":3})", refused("missing_key"), stop},
        {"/experimental/features/grip_dropped_simulation_stopper", R"({"enable":false,"hall":-3})", OK_REPLY,
         unstopped},
        // Serial networking: a missing or misspelt key no longer switches it off.
        {"/serial_enable", R"({})", refused("missing_key"), unstopped},
        {"/serial_enable", R"({"Enable":false})", refused("missing_key"), unstopped},
        {"/serial_enable", R"({"enable":"false"})", refused("expected_true_or_false"), unstopped},
        {"/3.0/serial_enable", R"({"enable":true})", OK_REPLY, unstopped},
        {"/3.1/serial_enable", R"({"enable":false})", OK_REPLY, offline},
        {"/serial_enable", R"({"enable":true}xyz)", OK_REPLY, unstopped},
    };

    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " " + r.body);
        // The count is taken before the request so that configuration_changes(r.arm, mark) holds
        // only what this row sent, not what earlier rows left on the same arm.
        std::size_t mark = 0;
        if (r.arm) mark = arm(r.arm).request_count();
        // The reply body is compared in full, so a refusal must carry the exact reader error name
        // or message.
        EXPECT_EQ(json_body("POST", r.path, r.body), r.reply);
        const settings now = current();
        // Exact float equality is intended: 1e-50 must read as 0.0F, and 2.0000002 must be refused
        // while 2 is accepted.
        EXPECT_EQ(now.force_scale, r.after.force_scale);
        EXPECT_EQ(now.serial, r.after.serial);
        EXPECT_EQ(now.screensaver, r.after.screensaver);
        EXPECT_EQ(now.stopper, r.after.stopper);
        if (r.arm) {
            // The arm receives its request asynchronously, so this polls until at least one change
            // appears before the exact comparison below.
            EXPECT_TRUE(eventually([&] { return !configuration_changes(r.arm, mark).empty(); }));
            // A one-element vector fails both when the bytes differ and when a second request
            // arrived in the same window.
            EXPECT_EQ(configuration_changes(r.arm, mark), std::vector<test::bytes>{r.request});
        }
    }
    // Nothing but the accepted rows' requests reached the ready arm (refused rows staged nothing).
    std::vector<test::bytes> accepted;
    // Gathers, in row order, the request of each row aimed at the ready arm; six rows qualify and
    // the 00B2 row does not.
    for (const auto& r : rows) {
        // r.arm is a C string, so it is turned into std::string to compare contents rather than
        // pointers.
        if (r.arm && std::string(r.arm) == ready) accepted.push_back(r.request);
    }
    // Reading from 0 covers the whole test, so a request staged by a refused row, or an extra
    // repeat, would change the list's length or order.
    EXPECT_EQ(configuration_changes(ready, 0), accepted);
    // Ties the not-ready arm's id to the literal its row uses.
    EXPECT_EQ(not_ready, "00B2");
}

TEST_F(settings_endpoints, out_of_range_force_scale_and_serial_switch_log_their_lines) {
    // A fresh fixture starts again from initial(), so here serial is on and the screensaver off.
    test::log_capture log;
    EXPECT_EQ(json_body("POST", "/force_scale", R"({"force_scale":-0.1})"), refused("outside_valid_range: [0.0, 2.0]"));
    // The value is written with six decimals, -0.1 giving (-0.100000), and exactly once for one
    // refusal.
    EXPECT_EQ(log.count("provided force scale (-0.100000) is outside of the available range [0.0, 2.0]: skipping..."), 1u);
    EXPECT_EQ(json_body("POST", "/serial_enable", R"({"enable":true})"), OK_REPLY);
    // Serial is already on from initial(), so enabling it logs only the no-change line and never
    // the changing line checked next.
    EXPECT_EQ(log.count("---> serial networking status(true) require no change: skipping..."), 1u);
    EXPECT_EQ(log.count("---> serial networking status changing to enable(true)."), 0u);
    EXPECT_EQ(json_body("POST", "/serial_enable", R"({"enable":false})"), OK_REPLY);
    EXPECT_EQ(log.count("---> serial networking changed to enable(false)"), 1u);
    EXPECT_EQ(json_body("POST", "/experimental/features/screensaver_enable", R"({"enable":false})"), OK_REPLY);
    // The screensaver was already off, yet the request still logs the disable line once.
    EXPECT_EQ(log.count("screensaver disabled"), 1u);
}

}  // namespace
}  // namespace corvane::service::testing
