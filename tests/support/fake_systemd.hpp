/*
 * Each override passes its operation name, the unit name and a state change to record, which
 * appends the call text and then either returns the result set in failures for that operation
 * without applying the change, or applies it and returns a default result. A failing call is thus
 * still recorded. Unit names are recorded but never compared, so every name shares the one state.
 */
#pragma once
// A service manager in memory for the service layer's tests: one unit at most, each call
// recorded as "<operation> [unit]", and any operation made to fail with a chosen result.
// Used from the test's thread only.

#include <map>
#include <string>
#include <vector>

#include "platforms/linux/systemd.hpp"

namespace corvane::test {

class fake_systemd : public platform::systemd {
public:
    std::vector<std::string> calls;
    std::map<std::string, platform::system_result> failures;  // by operation name
    platform::unit_state unit = platform::unit_state::missing;
    // The last text given to write_unit; remove_unit clears it.
    std::string unit_text;

    platform::system_result write_unit(const std::string& name, const std::string& text) override {
        return record("write_unit", name, [&] {
            unit_text = text;
            // Rewriting an existing unit keeps its state, so a running unit stays running.
            if (unit == platform::unit_state::missing) {
                unit = platform::unit_state::stopped;
            }
        });
    }
    platform::system_result remove_unit(const std::string& name) override {
        return record("remove_unit", name, [&] {
            unit_text.clear();
            unit = platform::unit_state::missing;
        });
    }
    platform::system_result reload() override {
        return record("reload", "", [] {});
    }
    platform::system_result enable(const std::string& name) override {
        return record("enable", name, [] {});
    }
    platform::system_result start(const std::string& name) override {
        return record("start", name, [&] { unit = platform::unit_state::running; });
    }
    platform::system_result stop(const std::string& name) override {
        return record("stop", name, [&] { unit = platform::unit_state::stopped; });
    }
    platform::system_result disable(const std::string& name) override {
        return record("disable", name, [] {});
    }
    platform::system_result state(const std::string& name, platform::unit_state& out) override {
        return record("state", name, [&] { out = unit; });
    }

private:
    template <typename Effect>
    platform::system_result record(const std::string& operation, const std::string& name, Effect effect) {
        // reload passes no name, so its entry is the bare operation name.
        calls.push_back(name.empty() ? operation : operation + " " + name);
        if (const auto failure = failures.find(operation); failure != failures.end()) {
            return failure->second;
        }
        effect();
        return {};
    }
};

}  // namespace corvane::test
