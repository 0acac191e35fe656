#pragma once
// The shared library's log sink: hands each record's severity and text to the host's callback.
// The callback slot is process-wide and atomic, so the host may replace it while service threads
// log; a record that finds it empty is dropped. Installing and removing the bridge in the facade
// happen while no service thread runs (create and destroy of the one live service).

#include "corvane_service_shared.h"

namespace corvane::shared {

void set_host_callback(corvane_log_callback callback);

// Makes the bridge the facade's sink, or removes it (the facade falls back to its printer).
void install_log_bridge();
void remove_log_bridge();

}  // namespace corvane::shared
