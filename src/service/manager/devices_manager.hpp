#pragma once
// corvane::service::devices_manager: owns every live device (arms, wired handles, wireless
// handles). Each engine tick, update turns detection's port maps into devices: it creates and
// starts a device on a newly usable port, stops the device of a port gone unusable, removes the
// devices whose client stopped, and publishes device-connected when a device becomes ready and
// exactly one device-disconnected for each of those when it goes (removed or stopped, whatever the
// cause). Between ticks it answers readers: snapshots, id lists, finders, default workspaces.
// Threads: update and set_enabled on the engine pool / the networking switch, both under the
// engine mutex; readers from any thread; queue_port_removal from the io_context thread (the
// binder). Locks: one kind lock per device kind (never two at once), held while the manager
// calls into that kind's devices for reads and the stops of set_enabled, never while it starts a
// device or releases one; the removal queue has its own lock. Failures are logged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "core/config/engine_config.hpp"
#include "devices/device_types.hpp"
#include "devices/device_update_listener.hpp"
#include "devices/devices_snapshot.hpp"
#include "devices/vantor3/vantor3.hpp"
#include "devices/wireless_zelvo_grip/wireless_zelvo_grip.hpp"
#include "devices/zelvo_grip/zelvo_grip.hpp"
#include "service/manager/detection_manager.hpp"

namespace corvane::service {

class devices_manager;

// Availability and kind of one arm port.
struct vantor3_port {
    bool available = false;
    devices::vantor3_kind kind = devices::vantor3_kind::vantor3;

    bool operator==(const vantor3_port&) const = default;
};

using vantor3_port_map = std::map<std::string, vantor3_port>;

// The listener the manager subscribes to each device it creates: an update of a ready device asks
// the main loop for a tick; a stop queues the device's port for removal. Takes no kind lock.
// Outlives its manager safely: once the manager is gone, stops are ignored.
class device_events_binder : public devices::device_update_listener {
public:
    explicit device_events_binder(devices_manager* manager) : _manager(manager) {}

    void on_device_updated(devices::device_type type, const std::string& id) override;
    void on_device_stopped(devices::device_type type, const std::string& id, const std::string& port) override;

    // Called by the manager's destructor.
    void detach();

private:
    std::mutex _mutex;
    devices_manager* _manager;  // guarded by _mutex; null once detached
};

class devices_manager : public devices::device_update_listener {
public:
    // Ports whose device stopped by itself (deadline, I/O error, ready sequence given up), reported
    // by update once per removal, on the engine thread, under the engine mutex.
    using port_stopped_handler = std::function<void(const std::string& port)>;

    devices_manager(const config::devices_config& config, asio::io_context& io_context);
    ~devices_manager() override;

    devices_manager(const devices_manager&) = delete;
    devices_manager& operator=(const devices_manager&) = delete;

    // Every Vantor3 port with its availability and kind vantor3, then every available Vantor3x
    // port with kind vantor3x, replacing a Vantor3 entry of the same port.
    static vantor3_port_map make_vantor3_ports(const port_availability& vantor3, const port_availability& vantor3x);

    void update(const vantor3_port_map& vantor3_ports, const port_availability& zelvo_grip_ports,
                const port_availability& wireless_zelvo_grip_ports);
    // false lets the arms go (release_arms) and stops every device (each published device gets its
    // device-disconnected); true does nothing by itself: the following updates bring them back.
    void set_enabled(bool enable);

    // How long the arms' holds are waited for when the service lets them go, for all arms together:
    // what the exchanges ahead of a hold can take at their deadlines (vantor3::RELEASE_EXCHANGES).
    // An arm silent past its exchange deadline is stopped by that deadline, so a live arm's hold is
    // written within it.
    static constexpr std::chrono::milliseconds RELEASE_BOUND{devices::vantor3::RELEASE_EXCHANGES *
                                                             devices::vantor3::CLIENT_TIMEOUT_MS};
    // Lets every started arm go in a safe state (vantor3::release: a zero force, or its own
    // position in cartesian position control) and waits until each hold has been written, at most
    // RELEASE_BOUND for all of them; arms whose line is dead, or that hold already, are not waited
    // on. An io_context that was stopped (no thread runs it) is run here meanwhile, also when
    // someone stops it again during the release, then stopped again. Logs an arm whose hold was not
    // written while its line lives.
    void release_arms(bool refuse_motion);

    void queue_port_removal(const std::string& port);
    void remove_by_port(const std::string& port);
    void remove_by_id(const std::string& id);
    void set_port_stopped_handler(port_stopped_handler handler);
    // The clock and tick of the arms created from now on (tests drive long waits by hand).
    void set_vantor3_timing(devices::vantor3_timing timing);

