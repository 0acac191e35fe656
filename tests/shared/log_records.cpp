/*
 * Keeps every log record in one mutex-guarded vector that both feeds share: the C interface's host
 * callback and the facade sink each go through add. Each add wakes every waiter on one condition
 * variable, so wait_for_log_records checks its count again after each new record. The query
 * functions copy or count the records under the same lock. reset_log_records arms a single
 * injected throw, which add clears before it throws.
 */
#include "shared/log_records.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/log.hpp"

namespace corvane::test {

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<log_record> g_records;
std::string g_throw_on;

std::size_t count_if_locked(const std::string& text, bool whole) {
    std::size_t n = 0;
    for (const auto& r : g_records) {
        // With whole set, the full message must match; otherwise rfind(text, 0) == 0 is a prefix
        // test, so "Creating module : probe" counts for the prefix "Creating module : ".
        n += (whole ? r.message == text : r.message.rfind(text, 0) == 0) ? 1 : 0;
    }
    return n;
}

void add(int severity, std::string message) {
    std::lock_guard lock(g_mutex);
    const bool fail = !g_throw_on.empty() && message == g_throw_on;
    // The record is stored and waiters are notified before the injected throw, so the failing
    // message still shows up in counts and waits.
    g_records.push_back({severity, std::move(message), std::this_thread::get_id()});
    g_changed.notify_all();
    if (fail) {
        // Clearing the trigger before throwing makes the failure fire once; a later record with
        // the same text is stored normally.
        g_throw_on.clear();
        throw std::runtime_error("injected failure");
    }
}

}  // namespace

void reset_log_records(std::string throw_on) {
    std::lock_guard lock(g_mutex);
    g_records.clear();
    g_throw_on = std::move(throw_on);
}

std::vector<log_record> log_records() {
    std::lock_guard lock(g_mutex);
    return g_records;
}

std::vector<log_record> log_records_of_this_thread() {
    std::lock_guard lock(g_mutex);
    std::vector<log_record> out;
    for (const auto& r : g_records) {
        if (r.thread == std::this_thread::get_id()) {
            out.push_back(r);
        }
    }
    return out;
}

std::size_t count_log_records(const std::string& message) {
    std::lock_guard lock(g_mutex);
    return count_if_locked(message, true);
}

std::size_t count_log_records_starting(const std::string& prefix) {
    std::lock_guard lock(g_mutex);
    return count_if_locked(prefix, false);
}

bool wait_for_log_records(const std::string& message, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_mutex);
    // The predicate runs under the lock on every wake, spurious ones included; false means the
    // timeout passed with fewer than count exact matches.
    return g_changed.wait_for(lock, timeout, [&] { return count_if_locked(message, true) >= count; });
}

void record_host_log(int severity, const char* message) { add(severity, message); }

void record_facade_log() {
    core::log::set_log_callback(
        [](core::log::severity level, const std::string&, const std::string&, std::size_t, const std::string& message,
           void*) { add(static_cast<int>(level), message); },
        nullptr);
}

}  // namespace corvane::test
