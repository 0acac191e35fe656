#pragma once
// The program as a systemd service: holds the service's names and the program's two callbacks,
// runs the service body in the foreground as systemd starts it (the first SIGTERM, SIGINT or SIGHUP
// reaches the control callback as a stop request; later ones are only logged), and installs and
// uninstalls the unit through a `systemd` that must outlive it. Used from main's thread; the
// control callback runs on a signal thread of its own while the body runs. Every operation logs its
// failure and returns false.

#include <cstdint>
#include <functional>
#include <string>

#include "platforms/linux/systemd.hpp"

namespace corvane::platform {

constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// The service body; false when the service could not do its work (the engine did not start).
using main_callback = std::function<bool(int argc, char** argv)>;
using control_callback =
    std::function<std::uint32_t(std::uint32_t control, std::uint32_t event_type, void* event_data, void* context)>;

// What the unit file says about the program.
struct unit_settings {
    std::string description;
    std::string program_path;  // absolute, with no control character, quote or backslash
};

// The unit file text: started at boot with --run from the program's own folder, restarted after a
// crash, as a throw-away unprivileged user of group dialout whose state lives under
// /var/lib/Corvane/Vantor, hardened down to the serial devices, sysfs, Internet sockets and the
// system calls of an ordinary service.
std::string make_unit_text(const unit_settings& settings);

class systemd_service {
public:
    explicit systemd_service(systemd& manager);

    bool initialize(const std::string& service_name, const std::string& display_name,
                    const std::string& description, main_callback on_main, control_callback on_control);

    // The body in the foreground until it returns; its result.
    bool run();
    // Writes, enables and starts the unit for the program at this absolute path, replacing a
    // unit of the same name after stopping it. Refuses, before any call to the manager, a path
    // the unit could not start: not absolute, or under a folder it hides from the service
    // (/home, /root, /run/user, /tmp, /var/tmp).
    bool install(const std::string& program_path);
    // Stops, disables and removes the unit; success when there is none.
    bool uninstall();

    std::string unit_name() const { return _service_name + ".service"; }

private:
    bool stop_unit();

    systemd& _manager;
    bool _initialized = false;
    std::string _service_name;
    std::string _display_name;
    std::string _description;
    main_callback _main_callback;
    control_callback _control_callback;
};

}  // namespace corvane::platform
