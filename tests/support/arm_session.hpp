#pragma once
// A schema 3.1 session client driving arms through the service, for tests of the built program
// and of the shared library: waiting until the replies list an arm, and batches of one arm's
// commands answered with their reply. Bounded waits; a failure is reported as false.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// A client of its own on the schema 3.1 port that pushes a cursor force of 0.5 on each of the arms,
// batch after batch, until destroyed or until the service no longer answers.
class force_streamer {
public:
    explicit force_streamer(std::vector<std::string> device_ids);
    ~force_streamer();
    force_streamer(const force_streamer&) = delete;
    force_streamer& operator=(const force_streamer&) = delete;

    // True once ten more batches were answered.
    bool wait_streaming();

private:
    std::atomic<bool> _streaming{true};
    std::atomic<int> _batches{0};
    std::thread _thread;
};

}  // namespace corvane::test
