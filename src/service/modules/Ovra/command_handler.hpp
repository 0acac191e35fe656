#pragma once
// command_handler: the Ovra module's command handler plugin. Sessions hand it the arm commands they
// do not know; it accepts "vibrate_preset" (logged only), "set_oscillator" and "set_oscillators",
// which bind a vibration channel to the arm and set its oscillators for the sending session: an
// oscillator falls silent once that session is destroyed. Runs on the session server threads;
// choosing, binding and setting a channel is one step under the channels' lock, so two ports can
// never give one free channel to two arms. Failures are logged; nothing reaches the client.
// Written over the devices-manager and arm types; the service uses devices_manager and vantor3.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/json_serializer.hpp"
#include "core/log.hpp"
#include "service/manager/command_handler_plugin.hpp"
#include "service/modules/Ovra/audio_vibration.hpp"

// Payload of one oscillator setting.
struct set_oscillator_command_data {
    std::int32_t oscillator = 0;
    oscillator_shape shape = oscillator_shape::sine_wave;
    float amplitude = 0.0F;
    float frequency = 220.0F;
};

// Payload of "vibrate_preset".
struct test_command_data {
    std::array<std::int32_t, 5> random_data_test{};
};

CORVANE_JSON_ENUM(oscillator_shape, sine_wave, square_wave, triangle_wave, saw_wave);
CORVANE_JSON_RECORD(set_oscillator_command_data, oscillator, shape, amplitude, frequency);
CORVANE_JSON_RECORD(test_command_data, random_data_test);

namespace ovra {

inline constexpr int ARM_FAMILY = 1;
inline constexpr int VIBRATE_PRESET = 1;
inline constexpr int SET_OSCILLATOR = 2;
inline constexpr int SET_OSCILLATORS = 3;

// Command name -> kind, for the arm family.
const std::unordered_map<std::string_view, int>& command_names();

// Oscillator index into 0..1, amplitude at least 0, frequency at least 10 Hz.
void clamp(set_oscillator_command_data& data);

}  // namespace ovra

template <class Manager, class Arm>
class basic_command_handler : public corvane::service::command_handler_plugin {
public:
    using vibration = basic_audio_vibration<Arm>;
    using subsystem = typename vibration::subsystem;

    basic_command_handler(vibration* audio_vibration, Manager* devices_manager)
        : _audio_vibration(audio_vibration), _devices_manager(devices_manager) {}

    // Forgets the channels and the devices manager once no command is in progress.
    void detach() {
        std::unique_lock lock(_detach_mutex);
        _audio_vibration = nullptr;
        _devices_manager = nullptr;
    }

    bool get_command_kind(int device_family, std::string_view name, int& kind) override {
        if (device_family != ovra::ARM_FAMILY) {
            return false;
        }
        const auto& names = ovra::command_names();
        const auto found = names.find(name);
        if (found == names.end()) {
            return false;
        }
        kind = found->second;
        return true;
    }

    void handle_command(std::shared_ptr<corvane::service::session> target, int /*device_family*/,
                        std::string_view device_id, int kind, std::string_view payload) override {
        const std::string id(device_id);
        using corvane::serialization::serializer;
        switch (kind) {
            case ovra::VIBRATE_PRESET: {
                test_command_data data;
                serializer<0>::deserialize(payload, data);
                LOG_DEBUG("WOULD VIBRATE (Vantor) | DevId: {}, data: [{}]", id,
                          fmt::join(data.random_data_test, ", "));
                break;
            }
            case ovra::SET_OSCILLATOR: {
                set_oscillator_command_data data;
                if (serializer<0>::deserialize(payload, data)) {
                    std::shared_lock lock(_detach_mutex);
                    handle_set_oscillator_cmd(data, id, target);
                }
                break;
            }
            case ovra::SET_OSCILLATORS: {
                std::vector<set_oscillator_command_data> list;
                if (serializer<0>::deserialize(payload, list)) {
                    std::shared_lock lock(_detach_mutex);
                    for (auto& data : list) {
                        handle_set_oscillator_cmd(data, id, target);
                    }
                }
                break;
            }
            default:
                break;
        }
    }

    // Call with the detach lock held (handle_command does). The oscillator belongs to owner.
    void handle_set_oscillator_cmd(set_oscillator_command_data& data, const std::string& device_id,
                                   const std::shared_ptr<const void>& owner = nullptr) {
        ovra::clamp(data);
        if (_audio_vibration == nullptr || _devices_manager == nullptr) {
            return;
        }
        std::shared_ptr<Arm> arm;
        const bool success = _devices_manager->find_vantor3(device_id, arm);
        FAIL_COND_MSG(!success, "Could not find vantor from device id.");
        const auto lock = _audio_vibration->lock();
        subsystem* gen_ptr = find_audio_vibration_subsystem(arm, device_id);
        FAIL_COND_MSG(!gen_ptr, "Could not retrieve an available audio_vibration_subsystem. All active.");
        gen_ptr->bind(arm, device_id);
        gen_ptr->set_oscillator(data.oscillator, data.shape, data.amplitude, data.frequency, owner);
    }

    // The channel already bound to this arm, else the one that last served its id (a re-plugged arm
    // resumes there, even while the channel still holds the arm's old object), else the first free
    // one that served no arm (the others keep their settings for their arms to come back to), else
    // the first free one, else null. Call with the channels' lock held.
    subsystem* find_audio_vibration_subsystem(const std::shared_ptr<Arm>& arm, const std::string& device_id) {
        subsystem* chosen = nullptr;
        int chosen_rank = 0;
        for (auto& channel : _audio_vibration->subsystems()) {
            if (channel.is_bound_to(arm.get())) {
                return &channel;
            }
            const std::string& served = channel.last_served();
            if (channel.is_bound() && served != device_id) {
                continue;
            }
            const int rank = served == device_id ? 3 : served.empty() ? 2 : 1;
            if (rank > chosen_rank) {
                chosen = &channel;
                chosen_rank = rank;
            }
        }
        return chosen;
    }

private:
    std::shared_mutex _detach_mutex;  // shared by commands, exclusive for detach
    vibration* _audio_vibration;      // guarded by _detach_mutex
    Manager* _devices_manager;        // guarded by _detach_mutex
};
