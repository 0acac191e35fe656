#pragma once
// The service behind a handle of the shared library: its own io_context, an engine built on the
// default configuration, and one worker thread that runs the io_context while the service runs.
// start, stop and set_serial_networking may be called from any thread and are serialised by one
// mutex (log records written inside them reach the sink while it is held). stop always halts the
// io_context and joins the worker, also when a step of the engine's stop throws; it and the
// destructor log failures and let none out. The constructor throws when the engine cannot be built.

#include <memory>

namespace corvane::service {

class service_bootstrapper {
public:
    service_bootstrapper();
    ~service_bootstrapper();

    service_bootstrapper(const service_bootstrapper&) = delete;
    service_bootstrapper& operator=(const service_bootstrapper&) = delete;

    // True only when this call started the engine.
    bool start();
    // Only taking the lock can throw.
    void stop();
    // Reaches the engine whether the service runs or not.
    void set_serial_networking(bool enable);

private:
    struct impl;
    std::unique_ptr<impl> _impl;
};

}  // namespace corvane::service
