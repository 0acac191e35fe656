/*
 * Gives the arm family's command names their kinds and bounds one oscillator setting before the
 * handler applies it.
 */
#include "service/modules/Ovra/command_handler.hpp"

#include <algorithm>

namespace ovra {

const std::unordered_map<std::string_view, int>& command_names() {
    static const std::unordered_map<std::string_view, int> names = {
        {"vibrate_preset", VIBRATE_PRESET},
        {"set_oscillator", SET_OSCILLATOR},
        {"set_oscillators", SET_OSCILLATORS},
    };
    return names;
}

void clamp(set_oscillator_command_data& data) {
    data.oscillator = std::clamp(data.oscillator, 0, 1);
    data.amplitude = std::max(0.0F, data.amplitude);
    // A frequency of 0 or below becomes 10; a negative amplitude becomes 0.
    data.frequency = std::max(10.0F, data.frequency);
}

}  // namespace ovra