    // Readers.
    devices_snapshot snapshot(bool use_spoofed);
    std::vector<std::string> vantor3_ids(bool ready_only);
    std::vector<std::string> zelvo_grip_ids(bool ready_only);
    std::vector<std::string> wireless_zelvo_grip_ids(bool ready_only);
    std::vector<std::shared_ptr<devices::vantor3>> vantor3_devices(bool ready_only);
    std::vector<std::shared_ptr<devices::zelvo_grip>> zelvo_grips(bool ready_only);
    std::vector<std::shared_ptr<devices::wireless_zelvo_grip>> wireless_zelvo_grips(bool ready_only);
    bool find_vantor3(const std::string& id, std::shared_ptr<devices::vantor3>& device);
    bool find_zelvo_grip(const std::string& id, std::shared_ptr<devices::zelvo_grip>& device);
    bool find_wireless_zelvo_grip(const std::string& id, std::shared_ptr<devices::wireless_zelvo_grip>& device);
    bool has_vantor3(const std::string& id);
    bool has_zelvo_grip(const std::string& id);
    // 1 vantor, 2 zelvo_grip, 0 none.
    std::int32_t device_family_of(const std::string& id);

    config::vantor_workspace_config vantor3_workspace(devices::device_type type,
                                                      devices::vantor_handedness handedness) const;
    config::zelvo_grip_workspace_config zelvo_grip_workspace(devices::device_type type) const;

    // Updates and switches so far; for status reports and tests.
    std::uint64_t update_count() const { return _update_count.load(); }
    std::uint64_t set_enabled_count() const { return _set_enabled_count.load(); }

private:
    // One device kind: its lock, its devices in creation order, and per port the id whose
    // device-connected was published and not yet followed by its device-disconnected.
    template <typename device_t>
    struct kind_list {
        std::mutex mutex;
        std::vector<std::shared_ptr<device_t>> devices;      // guarded by mutex
        std::map<std::string, bool> ready;                    // guarded by mutex: port -> connected published
        std::map<std::string, std::string> connected_ids;     // guarded by mutex: port -> published id
    };

    struct kind_texts;
    static const kind_texts VANTOR3_TEXTS;
    static const kind_texts ZELVO_GRIP_TEXTS;
    static const kind_texts WIRELESS_ZELVO_GRIP_TEXTS;

    // One port of one kind in update: creation, the readiness edge, start or stop.
    template <typename device_t, typename create_t, typename start_t>
    void update_port(kind_list<device_t>& kind, const kind_texts& texts, const std::string& port, bool available,
                     create_t create, start_t start);
    // Erases the kind's devices that match; each port whose device-connected was published gets
    // its device-disconnected. The erased devices are released after the kind lock. Their count.
    template <typename device_t, typename match_t>
    std::size_t remove_matching(kind_list<device_t>& kind, const kind_texts& texts, match_t match);
    // Publishes the device-disconnected owed for the port, if any.
    template <typename device_t>
    void disconnect_port(kind_list<device_t>& kind, const kind_texts& texts, const std::string& port);
    template <typename device_t>
    void stop_all(kind_list<device_t>& kind, const kind_texts& texts);
    template <typename device_t>
    std::vector<std::shared_ptr<device_t>> devices_of(kind_list<device_t>& kind, bool ready_only);
    template <typename device_t>
    std::vector<std::string> ids_of(kind_list<device_t>& kind, bool ready_only);
    // A stop the manager makes itself: its port is removed at the next update, and it is not a
    // stop of the device's own.
    void queue_own_stop(const std::string& port);

    // The caller holds the kind lock.
    bool find_vantor3_by_port(const std::string& port, std::shared_ptr<devices::vantor3>& device);
    bool find_zelvo_grip_by_port(const std::string& port, std::shared_ptr<devices::zelvo_grip>& device);
    bool find_wireless_zelvo_grip_by_port(const std::string& port,
                                          std::shared_ptr<devices::wireless_zelvo_grip>& device);

    std::vector<std::string> take_ports_to_remove();

    const config::vantor_device_config _vantor_config;
    const config::zelvo_grip_device_config _zelvo_grip_config;
    asio::io_context& _io_context;
    std::shared_ptr<device_events_binder> _events_binder;
    std::mutex _ports_to_remove_mutex;
    std::vector<std::string> _ports_to_remove;  // guarded by _ports_to_remove_mutex
    std::vector<std::string> _own_stops;        // guarded by _ports_to_remove_mutex
    port_stopped_handler _port_stopped_handler;
    devices::vantor3_timing _vantor3_timing;  // update's thread only
    kind_list<devices::vantor3> _vantor3;
    kind_list<devices::zelvo_grip> _zelvo_grip;
    kind_list<devices::wireless_zelvo_grip> _wireless_zelvo_grip;
    std::atomic<std::uint64_t> _update_count{0};
    std::atomic<std::uint64_t> _set_enabled_count{0};
};

}  // namespace corvane::service
