#pragma once
// screensaver_extension: takes over an arm that rested in one place for a while, leads it to its loop
// (left-handed, right-handed or Pellox), walks it around until somebody moves it away, then hands it
// back with its force multiplier held at 0 for a while. Main-loop thread only; no lock of its own
// (the switch is an atomic of the context; every arm call takes the arm's own lock). It follows the
// ready arms that have an id: an entry is made for each such arm, one per id, and dropped, with its
// arm handed back, once that arm object is no longer listed under its id (removed, stopped or
// replaced on a re-plug; the new object gets a fresh entry). Destroying the extension hands back
// every arm it still holds (spoofing off, force multiplier 1). Failures are logged and the arm
// handed back. Written over the devices-manager and arm types (tests use fakes); the service uses
// devices_manager and vantor3. The arm needs id() and a state with model, handedness and
// cursor_position.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config/engine_config.hpp"
#include "core/log.hpp"
#include "core/math/frame_time.hpp"
#include "service/context.hpp"
#include "service/screensaver/path.hpp"

namespace corvane::service {

enum class screensaver_status : int {
    idle_detection = 0,
    zeroing_force = 1,
    planning_onboarding = 2,
    onboarding = 3,
    on_path = 4,
    offboarding = 5,
};

namespace screensaver_detail {
using clock_function = core::time_point (*)();
inline constexpr unsigned PELLOX_MODEL = 6;
inline constexpr int LEFT_HANDED = 1;
inline constexpr int RIGHT_HANDED = 2;
}  // namespace screensaver_detail

template <class Manager, class Arm>
class basic_screensaver_extension {
public:
    struct arm_entry {
        std::shared_ptr<Arm> device;
        screensaver_status status = screensaver_status::idle_detection;
        bool reference_set = false;
        core::vec3 reference_position{0.0F};
        core::time_point idle_since{};
        path onboarding_path;
        core::time_point onboarding_start{};
        core::time_point path_start{};
        core::time_point offboarding_start{};
        bool handedness_warned = false;
    };

    basic_screensaver_extension(const config::screensaver_config& config, const context* ctx, Manager* devices_manager,
                                screensaver_detail::clock_function clock = &core::now)
        : _context(ctx),
          _devices_manager(devices_manager),
          _clock(clock),
          _speed(config.speed),
          _distracted_speed(config.distracted_speed),
          _idle_distance_threshold(config.idle_distance_threshold),
          _onboarding_distraction_distance_threshold(config.onboarding_distraction_distance_threshold),
          _idle_delay(config.idle_delay),
          _offboarding_force_disable_duration(config.offboarding_force_disable_duration),
          _left_handed_path(config.left_handed_points, config.speed, config.distracted_speed, true,
                            config.distraction_distance_threshold),
          _right_handed_path(config.right_handed_points, config.speed, config.distracted_speed, true,
                             config.distraction_distance_threshold),
          _pellox_path(config.pellox_points, config.speed, config.distracted_speed, true,
                       config.distraction_distance_threshold) {}

    // Hands back every arm still taken over or in its hand-back.
    ~basic_screensaver_extension() {
        for (auto& [id, entry] : _arms) {
            let_go(entry);
        }
    }

    basic_screensaver_extension(const basic_screensaver_extension&) = delete;
    basic_screensaver_extension& operator=(const basic_screensaver_extension&) = delete;

    void update() {
        if (!_left_handed_path.initialize()) {
            LOG_WARNING("unable to initialize left handed path: skipping...");
            return;
        }
        if (!_right_handed_path.initialize()) {
            LOG_WARNING("unable to initialize right handed path: skipping...");
            return;
        }
        if (!_pellox_path.initialize()) {
            LOG_WARNING("unable to initialize pellox path");
        }
        const bool enabled = _context->is_screensaver_enabled();
        track_arms();
        for (auto& [id, entry] : _arms) {
            if (enabled) {
                step(id, entry);
                continue;
            }
            switch (entry.status) {
                case screensaver_status::zeroing_force:
                case screensaver_status::planning_onboarding:
                case screensaver_status::onboarding:
                case screensaver_status::on_path:
                    stop_screensaving(id, entry);
                    break;
                case screensaver_status::offboarding:
                    // The hand-back runs its course while the switch is off, once.
                    finish_offboarding_when_due(id, entry);
                    break;
                default:
                    break;
            }
        }
    }

