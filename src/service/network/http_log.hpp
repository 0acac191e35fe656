#pragma once
// The HTTP servers' own log (connections, upgrades, requests, library errors), kept apart from the
// service log: its records go to a writer that the program sets, usually onto its "-http.log" file.
// Until a writer is set the records are dropped and never formatted. Set it at start-up; reading
// is thread-safe, and the writer is called from the server threads.
#include <functional>
#include <string_view>

#include "core/log.hpp"

namespace corvane::service::network {

// Receives one record: its level and its finished text.
using http_log_writer = std::function<void(core::log::severity level, std::string_view text)>;

// Sets the writer and the lowest level it is given; an empty writer drops the log again.
void set_http_log_writer(http_log_writer writer, core::log::severity lowest = core::log::severity::info);
// Whether a record of this level reaches a writer.
bool http_log_enabled(core::log::severity level);

// Level of a record the server library reports as an error: info for an ordinary end of a
// connection (the client closed, reset or went away; the service closed the socket itself, by
// its own close or a time limit), warning for a request the client got wrong, else error.
core::log::severity error_level(std::string_view text);

// RESTinio logger interface over the writer; messages are only built when they will be written.
class http_log_adapter {
public:
    template <typename Builder>
    void trace(Builder&& builder) const { write(core::log::severity::trace, builder); }
    template <typename Builder>
    void info(Builder&& builder) const { write(core::log::severity::info, builder); }
    template <typename Builder>
    void warn(Builder&& builder) const { write(core::log::severity::warning, builder); }
    // RESTinio reports every end of a connection it did not ask for as an error; only faults of the
    // service stay errors (see error_level).
    template <typename Builder>
    void error(Builder&& builder) const {
        if (http_log_enabled(core::log::severity::error)) {
            const auto text = builder();
            const auto level = error_level(text);
            if (http_log_enabled(level)) {
                write_text(level, text);
            }
        }
    }

private:
    template <typename Builder>
    static void write(core::log::severity level, Builder& builder) {
        if (http_log_enabled(level)) {
            write_text(level, builder());
        }
    }
    static void write_text(core::log::severity level, std::string_view text);
};

}  // namespace corvane::service::network
