/*
 * Turns one sessions manager into the sessions report: a single get_sessions snapshot gives both
 * the count and the entries, so they always agree, and each entry takes its session's copied
 * vantor and grip config lists by move.
 */
#include "service/network/http/status_records.hpp"

#include "service/manager/sessions_manager.hpp"

namespace corvane::service {

serialization::sessions::v3_0::all to_sessions_all(const sessions_manager& manager) {
    const auto sessions = manager.get_sessions();
    serialization::sessions::v3_0::all report;
    report.session_count = static_cast<std::uint32_t>(sessions.size());
    report.sessions.reserve(sessions.size());
    for (const auto& [id, session] : sessions) {
        auto copy = session->copy_configs();
        report.sessions.push_back({id, std::move(copy.vantor_configs), std::move(copy.grip_configs)});
    }
    return report;
}

}  // namespace corvane::service