    // Taken-over arms and their status, for reports and tests.
    const std::map<std::string, arm_entry>& arms() const { return _arms; }

    void start_screensaving(const std::string& id, arm_entry& entry) {
        (void)id;
        entry.status = screensaver_status::zeroing_force;
        entry.device->set_spoofing(true);
    }

    void stop_screensaving(const std::string& id, arm_entry& entry) {
        (void)id;
        entry.status = screensaver_status::offboarding;
        entry.offboarding_start = _clock();
        entry.reference_set = false;
        entry.reference_position = core::vec3(0.0F);
        entry.idle_since = {};
        entry.onboarding_start = {};
        entry.path_start = {};
        entry.onboarding_path = path();
        entry.handedness_warned = false;
        entry.device->set_force_scale(0.0F);
        entry.device->set_cursor_force(0.0F, 0.0F, 0.0F);
        entry.device->set_spoofing(false);
        LOG_TRACE("offboarding started");
    }

    void stop_offboarding(const std::string& id, arm_entry& entry) {
        (void)id;
        entry.offboarding_start = {};
        entry.status = screensaver_status::idle_detection;
        entry.device->set_force_scale(1.0F);
        LOG_TRACE("offboarding stopped");
    }

private:
    using listed_arms = std::vector<std::pair<std::string, std::shared_ptr<Arm>>>;

    // Entries follow the ready arms with an id, the first arm of each id as the manager's finder
    // gives it: an entry whose arm object is no longer that one is let go and dropped, and a listed
    // arm without an entry gets a fresh one.
    void track_arms() {
        listed_arms listed;
        for (auto& device : _devices_manager->vantor3_devices(true)) {
            std::string id = device->id();
            if (!id.empty()) {
                listed.emplace_back(std::move(id), std::move(device));
            }
        }
        for (auto it = _arms.begin(); it != _arms.end();) {
            if (first_listed(listed, it->first) == it->second.device.get()) {
                ++it;
                continue;
            }
            let_go(it->second);
            it = _arms.erase(it);
        }
        for (auto& [id, device] : listed) {
            if (_arms.count(id) == 0) {
                _arms[id].device = std::move(device);
            }
        }
    }

    static const Arm* first_listed(const listed_arms& listed, const std::string& id) {
        for (const auto& [listed_id, device] : listed) {
            if (listed_id == id) {
                return device.get();
            }
        }
        return nullptr;
    }

    // Hands an arm back without moving it: spoofing off and its force multiplier restored.
    static void let_go(arm_entry& entry) {
        if (entry.status != screensaver_status::idle_detection) {
            entry.device->set_force_scale(1.0F);
            entry.device->set_spoofing(false);
        }
    }

    void step(const std::string& id, arm_entry& entry) {
        switch (entry.status) {
            case screensaver_status::idle_detection:
                detect_rest(id, entry);
                break;
            case screensaver_status::zeroing_force:
                entry.device->set_cursor_force(0.0F, 0.0F, 0.0F);
                entry.status = screensaver_status::planning_onboarding;
                break;
            case screensaver_status::planning_onboarding:
                plan_onboarding(id, entry);
                break;
            case screensaver_status::onboarding:
                walk_onboarding(id, entry);
                break;
            case screensaver_status::on_path:
                walk_loop(id, entry);
                break;
            case screensaver_status::offboarding:
                finish_offboarding_when_due(id, entry);
                break;
            default:
                LOG_INFO("unknown screensaver status for device({}): skipping...", id);
                break;
        }
    }

    void detect_rest(const std::string& id, arm_entry& entry) {
        const auto state = entry.device->get_state(false);
        const core::vec3 p = state.cursor_position;
        const auto now = _clock();
        if (!entry.reference_set) {
            entry.reference_position = p;
            entry.reference_set = true;
            entry.idle_since = now;
            return;
        }
        if (glm::distance(p, entry.reference_position) > _idle_distance_threshold) {
            entry.reference_position = p;
            entry.idle_since = now;
            return;
        }
        if (now - entry.idle_since <= _idle_delay) {
            return;
        }
        // A Pellox arm has nowhere to go while its loop is refused.
        if (is_pellox(state) && !_pellox_path.is_initialized()) {
            return;
        }
        LOG_INFO("detecting device({}) is idle at the same position: starting screensaver", id);
        start_screensaving(id, entry);
    }

