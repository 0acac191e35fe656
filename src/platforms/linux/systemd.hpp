#pragma once
// The service manager seen through the few operations the program needs: place and remove a
// unit file, reload, enable, start, stop, disable, and ask a unit's state. Each call blocks
// until the manager has done it (stop: until the unit has stopped, however long it takes) and
// reports failure as a system_result, logging nothing itself. `systemctl` is the real one;
// tests put a fake in its place. Called from main's thread only.

#include <string>

#include "platforms/linux/system_result.hpp"

namespace corvane::platform {

enum class unit_state {
    missing,  // no unit of that name
    stopped,  // known, not running (inactive or failed)
    running,  // active, or on its way up or down
};

class systemd {
public:
    virtual ~systemd() = default;

    virtual system_result write_unit(const std::string& unit, const std::string& text) = 0;
    // A unit file that is not there already counts as removed.
    virtual system_result remove_unit(const std::string& unit) = 0;
    virtual system_result reload() = 0;
    virtual system_result enable(const std::string& unit) = 0;
    virtual system_result start(const std::string& unit) = 0;
    virtual system_result stop(const std::string& unit) = 0;
    virtual system_result disable(const std::string& unit) = 0;
    virtual system_result state(const std::string& unit, unit_state& out) = 0;
};

// The real manager: unit files in `unit_folder`, every other operation through the systemctl
// program at `systemctl_path`, started directly (no shell) with the unit name as one argument.
// A systemctl failure is its exit status with its error output as the message.
class systemctl : public systemd {
public:
    static constexpr const char* SYSTEMCTL_PATH = "/usr/bin/systemctl";
    static constexpr const char* UNIT_FOLDER = "/etc/systemd/system";

    explicit systemctl(std::string systemctl_path = SYSTEMCTL_PATH, std::string unit_folder = UNIT_FOLDER);

    system_result write_unit(const std::string& unit, const std::string& text) override;
    system_result remove_unit(const std::string& unit) override;
    system_result reload() override;
    system_result enable(const std::string& unit) override;
    system_result start(const std::string& unit) override;
    system_result stop(const std::string& unit) override;
    system_result disable(const std::string& unit) override;
    system_result state(const std::string& unit, unit_state& out) override;

private:
    // `systemctl <verb> [unit]`; on success `out` (when given) gets its standard output.
    system_result call(const std::string& verb, const std::string& unit, std::string* out = nullptr);
    std::string unit_path(const std::string& unit) const;

    std::string _systemctl_path;
    std::string _unit_folder;
};

}  // namespace corvane::platform
