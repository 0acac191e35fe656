/*
 * Keeps one list of live devices per kind and turns each tick's port maps into device creations,
 * starts and stops, publishing device-connected on a device's readiness edge and
 * device-disconnected once for each published connection. Stops flow back through the binder,
 * which queues the port; the next update removes the queued ports first and reports to the handler
 * only those the manager did not stop itself. Each kind's lock guards its list and its per-port
 * ready and id maps. Event publishing, starts and dropping the manager's references to devices
 * happen after that lock is released. Readers take a kind lock only for the copy or lookup they
 * return.
 */
#include "service/manager/devices_manager.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <asio/executor_work_guard.hpp>

#include "core/json_serializer.hpp"
#include "core/log.hpp"
#include "devices/device_state_json.hpp"
#include "service/events/event_bus.hpp"
#include "service/events/event_types.hpp"
#include "service/main_loop.hpp"

namespace corvane::service {

namespace {

using events::device_family;

// Publishes on the process-wide event bus; update_port calls it outside any kind lock.
void publish_connected(device_family family, const std::string& id) {
    events::event_bus::instance().publish(events::event<events::device_connected_event_data>({family, id}));
}

void publish_disconnected(device_family family, const std::string& id) {
    events::event_bus::instance().publish(events::event<events::device_disconnected_event_data>({family, id}));
}

// Serializes a state with the pretty JSON layout, for the current-state log line written when a
// device becomes ready.
template <typename state_t>
std::string indented_json(const state_t& state) {
    std::string text;
    serialization::serializer<0>::serialize<serialization::json::layout::pretty>(state, text);
    return text;
}

// One overload per device kind, so the update_port template can log the state of whichever kind it
// handles.
devices::vantor3::state state_of(devices::vantor3& device) { return device.get_state(false); }
devices::zelvo_grip::state state_of(devices::zelvo_grip& device) { return device.get_state(); }
devices::wireless_zelvo_grip::state state_of(devices::wireless_zelvo_grip& device) { return device.get_state(); }

// Returns the first match in creation order, compared by port or by id. When nothing matches, the
// out pointer is reset, so a caller never keeps an older value.
template <typename device_t>
bool find_in(const std::vector<std::shared_ptr<device_t>>& list, const std::string& text, bool by_port,
             std::shared_ptr<device_t>& device) {
    for (const auto& candidate : list) {
        if ((by_port ? candidate->port() : candidate->id()) == text) {
            device = candidate;
            return true;
        }
    }
    device.reset();
    return false;
}

}  // namespace

// What one device kind logs and publishes; the kinds differ only in these.
struct devices_manager::kind_texts {
    // The event family published; the wired and wireless grips share one family.
    events::device_family family;
    const char* creating;
    const char* now_ready;
    const char* current_state;
    const char* starting;
    const char* stopping;
};

const devices_manager::kind_texts devices_manager::VANTOR3_TEXTS{events::device_family::vantor,
                                   "Creating Vantor controller on port({})",
                                   "vantor3 on port({}) is now ready",
                                   "vantor3 has current config({})",
                                   "starting newly available vantor3 on port({})",
                                   "stopping unavailable vantor3 on port({})"};
const devices_manager::kind_texts devices_manager::ZELVO_GRIP_TEXTS{events::device_family::zelvo_grip,
                                      "Creating ZelvoGrip(Wired) controller on port({})",
                                      "zelvo grip on port({}) is now ready",
                                      "zelvo grip has current state({})",
                                      "starting newly available wired zelvo grip on port({})",
                                      "stopping unavailable wired zelvo grip on port({})"};
const devices_manager::kind_texts devices_manager::WIRELESS_ZELVO_GRIP_TEXTS{events::device_family::zelvo_grip,
                                               "Creating ZelvoGrip(Wireless) controller on port({})",
                                               "wireless zelvo grip on port({}) is now ready",
                                               "wireless zelvo grip has current state({})",
                                               "starting newly available wireless zelvo grip on port({})",
                                               "stopping unavailable wireless zelvo grip on port({})"};


// ---- binder ----

void device_events_binder::on_device_updated(devices::device_type /*type*/, const std::string& /*id*/) {
    // Any update of a device only asks the main loop for a tick; the type and id are not used.
    main_loop::instance().try_tick();
}

void device_events_binder::on_device_stopped(devices::device_type /*type*/, const std::string& /*id*/,
                                             const std::string& port) {
    // The lock pairs with detach(), so a stop reported while the manager is being destroyed either
    // queues on a live manager or is dropped.
    std::lock_guard lock(_mutex);
    if (_manager != nullptr) {
        _manager->queue_port_removal(port);
    }
}

void device_events_binder::detach() {
    std::lock_guard lock(_mutex);
    _manager = nullptr;
}

// ---- manager ----

devices_manager::devices_manager(const config::devices_config& config, asio::io_context& io_context)
    : _vantor_config(config.vantor),
      _zelvo_grip_config(config.zelvo_grip),
      _io_context(io_context),
      _events_binder(std::make_shared<device_events_binder>(this)) {}

// Each list is swapped out under its own lock and cleared after all locks are gone, so the
// devices' teardown never runs while a kind lock is held.
devices_manager::~devices_manager() {
    // Devices held elsewhere may still report: from here on their stops reach nobody.
    _events_binder->detach();
    // The lists go in the order wireless, wired, arms, with no manager lock held.
    std::vector<std::shared_ptr<devices::wireless_zelvo_grip>> wireless;
    std::vector<std::shared_ptr<devices::zelvo_grip>> wired;
    std::vector<std::shared_ptr<devices::vantor3>> arms;
    {
        std::lock_guard lock(_wireless_zelvo_grip.mutex);
        wireless.swap(_wireless_zelvo_grip.devices);
    }
    {
        std::lock_guard lock(_zelvo_grip.mutex);
        wired.swap(_zelvo_grip.devices);
    }
    {
        std::lock_guard lock(_vantor3.mutex);
        arms.swap(_vantor3.devices);
    }
    wireless.clear();
    wired.clear();
    arms.clear();
}

// Vantor3x overrides Vantor3 only when available. For example, vantor3 {A: true, B: false} and
// vantor3x {B: true, C: false} give A {true, vantor3} and B {true, vantor3x}; C is absent.
vantor3_port_map devices_manager::make_vantor3_ports(const port_availability& vantor3,
                                                     const port_availability& vantor3x) {
    vantor3_port_map ports;
    for (const auto& [port, available] : vantor3) {
        ports[port] = {available, devices::vantor3_kind::vantor3};
    }
    for (const auto& [port, available] : vantor3x) {
        if (available) {
            ports[port] = {true, devices::vantor3_kind::vantor3x};
        }
    }
    return ports;
}

void devices_manager::set_port_stopped_handler(port_stopped_handler handler) {
    _port_stopped_handler = std::move(handler);
}

void devices_manager::set_vantor3_timing(devices::vantor3_timing timing) { _vantor3_timing = std::move(timing); }

// Called from the binder on the io_context thread; update drains the queue on the engine thread.
void devices_manager::queue_port_removal(const std::string& port) {
    std::lock_guard lock(_ports_to_remove_mutex);
    _ports_to_remove.push_back(port);
}

std::vector<std::string> devices_manager::take_ports_to_remove() {
    std::lock_guard lock(_ports_to_remove_mutex);
    return std::exchange(_ports_to_remove, {});
}

// Both pushes happen under one lock, so update never sees the port queued without its own-stop
// mark.
void devices_manager::queue_own_stop(const std::string& port) {
    std::lock_guard lock(_ports_to_remove_mutex);
    _own_stops.push_back(port);
    _ports_to_remove.push_back(port);
}

// ---- update ----

void devices_manager::update(const vantor3_port_map& vantor3_ports, const port_availability& zelvo_grip_ports,
                             const port_availability& wireless_zelvo_grip_ports) {
    ++_update_count;
    // Both lists are taken in one critical section, so a stop queued concurrently lands wholly in
    // this update or wholly in the next.
    std::vector<std::string> queued;
    std::vector<std::string> own_stops;
    {
        std::lock_guard lock(_ports_to_remove_mutex);
        queued = std::exchange(_ports_to_remove, {});
        own_stops = std::exchange(_own_stops, {});
    }
    std::vector<std::string> reported;
    // Removal runs before any creation, so a port whose device stopped and that is still available
    // gets a fresh device in the loops below during this same update.
    for (const auto& port : queued) {
        remove_by_port(port);
        // Example: queued [A, A, B] and own_stops [B]. A is removed twice, and the second pass
        // finds nothing. B is removed. Only A is reported, once.
        const bool own = std::find(own_stops.begin(), own_stops.end(), port) != own_stops.end();
        if (!own && std::find(reported.begin(), reported.end(), port) == reported.end()) {
            reported.push_back(port);
        }
    }
    if (_port_stopped_handler) {
        for (const auto& port : reported) {
            _port_stopped_handler(port);
        }
    }

    // Every entry is visited, unavailable ones too, because update_port stops the device of a port
    // that went unusable.
    for (const auto& [port, entry] : vantor3_ports) {
        const devices::vantor3_kind kind = entry.kind;
        // The kind is copied into both lambdas. prepare runs before every start, so a stopped arm
        // restarted on a port that moved to the Vantor3x map starts with the current kind.
        update_port(
            _vantor3, VANTOR3_TEXTS, port, entry.available,
            [&, kind](const std::string& on_port) {
                return std::make_shared<devices::vantor3>(kind, on_port, _vantor_config.idle_body_orientation_query,
                                                          _io_context, _vantor3_timing);
            },
            [kind](devices::vantor3& device) {
                device.set_type(kind);
                return true;
            });
    }
    for (const auto& [port, available] : zelvo_grip_ports) {
        update_port(
            _zelvo_grip, ZELVO_GRIP_TEXTS, port, available,
            [&](const std::string& on_port) { return std::make_shared<devices::zelvo_grip>(on_port, _io_context); },
            [](devices::zelvo_grip&) { return true; });
    }
    for (const auto& [port, available] : wireless_zelvo_grip_ports) {
        const auto& filter = _zelvo_grip_config.filter;
        // The lambdas are called synchronously inside update_port, so capturing the filter and
        // this manager's members by reference does not outlive the call.
        update_port(
            _wireless_zelvo_grip, WIRELESS_ZELVO_GRIP_TEXTS, port, available,
            [&](const std::string& on_port) {
                return std::make_shared<devices::wireless_zelvo_grip>(on_port, filter.enabled, filter.oef.min_cutoff,
                                                                      filter.oef.beta, filter.oef.d_cutoff,
                                                                      _io_context);
            },
            [](devices::wireless_zelvo_grip&) { return true; });
    }
}

template <typename device_t, typename create_t, typename prepare_t>
void devices_manager::update_port(kind_list<device_t>& kind, const kind_texts& texts, const std::string& port,
                                  bool available, create_t create, prepare_t prepare) {
    // A device, once created, is always added to the list and subscribed before the lock is
    // released, so readers never see it half registered.
    std::shared_ptr<device_t> device;
    bool connect = false;
    bool disconnect = false;
    std::string id;
    {
        std::lock_guard lock(kind.mutex);
        find_in(kind.devices, port, true, device);
        if (available && !device) {
            LOG_INFO(fmt::runtime(texts.creating), port);
            device = create(port);
            // The device is handed a weak_ptr to the binder, so it does not keep the binder alive.
            device->add_listener(std::weak_ptr<devices::device_update_listener>(_events_binder));
            kind.devices.push_back(device);
        }
        if (!device) {
            return;
        }
        const bool now_ready = device->is_ready();
        // operator[] inserts false for a port seen for the first time, which counts as "no
        // connected published yet".
        const bool was_ready = kind.ready[port];
        id = device->id();
        // The readiness edge is computed under the lock and acted on after it. Example: created
        // and not ready gives no event. A later pass with is_ready() true publishes connected
        // once. A pass with it false again publishes disconnected.
        connect = now_ready && !was_ready;
        disconnect = !now_ready && was_ready;
        if (connect) {
            kind.ready[port] = true;
            kind.connected_ids[port] = id;
        }
    }
    if (disconnect) {
        // disconnect_port takes the kind lock itself, so it runs only after this scope has
        // released it.
        disconnect_port(kind, texts, port);
    }
    if (connect) {
        publish_connected(texts.family, id);
        LOG_INFO(fmt::runtime(texts.now_ready), port);
        // A copy taken under the device's lock: nothing changes it while it is written.
        LOG_INFO(fmt::runtime(texts.current_state), indented_json(state_of(*device)));
    }
    // Nothing to do when the running state already matches availability. This also covers a port
    // that is unavailable and has no device, which returned earlier.
    if (device->is_started() == available) {
        return;
    }
    if (available) {
        prepare(*device);
        LOG_INFO(fmt::runtime(texts.starting), port);
        if (!device->start()) {
            // A failed start removes every device on the port, across all kinds, and the next
            // update with the port still available creates a new one.
            remove_by_port(port);
        }
    } else {
        LOG_INFO(fmt::runtime(texts.stopping), port);
        device->stop();
        disconnect_port(kind, texts, port);
        // Marked as the manager's own stop, so the next update removes the device without
        // reporting it to the port-stopped handler.
        queue_own_stop(port);
    }
}

template <typename device_t>
void devices_manager::disconnect_port(kind_list<device_t>& kind, const kind_texts& texts, const std::string& port) {
    // The id is moved out under the lock and published after it.
    std::string id;
    {
        std::lock_guard lock(kind.mutex);
        const auto it = kind.ready.find(port);
        // An unknown port, or one whose disconnected has already been published, publishes
        // nothing. This keeps at most one disconnected for each connected.
        if (it == kind.ready.end() || !it->second) {
            return;
        }
        it->second = false;
        id = std::move(kind.connected_ids[port]);
        kind.connected_ids.erase(port);
    }
    publish_disconnected(texts.family, id);
}

// ---- removal ----

template <typename device_t, typename match_t>
std::size_t devices_manager::remove_matching(kind_list<device_t>& kind, const kind_texts& texts, match_t match) {
    // Matching devices are moved out under the lock. Their ports are disconnected afterwards,
    // because disconnect_port locks the same non-recursive mutex.
    std::vector<std::shared_ptr<device_t>> erased;
    std::vector<std::string> ports;
    {
        std::lock_guard lock(kind.mutex);
        for (auto it = kind.devices.begin(); it != kind.devices.end();) {
            if (match(**it)) {
                ports.push_back((*it)->port());
                erased.push_back(std::move(*it));
                it = kind.devices.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& port : ports) {
        disconnect_port(kind, texts, port);
    }
    // The erased devices go here, outside every manager lock (their clients wait for completions).
    const std::size_t count = erased.size();
    // Drops the manager's references outside the lock. Devices still held elsewhere live on, but
    // their stops reach the binder, not the lists.
    erased.clear();
    return count;
}

// A port is searched in every kind, since one tty name can have served different device kinds over
// time.
void devices_manager::remove_by_port(const std::string& port) {
    const auto on_port = [&](auto& device) { return device.port() == port; };
    std::size_t total = remove_matching(_vantor3, VANTOR3_TEXTS, on_port);
    total += remove_matching(_zelvo_grip, ZELVO_GRIP_TEXTS, on_port);
    total += remove_matching(_wireless_zelvo_grip, WIRELESS_ZELVO_GRIP_TEXTS, on_port);
    if (total > 0) {
        LOG_INFO("Devices on port({}) cleared.", port);
    }
}

void devices_manager::remove_by_id(const std::string& id) {
    const auto with_id = [&](auto& device) { return device.id() == id; };
    std::size_t total = remove_matching(_vantor3, VANTOR3_TEXTS, with_id);
    total += remove_matching(_zelvo_grip, ZELVO_GRIP_TEXTS, with_id);
    total += remove_matching(_wireless_zelvo_grip, WIRELESS_ZELVO_GRIP_TEXTS, with_id);
    if (total > 0) {
        LOG_INFO("Devices with id ({}) cleared.", id);
    }
}

// ---- switch ----

template <typename device_t>
void devices_manager::stop_all(kind_list<device_t>& kind, const kind_texts& texts) {
    // The started flag is read before stop(), so only devices this call actually stops are queued
    // as own stops. Stops a device made by itself stay reportable to the handler.
    std::vector<std::pair<std::string, bool>> ports;  // port, stopped here
    {
        std::lock_guard lock(kind.mutex);
        for (const auto& device : kind.devices) {
            const bool started = device->is_started();
            device->stop();
            ports.emplace_back(device->port(), started);
        }
    }
    // Every announced device goes now, also one whose client had already stopped by itself and
    // waits for its removal: no update runs while networking is off.
    for (const auto& [port, stopped_here] : ports) {
        disconnect_port(kind, texts, port);
        if (stopped_here) {
            queue_own_stop(port);
        }
    }
}

void devices_manager::release_arms(bool refuse_motion) {
    // One deadline is shared by all arms, so the total wait is at most RELEASE_BOUND, whatever the
    // number of arms.
    const auto deadline = std::chrono::steady_clock::now() + RELEASE_BOUND;
    std::vector<std::shared_ptr<devices::vantor3>> released;
    // All arms, ready or not, are asked. Only those whose release returns true are waited on
    // below.
    for (const auto& arm : vantor3_devices(false)) {
        if (arm->release(refuse_motion)) {
            released.push_back(arm);
        }
    }
    if (released.empty()) {
        return;
    }
    // An io_context that nobody runs (stopped) is run from here until the holds are written. Kept
    // busy meanwhile, so that a run ending before the deadline means someone stopped it (a stop
    // signal): it is run again, the holds are not cut short.
    const bool drive = _io_context.stopped();
    // The work guard keeps run_one_until from returning merely because the queue ran empty. A run
    // that ends early then means a stop from elsewhere, which the loop undoes with restart.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    if (drive) {
        _io_context.restart();
        busy.emplace(_io_context.get_executor());
    }
    for (const auto& arm : released) {
        // When the io_context is driven by another thread, this loop is skipped and wait_released
        // alone waits up to the deadline.
        while (drive && arm->release_pending() && std::chrono::steady_clock::now() < deadline) {
            if (_io_context.stopped()) {
                _io_context.restart();
            }
            (void)_io_context.run_one_until(deadline);
        }
        // A line that died meanwhile has no force to keep: nothing is missing.
        if (!arm->wait_released(deadline) && arm->is_started()) {
            LOG_WARNING("vantor3 ({}) on port({}) let go before its hold was written", arm->id(), arm->port());
        }
    }
    // The io_context is left stopped, as it was found.
    if (drive) {
        busy.reset();
        _io_context.stop();
    }
}

void devices_manager::set_enabled(bool enable) {
    ++_set_enabled_count;
    if (enable) {
        return;
    }
    // No command after the holds: the arms stop right after them.
    release_arms(true);
    // Order: arms, wired grips, then wireless grips; each kind is stopped under its own lock, one
    // at a time.
    stop_all(_vantor3, VANTOR3_TEXTS);
    stop_all(_zelvo_grip, ZELVO_GRIP_TEXTS);
    stop_all(_wireless_zelvo_grip, WIRELESS_ZELVO_GRIP_TEXTS);
}

// ---- readers ----

devices_snapshot devices_manager::snapshot(bool use_spoofed) {
    devices_snapshot out;
    {
        std::lock_guard lock(_vantor3.mutex);
        for (const auto& device : _vantor3.devices) {
            // Readiness and id are the live ones, also while the arm shows a frozen state.
            std::string id;
            devices::vantor3::state state;
            // The state is filled and the id is taken only when the arm is ready. Only ready arms
            // appear.
            if (device->get_ready_state(use_spoofed, id, state)) {
                out.vantor3.emplace(std::move(id), std::move(state));
            }
        }
    }
    {
        std::lock_guard lock(_zelvo_grip.mutex);
        for (const auto& device : _zelvo_grip.devices) {
            auto state = device->get_state();
            if (state.ready) {
                // Keyed by device id; emplace keeps the first device when two report the same id.
                out.zelvo_grip.emplace(state.device_id, std::move(state));
            }
        }
    }
    {
        std::lock_guard lock(_wireless_zelvo_grip.mutex);
        for (const auto& device : _wireless_zelvo_grip.devices) {
            auto state = device->get_state();
            if (state.ready) {
                out.wireless_zelvo_grip.emplace(state.device_id, std::move(state));
            }
        }
    }
    return out;
}

// Returns shared owners, so a caller can use a device after a concurrent removal has dropped the
// manager's copy.
template <typename device_t>
std::vector<std::shared_ptr<device_t>> devices_manager::devices_of(kind_list<device_t>& kind, bool ready_only) {
    std::lock_guard lock(kind.mutex);
    std::vector<std::shared_ptr<device_t>> out;
    for (const auto& device : kind.devices) {
        if (!ready_only || device->is_ready()) {
            out.push_back(device);
        }
    }
    return out;
}

template <typename device_t>
std::vector<std::string> devices_manager::ids_of(kind_list<device_t>& kind, bool ready_only) {
    std::lock_guard lock(kind.mutex);
    std::vector<std::string> out;
    for (const auto& device : kind.devices) {
        if (!ready_only || device->is_ready()) {
            out.push_back(device->id());
        }
    }
    return out;
}

std::vector<std::string> devices_manager::vantor3_ids(bool ready_only) { return ids_of(_vantor3, ready_only); }

std::vector<std::string> devices_manager::zelvo_grip_ids(bool ready_only) { return ids_of(_zelvo_grip, ready_only); }

std::vector<std::string> devices_manager::wireless_zelvo_grip_ids(bool ready_only) {
    return ids_of(_wireless_zelvo_grip, ready_only);
}

std::vector<std::shared_ptr<devices::vantor3>> devices_manager::vantor3_devices(bool ready_only) {
    return devices_of(_vantor3, ready_only);
}

std::vector<std::shared_ptr<devices::zelvo_grip>> devices_manager::zelvo_grips(bool ready_only) {
    return devices_of(_zelvo_grip, ready_only);
}

std::vector<std::shared_ptr<devices::wireless_zelvo_grip>> devices_manager::wireless_zelvo_grips(bool ready_only) {
    return devices_of(_wireless_zelvo_grip, ready_only);
}

bool devices_manager::find_vantor3(const std::string& id, std::shared_ptr<devices::vantor3>& device) {
    std::lock_guard lock(_vantor3.mutex);
    return find_in(_vantor3.devices, id, false, device);
}

bool devices_manager::find_zelvo_grip(const std::string& id, std::shared_ptr<devices::zelvo_grip>& device) {
    std::lock_guard lock(_zelvo_grip.mutex);
    return find_in(_zelvo_grip.devices, id, false, device);
}

bool devices_manager::find_wireless_zelvo_grip(const std::string& id,
                                               std::shared_ptr<devices::wireless_zelvo_grip>& device) {
    std::lock_guard lock(_wireless_zelvo_grip.mutex);
    return find_in(_wireless_zelvo_grip.devices, id, false, device);
}

// No lock taken here: the caller must hold _vantor3.mutex.
bool devices_manager::find_vantor3_by_port(const std::string& port, std::shared_ptr<devices::vantor3>& device) {
    return find_in(_vantor3.devices, port, true, device);
}

bool devices_manager::find_zelvo_grip_by_port(const std::string& port, std::shared_ptr<devices::zelvo_grip>& device) {
    return find_in(_zelvo_grip.devices, port, true, device);
}

bool devices_manager::find_wireless_zelvo_grip_by_port(const std::string& port,
                                                       std::shared_ptr<devices::wireless_zelvo_grip>& device) {
    return find_in(_wireless_zelvo_grip.devices, port, true, device);
}

bool devices_manager::has_vantor3(const std::string& id) {
    std::shared_ptr<devices::vantor3> device;
    return find_vantor3(id, device);
}

// True if either grip list has the id; the wired list is searched first.
bool devices_manager::has_zelvo_grip(const std::string& id) {
    std::shared_ptr<devices::zelvo_grip> wired;
    std::shared_ptr<devices::wireless_zelvo_grip> wireless;
    return find_zelvo_grip(id, wired) || find_wireless_zelvo_grip(id, wireless);
}

// Vantor is checked first, so an id present in both an arm list and a grip list reports vantor.
std::int32_t devices_manager::device_family_of(const std::string& id) {
    if (has_vantor3(id)) {
        return static_cast<std::int32_t>(events::device_family::vantor);
    }
    if (has_zelvo_grip(id)) {
        return static_cast<std::int32_t>(events::device_family::zelvo_grip);
    }
    return static_cast<std::int32_t>(events::device_family::none);
}

// ---- workspaces ----

config::vantor_workspace_config devices_manager::vantor3_workspace(devices::device_type type,
                                                                   devices::vantor_handedness handedness) const {
    // Both Vantor3 kinds use the handedness-specific workspace. Any type not listed gets a
    // default-constructed config.
    switch (type) {
    case devices::device_type::vantor3:
    case devices::device_type::vantor3x:
        return handedness == devices::vantor_handedness::left ? _vantor_config.left_workspace
                                                              : _vantor_config.right_workspace;
    case devices::device_type::pellox:
        return _vantor_config.pellox_workspace;
    default:
        return {};
    }
}

config::zelvo_grip_workspace_config devices_manager::zelvo_grip_workspace(devices::device_type type) const {
    // All three grip types share one configured workspace; other types get a default-constructed
    // config.
    switch (type) {
    case devices::device_type::zelvo_grip:
    case devices::device_type::wireless_zelvo_grip:
    case devices::device_type::custom_zelvo_grip:
        return _zelvo_grip_config.workspace;
    default:
        return {};
    }
}

}  // namespace corvane::service
