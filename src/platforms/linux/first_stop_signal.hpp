#pragma once
// The first stop signal (SIGINT, SIGTERM, SIGHUP) of a run stops the service; later ones are only
// logged: the stop under way, the release of the arms above all, is neither begun again nor cut
// short by them. Used from the one thread that handles the signals; header-only.

#include "core/log.hpp"

namespace corvane::platform {

class first_stop_signal {
public:
    // True (logged as stopping the service) for the first signal, false for any later one.
    bool accept(int signal_number) {
        if (_stopping) {
            LOG_INFO("signal({}) received: the service is already stopping", signal_number);
            return false;
        }
        _stopping = true;
        LOG_INFO("signal({}) received: stopping the service", signal_number);
        return true;
    }

private:
    bool _stopping = false;
};

}  // namespace corvane::platform
