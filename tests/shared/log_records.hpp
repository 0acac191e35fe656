#pragma once
// Log records for the tests of the shared library, fed by the facade's sink or by the C
// interface's host callback, from any thread. Can be told to throw once at one message, which
// plays a step of the service that fails with an exception.

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::test {

struct log_record {
    int severity;
    std::string message;
    std::thread::id thread;  // that logged it
};

// Clears the records; the next record with text `throw_on` (when not empty) throws
// std::runtime_error("injected failure") once.
void reset_log_records(std::string throw_on = {});
std::vector<log_record> log_records();
// Only the records logged on the calling thread: what a call made, without a live service's own.
std::vector<log_record> log_records_of_this_thread();
std::size_t count_log_records(const std::string& message);
std::size_t count_log_records_starting(const std::string& prefix);
// Waits until `count` records with text `message` have arrived.
bool wait_for_log_records(const std::string& message, std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The host callback of the C interface.
void record_host_log(int severity, const char* message);
// Makes the records the facade's sink; remove with core::log::set_log_callback({}, nullptr).
void record_facade_log();

}  // namespace corvane::test
