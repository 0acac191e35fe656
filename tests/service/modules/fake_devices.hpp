/*
 * Fake arms and handles that log every call the modules make, plus a devices manager that serves
 * them to the module tests from plain maps keyed by id. Each fake arm records forces, positions
 * and angles in order, and keeps a `calls` log for checking the order of calls. A fake handle can
 * run a hook after each read. The manager's id lists, lookups and snapshot all read the same three
 * maps, so a test changes what a module sees by editing those maps.
 */
#pragma once
// Arms and handles that record what the modules send them, and a devices manager over them, for the
// module tests. A fake arm can follow its position commands at once (an ideal arm) or stay put.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/math/quaternion.hpp"
#include "core/math/vector.hpp"

namespace corvane::test {

// Each default here is what a freshly added arm reports until a test changes it.
struct fake_arm_state {
    std::string id;
    bool ready = true;
    unsigned model = 0;
    int handedness = 2;
    int control_domain = 1;
    core::vec3 cursor_position{0.0F};
    core::vec3 angular_position{0.0F};
};

// Arm double that records each command in its own list and in `calls`, so a test can check both
// the values and how they were interleaved.
struct fake_arm {
    fake_arm_state state;
    bool follow = true;
    bool spoofing = false;
    float force_scale = 1.0F;
    std::vector<core::vec3> forces;
    std::vector<core::vec3> positions;
    std::vector<core::vec3> angles;
    std::vector<std::string> calls;

    // Ignores its flag and returns a copy, so later commands do not change a state the caller
    // already holds.
    fake_arm_state get_state(bool) const { return state; }
    std::string id() const { return state.id; }
    bool is_spoofing() const { return spoofing; }
    void set_spoofing(bool on) {
        spoofing = on;
        calls.push_back(on ? "spoofing on" : "spoofing off");
    }
    void set_force_scale(float scale) {
        force_scale = scale;
        calls.push_back("force scale");
    }
    void set_cursor_force(float x, float y, float z) {
        forces.emplace_back(x, y, z);
        calls.push_back("force");
    }
    // Only this setter moves the reported state, and only when `follow` is set: with `follow` on
    // the arm acts as an ideal arm, and with it off it stays where it was added.
    void set_cursor_position(float x, float y, float z) {
        positions.emplace_back(x, y, z);
        calls.push_back("position");
        if (follow) {
            state.cursor_position = {x, y, z};
        }
    }
    // Recorded only: `state.angular_position` keeps its value whatever angles are sent.
    void set_angular_position(float a0, float a1, float a2) {
        angles.emplace_back(a0, a1, a2);
        calls.push_back("angles");
    }
};

struct fake_handle_state {
    std::string id;
    bool ready = true;
    std::uint8_t hall = 40;
    core::quaternion orientation{1.0F, 0.0F, 0.0F, 0.0F};
};

struct fake_handle {
    // Mutable so that the const `get_state` can hand it to `after_read`.
    mutable fake_handle_state state;
    // Runs after each read, so a test can change the handle between two reads of one tick.
    std::function<void(fake_handle_state&)> after_read;
    fake_handle_state get_state() const {
        // The copy is taken before the hook runs, so this read returns the old state and the
        // hook's change first shows on the next read.
        const fake_handle_state read = state;
        if (after_read) {
            after_read(state);
        }
        return read;
    }
};

struct fake_snapshot {
    std::map<std::string, fake_arm_state> vantor3;
};

struct fake_devices_manager {
    std::map<std::string, std::shared_ptr<fake_arm>> arms;
    std::map<std::string, std::shared_ptr<fake_handle>> wired;
    std::map<std::string, std::shared_ptr<fake_handle>> wireless;
    std::vector<std::string> missing_wired;  // listed but not found

    // An id that is already present is replaced, and the old arm is dropped from the map.
    std::shared_ptr<fake_arm> add_arm(const std::string& id, core::vec3 position = {0.0F, 0.0F, 0.0F}) {
        auto arm = std::make_shared<fake_arm>();
        arm->state.id = id;
        arm->state.cursor_position = position;
        arms[id] = arm;
        return arm;
    }

    template <class Map>
    static std::vector<std::string> ids(const Map& map) {
        std::vector<std::string> out;
        for (const auto& [id, _] : map) {
            out.push_back(id);
        }
        return out;
    }
    // Sets `out` to null when the id is absent, so a failed lookup never leaves an earlier pointer
    // in `out`.
    template <class T>
    static bool find(const std::map<std::string, std::shared_ptr<T>>& map, const std::string& id,
                     std::shared_ptr<T>& out) {
        const auto found = map.find(id);
        out = found == map.end() ? nullptr : found->second;
        return static_cast<bool>(out);
    }

    // A null slot is an id whose arm cannot be found.
    std::vector<std::shared_ptr<fake_arm>> vantor3_devices(bool ready_only) const {
        std::vector<std::shared_ptr<fake_arm>> out;
        for (const auto& [id, arm] : arms) {
            // Null entries are skipped, and when `ready_only` is set, arms with `state.ready`
            // false are skipped as well.
            if (arm && (!ready_only || arm->state.ready)) {
                out.push_back(arm);
            }
        }
        return out;
    }
    std::vector<std::string> zelvo_grip_ids(bool) const {
        auto out = ids(wired);
        // The missing ids come after the found ones, so lookups for them through `find_zelvo_grip`
        // fail because they are not in `wired`.
        out.insert(out.end(), missing_wired.begin(), missing_wired.end());
        return out;
    }
    std::vector<std::string> wireless_zelvo_grip_ids(bool) const { return ids(wireless); }
    bool find_vantor3(const std::string& id, std::shared_ptr<fake_arm>& out) const { return find(arms, id, out); }
    bool find_zelvo_grip(const std::string& id, std::shared_ptr<fake_handle>& out) const {
        return find(wired, id, out);
    }
    bool find_wireless_zelvo_grip(const std::string& id, std::shared_ptr<fake_handle>& out) const {
        return find(wireless, id, out);
    }
    fake_snapshot snapshot(bool) const {
        fake_snapshot s;
        for (const auto& [id, arm] : arms) {
            // Copies each arm's current state, so the snapshot does not change when the arm is
            // moved later.
            s.vantor3[id] = arm->state;
        }
        return s;
    }
};

}  // namespace corvane::test
