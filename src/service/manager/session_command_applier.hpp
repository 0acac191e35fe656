#pragma once
// Applies one converted batch to a session: session-wide commands first, then arm, wired-handle,
// wireless-handle and plugin commands. Nothing is applied while the context's command gate is
// closed. Runs on a session server thread under its sessions manager's mutex; holds only a
// reference to the context, which must outlive it. Failures are the session's logged warnings.

#include "service/context.hpp"
#include "service/manager/session.hpp"
#include "service/manager/session_commands.hpp"

namespace corvane::service {

class session_command_applier {
public:
    explicit session_command_applier(context& context) : _context(context) {}

    void apply_session_commands(const session_ptr& target, const session_commands& commands) const;

private:
    void apply_plugin_commands(const session_ptr& target, const session_commands& commands) const;

    context& _context;
};

}  // namespace corvane::service
