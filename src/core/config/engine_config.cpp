/*
 * Supplies the defaults of the detection lists and the repairs applied to a configuration just
 * read from file. Each repaired field takes its default from a freshly constructed section, so it
 * matches the header's initialisers.
 */
#include "core/config/engine_config.hpp"

#include "core/log.hpp"
#include "core/static_tables.hpp"

namespace corvane::service::config {

namespace {

constexpr std::uint32_t MIN_PERIOD_MS = 1;
constexpr std::uint32_t MAX_PORT = 65535;

// Out-of-range ports are replaced, not clamped: 70000 becomes the section default, not 65535.
void check_port(const char* key, std::uint32_t& port, std::uint32_t default_port) {
    // 0 would bind any free port, which no client could find.
    if (port == 0 || port > MAX_PORT) {
        LOG_WARNING("session port \"{}\"({}) outside 1-{}: using default value({})", key, port, MAX_PORT, default_port);
        port = default_port;
    }
}

}  // namespace

// Fills the four unkeyed lists; vendor_ids is copied from a shared static table.
detection_config::detection_config()
    : allowed_port_descriptions{"USB Serial Device", "P\xC3\xA9riph\xC3\xA9rique s\xC3\xA9rie USB",
                                "Silicon Labs CP210x USB to UART Bridge", "USB-Enhanced-SERIAL CH9102"},
      vendor_ids(core::usb_vendor_ids),
      wireless_port_descriptions{"Corvane USB Transceiver", "Corvane Handle"},
      driver_service_names{"\\USBSER", "\\Silabser", "\\Serial", "\\BthModem"} {}

void check_loaded_config(engine_config& config) {
    // A zero period would make the engine tick re-arm at once and spin.
    if (config.detection.period < MIN_PERIOD_MS) {
        const detection_config defaults;
        LOG_WARNING("detection period({} ms) below {} ms: using default value({} ms)", config.detection.period,
                    MIN_PERIOD_MS, defaults.period);
        config.detection.period = defaults.period;
    }
    const networking_config networking;
    check_port("port", config.networking.port, networking.port);
    // The key names in the warnings match the JSON keys, including the dotted "port_3.1".
    check_port("port_3.1", config.networking.port_3_1, networking.port_3_1);
}

}  // namespace corvane::service::config
