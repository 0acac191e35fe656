#include "platforms/linux/systemd_service.hpp"

#include <algorithm>
#include <csignal>
#include <string_view>
#include <thread>

#include <asio.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "platforms/linux/first_stop_signal.hpp"

namespace corvane::platform {

namespace {

// Specifiers (%) are expanded by systemd in every value we write.
std::string escape_specifiers(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '%') {
            escaped += c;
        }
        escaped += c;
    }
    return escaped;
}

// systemd starts no program whose path holds a control character, a quote or a backslash.
bool startable_by_systemd(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') {
            return false;
        }
    }
    return true;
}

// The folder holding `path` that the unit hides from the service, or empty: ProtectHome= hides the
// homes, and DynamicUser= gives the service /tmp and /var/tmp of its own.
std::string_view hidden_folder_of(std::string_view path) {
    for (const std::string_view folder : {"/home", "/root", "/run/user", "/tmp", "/var/tmp"}) {
        if (path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/') {
            return folder;
        }
    }
    return {};
}

// SIGTERM (systemd's stop, also at shutdown), SIGINT and SIGHUP, handed to the control callback as a
// stop request on a thread of its own while the body runs on the caller's. Only the first one: a
// further signal (a second `systemctl stop`, a kill) is logged and changes nothing, so the stop
// under way lets every arm go as it would have.
class stop_requests {
public:
    explicit stop_requests(const control_callback& on_control)
        : _signals(_io, SIGINT, SIGTERM, SIGHUP), _on_control(on_control) {
        wait();
        _thread = std::thread([this] { _io.run(); });
    }
    ~stop_requests() {
        _io.stop();
        _thread.join();
    }

    stop_requests(const stop_requests&) = delete;
    stop_requests& operator=(const stop_requests&) = delete;

private:
    void wait() {
        // The destructor stops _io and joins its thread before `this` goes.
        _signals.async_wait([this](const std::error_code& ec, int signal_number) {
            if (ec) {
                return;
            }
            if (_first.accept(signal_number)) {
                _on_control(SERVICE_CONTROL_STOP, 0, nullptr, nullptr);
            }
            wait();
        });
    }

    asio::io_context _io;
    asio::signal_set _signals;
    const control_callback& _on_control;
    first_stop_signal _first;  // signal thread only
    std::thread _thread;
};

}  // namespace

std::string make_unit_text(const unit_settings& settings) {
    const auto folder = std::string_view(settings.program_path)
                            .substr(0, std::max<std::size_t>(settings.program_path.rfind('/'), 1));
    return fmt::format(
        "[Unit]\n"
        "Description={}\n"
        "\n"
        "[Service]\n"
        "Type=exec\n"
        // Quoted for blanks; the ":" prefix keeps a "$" in the path as it is.
        "ExecStart=:\"{}\" --run\n"
        "WorkingDirectory={}\n"
        // A crash does not leave the devices without their service; a stop (exit 0) stays a stop.
        "Restart=on-failure\n"
        "RestartSec=2s\n"
        "DynamicUser=yes\n"
        "SupplementaryGroups=dialout\n"
        "StateDirectory=Corvane/Vantor\n"
        "Environment=PROGRAMDATA=/var/lib\n"
        "UMask=0027\n"
        // No privilege at all: the serial ports are reached through the dialout group.
        "NoNewPrivileges=yes\n"
        "CapabilityBoundingSet=\n"
        "AmbientCapabilities=\n"
        "ProtectSystem=strict\n"
        "ProtectHome=yes\n"
        "PrivateTmp=yes\n"
        "PrivateMounts=yes\n"
        // USB serial devices: ttyACM (cdc_acm) and ttyUSB (usb-serial drivers such as cp210x, ch341).
        "DevicePolicy=closed\n"
        "DeviceAllow=char-ttyACM rw\n"
        "DeviceAllow=char-ttyUSB rw\n"
        // sysfs stays readable for the port listing.
        "ProtectKernelTunables=yes\n"
        "ProtectKernelModules=yes\n"
        "ProtectKernelLogs=yes\n"
        "ProtectControlGroups=yes\n"
        "ProtectClock=yes\n"
        "ProtectHostname=yes\n"
        "ProtectProc=invisible\n"
        // The WebSocket and HTTP ports.
        "RestrictAddressFamilies=AF_INET AF_INET6\n"
        "RestrictNamespaces=yes\n"
        "RestrictRealtime=yes\n"
        "RestrictSUIDSGID=yes\n"
        "LockPersonality=yes\n"
        "MemoryDenyWriteExecute=yes\n"
        "SystemCallArchitectures=native\n"
        // A call outside the filter fails with EPERM instead of killing the service.
        "SystemCallFilter=@system-service\n"
        "SystemCallFilter=~@privileged\n"
        "SystemCallErrorNumber=EPERM\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        escape_specifiers(settings.description), escape_specifiers(settings.program_path),
        escape_specifiers(folder));
}

