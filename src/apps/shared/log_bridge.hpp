#pragma once
// The shared library's log sink: hands each record's severity and text to the host's callback.
// The callback slot is process-wide and atomic, so the host may replace it while service threads
// log; a record that finds it empty is dropped. Installing and removing the bridge in the facade
// happen while no service thread runs (create and destroy of the one live service).

#include <string>

#include "core/log.hpp"
#include "corvane_service_shared.h"

namespace corvane::shared {

void set_host_callback(corvane_log_callback callback);

// Makes the bridge the facade's sink, or removes it (the facade falls back to its printer).
void install_log_bridge();
void remove_log_bridge();

// A record of the C interface itself, which reaches the host's callback also while no service
// lives: through the facade while the bridge is installed, else straight to the callback (or,
// without one, to the facade's printer).
void log_to_host(core::log::severity level, const std::string& message);

}  // namespace corvane::shared
