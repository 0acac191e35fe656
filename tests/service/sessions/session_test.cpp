// A session's records and workspace setters, on a devices manager with simulated arms.
#include "service/manager/session.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "service/sessions/session_fixture.hpp"
#include "support/log_capture.hpp"

namespace corvane::service::testing {
namespace {

// The engine config gives every arm workspace a y offset of 0.5 and a basis negating X, so records
// built from it differ from default ones.
class session_records : public session_fixture {
protected:
    session_records() : session_fixture(1, "records", configured()) {}
    static config::engine_config configured() {
        config::engine_config c;
        // Both handed workspaces get the same settings, so the checks hold whichever one a record
        // is filled from.
        for (auto* w : {&c.devices.vantor.left_workspace, &c.devices.vantor.right_workspace}) {
            w->cursor_offset = {0.0F, 0.5F, 0.0F};
            w->basis_converter_enabled = true;
            w->basis.permutation_from_string("-XYZ");
        }
        return c;
    }
    // Updates the new session at once, so arms that are already ready have records before the test
    // body runs.
    std::shared_ptr<session> make_session(std::uint32_t id = 300) {
        auto s = std::make_shared<session>(id, &_devices);
        s->update_devices();
        return s;
    }
};

core::basis_converter basis_of(const std::string& text) {
    core::basis_converter b;
    b.permutation_from_string(text);
    return b;
}

// Each ready arm must yield one record and one "added" line; a repeat update must stay silent, and
// an arm that becomes ready later is appended at the end.
TEST_F(session_records, a_new_session_adds_each_ready_arm_once_with_its_configured_workspace) {
    const auto a = add_arm(0x1001);
    const auto b = add_arm(0x1002);
    test::log_capture logs;
    const auto s = make_session();
    ASSERT_EQ(s->configs().vantor_configs.size(), 2u);
    for (const auto& record : s->configs().vantor_configs) {
        EXPECT_EQ(record.handedness, devices::vantor_handedness::left) << "the record's own handedness never changes";
        EXPECT_TRUE(record.workspace.basis_converter_enabled);
        EXPECT_EQ(record.workspace.basis.permutation_to_string(), "-XYZ");
        EXPECT_EQ(record.workspace.cursor_offset, core::vec3(0.0F, 0.5F, 0.0F));
    }
    EXPECT_EQ(logs.count(fmt::format("[session #300] vantor3 #{} added", a)), 1u);
    EXPECT_EQ(logs.count(fmt::format("[session #300] vantor3 #{} added", b)), 1u);

    // Clearing the capture first makes the empty check cover only the repeat update.
    logs.clear();
    s->update_devices();
    EXPECT_EQ(s->configs().vantor_configs.size(), 2u);
    EXPECT_TRUE(logs.messages().empty()) << "a second update adds nothing and says nothing";

    const auto c = add_arm(0x1003);
    s->update_devices();
    ASSERT_EQ(s->configs().vantor_configs.size(), 3u);
    EXPECT_EQ(s->configs().vantor_configs.back().device_id, c);
}

TEST_F(session_records, state_changes_are_logged_once_and_only_running_sessions_add_devices) {
    add_arm(0x1001);
    test::log_capture logs;
    auto s = std::make_shared<session>(7, &_devices);
    // This call must log nothing, while each later change logs one "old -> new" line.
    s->set_state(session_state::init);
    EXPECT_TRUE(logs.messages().empty());
    s->set_state(session_state::running);
    s->set_state(session_state::closing);
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"[session #7] init -> running", "[session #7] running -> closing"}));
    // Once the session is closing, it is inactive, and both device updates and commands are
    // skipped, each with one log line.
    EXPECT_FALSE(s->is_active());
    s->update_devices();
    EXPECT_TRUE(s->configs().vantor_configs.empty());
    EXPECT_EQ(logs.count("[session #7] session is not running: skipping devices update"), 1u);
    s->process_command(session_wide_command{});
    EXPECT_EQ(logs.count("[session #7] session is not running: skipping command"), 1u);
}

// Under basis YXZ, the sent position (1,2,3) is stored as (2,1,3); setting the transform also
// switches it on and raises one full-state request.
TEST_F(session_records, a_transform_is_stored_out_of_the_basis_in_force_and_a_later_basis_leaves_it) {
    const auto id = add_arm(0x1001);
    const auto s = make_session();
    const core::math::transform sent({1, 2, 3}, core::quaternion(1, 0, 0, 0), {1, 1, 1});
    s->set_vantor_coordinate_system(id, basis_of("YXZ"));
    s->set_vantor_workspace_transform(id, sent);
    // A reference into the record, so the check after the later basis change reads the stored
    // value in place.
    const auto& w = s->configs().vantor_configs.at(0).workspace;
    EXPECT_TRUE(w.transform_enabled);
    EXPECT_EQ(w.transform.position, core::vec3(2, 1, 3));
    s->set_vantor_coordinate_system(id, basis_of("XYZ"));
    EXPECT_EQ(w.transform.position, core::vec3(2, 1, 3)) << "a later basis does not touch the stored transform";
    EXPECT_TRUE(s->take_full_state_request());
    EXPECT_FALSE(s->take_full_state_request()) << "taking the request clears it";
}

