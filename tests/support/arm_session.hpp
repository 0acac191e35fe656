#pragma once
// A schema 3.1 session client driving arms through the service, for tests of the built program
// and of the shared library: waiting until the replies list an arm, and batches of one arm's
// commands answered with their reply. Bounded waits; a failure is reported as false.

#include <chrono>
#include <string>

#include "support/ws_client.hpp"

namespace corvane::test {

// True when a schema 3.1 reply lists the (ready) arm with this id.
bool lists_arm(const std::string& reply, const std::string& device_id);
// Sends empty batches until a reply lists the arm (detection and readiness take seconds).
bool wait_for_listed_arm(ws_client& client, const std::string& device_id,
                         std::chrono::milliseconds timeout = std::chrono::seconds(40));
// Waits until the client's session has its own record of the arm (added at the engine tick after
// the arm became ready): only then does a workspace command take effect and ask for a full reply.
bool wait_for_arm_record(ws_client& client, const std::string& device_id,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Sends one batch with `commands` (the JSON object of the arm's commands) and waits for its reply.
bool send_arm_commands(ws_client& client, const std::string& device_id, const std::string& commands);

}  // namespace corvane::test