systemd_service::systemd_service(systemd& manager) : _manager(manager) {}

bool systemd_service::initialize(const std::string& service_name, const std::string& display_name,
                                 const std::string& description, main_callback on_main,
                                 control_callback on_control) {
    if (_initialized) {
        LOG_ERROR("cannot initialize: already initialized");
        return false;
    }
    if (!on_main) {
        LOG_ERROR("cannot initialize: main_callback is nullptr");
        return false;
    }
    if (!on_control) {
        LOG_ERROR("cannot initialize: control_callback is nullptr");
        return false;
    }
    _service_name = service_name;
    _display_name = display_name;
    _description = description;
    _main_callback = std::move(on_main);
    _control_callback = std::move(on_control);
    _initialized = true;
    return true;
}

bool systemd_service::run() {
    if (!_initialized) {
        LOG_ERROR("unable to run main: not initialized");
        return false;
    }
    bool body_ok = false;
    {
        const stop_requests stops(_control_callback);
        LOG_INFO("service {} started", _service_name);
        body_ok = _main_callback(0, nullptr);
    }
    LOG_INFO("service {} stopped", _service_name);
    return body_ok;
}

bool systemd_service::install(const std::string& program_path) {
    LOG_INFO("installing service {}", _service_name);
    if (!startable_by_systemd(program_path)) {
        LOG_ERROR("unable to install service {}: program path({}) is not an absolute path that systemd can start",
                  _service_name, program_path);
        return false;
    }
    if (const auto folder = hidden_folder_of(program_path); !folder.empty()) {
        LOG_ERROR("unable to install service {}: the program({}) is under {}, which the service cannot reach: "
                  "install it under /opt or /usr/local",
                  _service_name, program_path, folder);
        return false;
    }
    const std::string unit = unit_name();

    unit_state state = unit_state::missing;
    if (const auto result = _manager.state(unit, state); !result.ok()) {
        LOG_ERROR("unable to open the service manager with error: {}", error_text(result));
        return false;
    }
    if (state != unit_state::missing) {
        LOG_INFO("service {} exists: replacing it", _service_name);
    }
    if (state == unit_state::running && !stop_unit()) {
        return false;
    }
    if (const auto result = _manager.write_unit(unit, make_unit_text({_description, program_path})); !result.ok()) {
        LOG_ERROR("failed to create service {} with error: {}", _service_name, error_text(result));
        return false;
    }
    if (const auto result = _manager.reload(); !result.ok()) {
        LOG_ERROR("unable to reload the service manager with error: {}", error_text(result));
        return false;
    }
    if (const auto result = _manager.enable(unit); !result.ok()) {
        LOG_ERROR("unable to enable the service {} with error: {}", _service_name, error_text(result));
        return false;
    }
    if (const auto result = _manager.start(unit); !result.ok()) {
        LOG_ERROR("unable to start the service {} with error: {}", _service_name, error_text(result));
        return false;
    }
    LOG_INFO("installed service {} successfully", _service_name);
    return true;
}

bool systemd_service::stop_unit() {
    // systemctl stop returns once the unit has stopped, however long that takes.
    LOG_INFO("waiting for the service to gracefully stop");
    if (const auto result = _manager.stop(unit_name()); !result.ok()) {
        LOG_ERROR("unable to request stop for service {} with error: {}", _service_name, error_text(result));
        return false;
    }
    return true;
}

bool systemd_service::uninstall() {
    LOG_INFO("uninstalling service {}", _display_name);
    const std::string unit = unit_name();

    unit_state state = unit_state::missing;
    if (const auto result = _manager.state(unit, state); !result.ok()) {
        LOG_ERROR("unable to open the service manager with error: {}", error_text(result));
        return false;
    }
    if (state == unit_state::missing) {
        LOG_INFO("service {} doesn't exists: no need to uninstall", _service_name);
        return true;
    }
    if (state == unit_state::running) {
        // A unit that would not stop is removed all the same.
        stop_unit();
    }
    if (const auto result = _manager.disable(unit); !result.ok()) {
        LOG_ERROR("unable to disable the service {} with error: {}", _service_name, error_text(result));
        return false;
    }
    if (const auto result = _manager.remove_unit(unit); !result.ok()) {
        LOG_ERROR("unable to delete the service {} with error: {}", _service_name, error_text(result));
        return false;
    }
    if (const auto result = _manager.reload(); !result.ok()) {
        LOG_ERROR("unable to reload the service manager with error: {}", error_text(result));
        return false;
    }
    LOG_INFO("service uninstalled");
    return true;
}

}  // namespace corvane::platform