// Zero on any axis (negative zero included), infinity and NaN are all refused, and the transform
// set beforehand must survive every attempt.
TEST_F(session_records, a_transform_whose_scale_cannot_be_undone_is_refused_and_the_previous_one_stays) {
    const auto id = add_arm(0x1001);
    const auto s = make_session(11);
    const core::quaternion identity(1, 0, 0, 0);
    s->set_vantor_workspace_transform(id, core::math::transform({0.5F, 0, 0}, identity, {2, 2, 2}));
    (void)s->take_full_state_request();
    // The full-state request from the accepted transform was taken just above, so any request seen
    // in the loop would come from a refusal.
    const auto kept = s->configs().vantor_configs.at(0).workspace.transform;
    test::log_capture logs;
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct scale_case {
        const char* name;
        core::vec3 scale;
    };
    const scale_case cases[] = {
        {"x flattened", {0, 1, 1}},       {"y flattened", {1, 0, 1}},     {"z flattened", {1, 1, -0.0F}},
        {"infinite", {inf, 1, 1}},        {"not a number", {1, nan, 1}},
    };
    for (const auto& c : cases) {
        s->set_vantor_workspace_transform(id, core::math::transform({0, 0, 0}, identity, c.scale));
        const auto& w = s->configs().vantor_configs.at(0).workspace;
        EXPECT_EQ(w.transform.scale, kept.scale) << c.name;
        EXPECT_EQ(w.transform.position, kept.position) << c.name;
        EXPECT_FALSE(s->take_full_state_request()) << c.name << ": nothing changed";
    }
    // Logged once, then counted.
    EXPECT_EQ(logs.count(fmt::format("[session #11] vantor3 #{} transform transform(pos=vec3(0.000, 0.000, 0.000), "
                                     "rot=quat(0.000, 0.000, 0.000, 1.000), scale=vec3(0.000, 1.000, 1.000)) "
                                     "refused: its scale must be finite and non-zero (1 so far)",
                                     id)),
              1u);
    // Across the five refusals, only one record may be a warning.
    std::size_t warnings = 0;
    for (const auto& r : logs.records()) {
        warnings += r.level == core::log::severity::warning ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1u);
}

// For an id with no record, every setter on either device kind warns once and raises no full-state
// request.
TEST_F(session_records, a_setter_for_an_unknown_device_warns_and_asks_for_nothing) {
    const auto s = make_session(9);
    test::log_capture logs;
    struct unknown_case {
        std::function<void()> call;
        std::string warning;
    };
    const unknown_case cases[] = {
        {[&] { s->set_vantor_coordinate_origin("ABCD", config::coordinate_origin::workspace_center); },
         "[session #9] vantor3 #ABCD not found : skipping command..."},
        {[&] { s->set_vantor_coordinate_system("ABCD", basis_of("-XYZ")); },
         "[session #9] vantor3 #ABCD not found : skipping command..."},
        {[&] { s->set_vantor_workspace_transform("ABCD", {}); }, "[session #9] vantor3 #ABCD not found : skipping command..."},
        {[&] { s->set_zelvo_grip_coordinate_system("77", basis_of("-XYZ")); },
         "[session #9] zelvo_grip #77 not found : skipping command..."},
        {[&] { s->set_zelvo_grip_workspace_transform("77", {}); }, "[session #9] zelvo_grip #77 not found : skipping command..."},
    };
    // The capture is cleared per case, so each count covers one call.
    for (const auto& c : cases) {
        logs.clear();
        c.call();
        EXPECT_EQ(logs.count(c.warning), 1u) << c.warning;
        EXPECT_FALSE(s->take_full_state_request()) << c.warning;
    }
}

// Setter traces render values with the same log text as the frame helpers: an origin as its enum
// name and a basis as its permutation.
TEST_F(session_records, the_trace_of_a_setter_names_the_value) {
    const auto id = add_arm(0x1001);
    const auto s = make_session(5);
    test::log_capture logs;
    s->set_vantor_coordinate_origin(id, config::coordinate_origin::workspace_center);
    s->set_vantor_coordinate_system(id, basis_of("-XZY"));
    EXPECT_EQ(logs.count(fmt::format("[session #5] setting vantor3 #{} coordinate origin to workspace_center", id)), 1u);
    EXPECT_EQ(logs.count(fmt::format("[session #5] setting vantor3 #{} basis to basis(permutation=\"-XZY\")", id)), 1u);
}

}  // namespace
}  // namespace corvane::service::testing