    template <class State>
    static bool is_pellox(const State& state) {
        return static_cast<unsigned>(state.model) == screensaver_detail::PELLOX_MODEL;
    }

    // Pellox loop by model, else left by handedness, else right (no handedness included).
    template <class State>
    const path& loop_for(const State& state) const {
        if (is_pellox(state)) {
            return _pellox_path;
        }
        if (static_cast<int>(state.handedness) == screensaver_detail::LEFT_HANDED) {
            return _left_handed_path;
        }
        return _right_handed_path;
    }

    void plan_onboarding(const std::string& id, arm_entry& entry) {
        const auto state = entry.device->get_state(false);
        const core::vec3 start = loop_for(state).get_start_position();
        if (core::math::approx_equal(state.cursor_position, start, _idle_distance_threshold)) {
            entry.status = screensaver_status::on_path;
            entry.path_start = _clock();
            return;
        }
        entry.onboarding_path = path({state.cursor_position, start}, _speed, _distracted_speed, false,
                                     _onboarding_distraction_distance_threshold);
        if (entry.onboarding_path.initialize()) {
            entry.status = screensaver_status::onboarding;
            entry.onboarding_start = _clock();
            return;
        }
        LOG_INFO("unable to initialize the onboard path for device({})", id);
        stop_screensaving(id, entry);
    }

    void walk_onboarding(const std::string& id, arm_entry& entry) {
        if (!entry.onboarding_path.is_initialized()) {
            LOG_INFO("device({}) onboarding path is not initialized: stopping.", id);
            stop_screensaving(id, entry);
            return;
        }
        const auto state = entry.device->get_state(false);
        core::vec3 target{0.0F};
        bool distracted = false;
        bool finished = false;
        if (!entry.onboarding_path.get_current_position(entry.onboarding_start, _clock(), state.cursor_position, target,
                                                        distracted, finished)) {
            LOG_WARNING("unable get to current position");
            stop_screensaving(id, entry);
            return;
        }
        entry.device->set_cursor_position(target.x, target.y, target.z);
        if (distracted) {
            LOG_INFO("device({}) has been distracted while onboarding: stopping.", id);
            stop_screensaving(id, entry);
        } else if (finished) {
            entry.status = screensaver_status::on_path;
            entry.path_start = _clock();
        }
    }

    void walk_loop(const std::string& id, arm_entry& entry) {
        const auto state = entry.device->get_state(false);
        const int handedness = static_cast<int>(state.handedness);
        if (!is_pellox(state) && handedness != screensaver_detail::LEFT_HANDED &&
            handedness != screensaver_detail::RIGHT_HANDED && !entry.handedness_warned) {
            // Walks the right-handed loop that planning led it to; said once per walk.
            LOG_WARNING("unknown vantor3 handedness");
            entry.handedness_warned = true;
        }
        core::vec3 target{0.0F};
        bool distracted = false;
        bool finished = false;
        if (!loop_for(state).get_current_position(entry.path_start, _clock(), state.cursor_position, target, distracted,
                                                  finished)) {
            stop_screensaving(id, entry);
            return;
        }
        if (distracted) {
            LOG_INFO("device({}) has been distracted while on the path: stopping.", id);
            stop_screensaving(id, entry);
            return;
        }
        entry.device->set_cursor_position(target.x, target.y, target.z);
    }

    void finish_offboarding_when_due(const std::string& id, arm_entry& entry) {
        if (_clock() - entry.offboarding_start > _offboarding_force_disable_duration) {
            stop_offboarding(id, entry);
        }
    }

    const context* const _context;
    Manager* const _devices_manager;
    const screensaver_detail::clock_function _clock;
    const float _speed;
    const float _distracted_speed;
    const float _idle_distance_threshold;
    const float _onboarding_distraction_distance_threshold;
    const std::chrono::milliseconds _idle_delay;
    const std::chrono::milliseconds _offboarding_force_disable_duration;
    path _left_handed_path;
    path _right_handed_path;
    path _pellox_path;
    std::map<std::string, arm_entry> _arms;
};

}  // namespace corvane::service
