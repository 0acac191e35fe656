#pragma once
// Administrator rights: the check (effective user root) and starting the program again as root
// through sudo, sharing this terminal so that sudo can ask for a password. `elevation` is the
// seam main uses; `sudo_elevation` the real one. Used from main's thread only.

#include <string>
#include <vector>

#include "platforms/linux/process.hpp"

namespace corvane::platform {

class elevation {
public:
    virtual ~elevation() = default;

    virtual bool is_user_admin() = 0;
    // Starts `program_path` with `arguments` as root; false (logged) when that cannot be begun.
    virtual bool run_as_admin(const std::string& program_path, const std::vector<std::string>& arguments) = 0;
    // Waits for the program begun by run_as_admin; its exit code.
    virtual int wait() = 0;
};

class sudo_elevation : public elevation {
public:
    static constexpr const char* SUDO_PATH = "/usr/bin/sudo";

    explicit sudo_elevation(std::string sudo_path = SUDO_PATH);

    bool is_user_admin() override;
    // `sudo -- <program> <arguments...>`, each argument passed whole.
    bool run_as_admin(const std::string& program_path, const std::vector<std::string>& arguments) override;
    int wait() override;

private:
    std::string _sudo_path;
    foreground_process _process;
};

}  // namespace corvane::platform
