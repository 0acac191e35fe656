/*
 * Builds the JSON batches a test sends over a ws_client and reads the replies until a deadline.
 * Each wait sends one batch, takes one reply within five seconds and checks it; any failed send or
 * receive ends the wait with false at once instead of retrying. force_streamer repeats the same
 * send-and-reply step on its own thread and connection, counting full rounds over its ids in an
 * atomic that wait_streaming samples.
 */
#include "support/arm_session.hpp"

#include <thread>
#include <utility>

#include "core/json/value.hpp"
#include "core/json_serializer.hpp"
#include "support/eventually.hpp"

namespace corvane::test {

bool lists_arm(const std::string& reply, const std::string& device_id) {
    serialization::json::value v;
    // A reply that is not valid JSON counts as not listing the arm, not as an error.
    if (!serialization::serializer<0>::deserialize(reply, v)) {
        return false;
    }
    auto& arms = v["vantor3"];
    if (!arms.is_array()) {
        return false;
    }
    for (auto& entry : arms.get_array()) {
        // Entries whose device_id is missing or not a string are skipped, so one malformed entry
        // does not hide a later match.
        if (entry["device_id"].is_string() && entry["device_id"].get_string() == device_id) {
            return true;
        }
    }
    return false;
}

bool wait_for_listed_arm(ws_client& client, const std::string& device_id, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // An empty object is a batch with no commands; its reply still carries the current list of
        // arms.
        if (!client.send_text("{}")) {
            return false;
        }
        const auto reply = client.receive_text(std::chrono::seconds(5));
        if (!reply) {
            return false;
        }
        if (lists_arm(*reply, device_id)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool wait_for_arm_record(ws_client& client, const std::string& device_id, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The device id is spliced into the JSON text as it is, so it must hold no quote or
        // backslash.
        if (!client.send_text(R"({"vantor3":[{"device_id":")" + device_id +
                              R"(","commands":{"set_coordinate_origin":{"coordinate_origin":"device_base"}}}]})")) {
            return false;
        }
        const auto reply = client.receive_text(std::chrono::seconds(5));
        if (!reply) {
            return false;
        }
        serialization::json::value v;
        // Only a reply object with a session_id key counts; any other reply means the command did
        // not yet take effect, and the loop sends again after 20 ms.
        if (serialization::serializer<0>::deserialize(*reply, v) && v.is_object() &&
            v.get_object().contains("session_id")) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool send_arm_commands(ws_client& client, const std::string& device_id, const std::string& commands) {
    return client.send_text(R"({"vantor3":[{"device_id":")" + device_id + R"(","commands":)" + commands + "}]}") &&
           client.receive_text(std::chrono::seconds(5)).has_value();
}

force_streamer::force_streamer(std::vector<std::string> device_ids)
    : _thread([this, ids = std::move(device_ids)] {
          ws_client pusher;
          // The first message after connecting is read and dropped before any batch; if the
          // connect or that read fails, the thread ends without counting a batch.
          if (!pusher.connect(10001, "/", std::chrono::seconds(5)) || !pusher.receive_text(std::chrono::seconds(5))) {
              return;
          }
          while (_streaming) {
              for (const auto& id : ids) {
                  if (!send_arm_commands(pusher, id, R"({"set_cursor_force":{"values":{"x":0.5,"y":0,"z":0}}})")) {
                      return;
                  }
              }
              // One count per round over all ids: with three arms, one more batch means three more
              // answered sends.
              ++_batches;
          }
      }) {}

force_streamer::~force_streamer() {
    _streaming = false;
    // _streaming is checked only between rounds, so the join waits for the round in progress,
    // which can take a five-second reply wait per id.
    _thread.join();
}

bool force_streamer::wait_streaming() {
    const int from = _batches;
    // Counts from the value seen now, so eleven more rounds must finish within eventually's
    // default ten seconds; a streamer whose thread has ended never passes.
    return eventually([&] { return _batches > from + 10; });
}

}  // namespace corvane::test
