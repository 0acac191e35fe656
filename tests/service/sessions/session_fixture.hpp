#pragma once
// Real arms for the session tests: arm simulators on pseudo-terminals, a devices manager on its own
// io_context thread that starts a device on each simulator's port, and a sessions manager of one
// schema version on 127.0.0.1 (a port of its own) with a clock the test moves. Helpers read the
// replies as generic JSON and wait on the simulators' request logs.
#include <atomic>
#include <cmath>
#include <cstring>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/json_serializer.hpp"
#include "service/context.hpp"
#include "service/manager/devices_manager.hpp"
#include "service/manager/sessions_manager.hpp"
#include "service/network/http_service.hpp"
#include "support/io_thread.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/ws_client.hpp"

namespace corvane::service::testing {

using namespace std::chrono_literals;
using json_value = serialization::json::value;

// The clock of the sessions managers under test: moved by the test only.
inline std::atomic<std::int64_t> g_fake_now_ns{0};
inline std::chrono::steady_clock::time_point fake_now() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(g_fake_now_ns.load()));
}
inline void advance_clock(std::chrono::nanoseconds by) { g_fake_now_ns += by.count(); }

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The entry of this arm in a snapshot: by key in schema 3.0, by "device_id" in schema 3.1.
inline json_value arm_entry(json_value snapshot, const std::string& id) {
    auto& arms = snapshot["vantor3"];
    if (arms.is_object()) return arms[id];
    for (auto& entry : arms.get_array()) {
        if (entry["device_id"].get_string() == id) return entry;
    }
    ADD_FAILURE() << "no entry for arm " << id;
    return {};
}

inline json_value parse(const std::string& text) {
    json_value v;
    EXPECT_TRUE(serialization::serializer<0>::deserialize(text, v)) << text;
    return v;
}

// Three floats of a 13-byte motion request (code byte, then x, y, z).
inline std::array<float, 3> motion_values(const test::bytes& request) {
    std::array<float, 3> out{};
    if (request.size() >= 13) std::memcpy(out.data(), request.data() + 1, sizeof(out));
    return out;
}

// Arms stay ready for the whole test run: an arm takes seconds to become ready, so each devices
// configuration gets one rig, built on first use with every arm it will ever need, and shared by
// the tests that name it. Tests leave its arms as they found them (not spoofed).
struct arm_rig {
    explicit arm_rig(config::engine_config c) : config(std::move(c)) {}

    // Starts simulators for the ids not yet present and waits until all are ready.
    void add_arms(const std::vector<std::uint16_t>& ids) {
        std::vector<std::string> wanted;
        for (const auto id : ids) {
            const std::string device_id = fmt::format("{:04X}", id);
            wanted.push_back(device_id);
            if (arms.contains(device_id)) continue;
            test::arm_simulator::identity who;
            who.id = id;
            who.model = 1;
            auto sim = std::make_unique<test::arm_simulator>(who);
            // The arm's firmware reports a tilted body; a level identity reading is refused.
            sim->set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
            ports[sim->port_name()] = vantor3_port{true, devices::vantor3_kind::vantor3};
            arms[device_id] = std::move(sim);
        }
        devices.update(ports, {}, {});
        EXPECT_TRUE(eventually(
            [&] {
                const auto ready = devices.vantor3_ids(true);
                for (const auto& id : wanted) {
                    if (std::find(ready.begin(), ready.end(), id) == ready.end()) return false;
                }
                return true;
            },
            20s))
            << "arms never became ready";
    }

    config::engine_config config;
    test::io_thread io_thread;
    devices_manager devices{config.devices, io_thread.io()};
    vantor3_port_map ports;
    std::map<std::string, std::unique_ptr<test::arm_simulator>> arms;
};

// The rig of one named configuration, created on first use and kept for the process.
inline arm_rig& shared_rig(const std::string& name, const config::engine_config& config) {
    static std::map<std::string, std::unique_ptr<arm_rig>> rigs;
    auto& rig = rigs[name];
    if (!rig) rig = std::make_unique<arm_rig>(config);
    return *rig;
}

class session_fixture : public ::testing::Test {
protected:
    explicit session_fixture(std::uint32_t schema_version = 1, const std::string& rig_name = "default",
                             const config::engine_config& config = {})
        : _schema_version(schema_version), _rig(shared_rig(rig_name, config)) {}

    void SetUp() override {
        _manager = std::make_unique<sessions_manager>(0, _schema_version, _http, _context, _devices, "127.0.0.1",
                                                      &fake_now);
        ASSERT_TRUE(_manager->start());
    }

    void TearDown() override {
        // No hold of this test's departed sessions reaches the next test's arms.
        expire_departed();
        _manager.reset();
    }

    // The arm with this id, ready in this test's rig.
    std::string add_arm(std::uint16_t id) {
        _rig.add_arms({id});
        return fmt::format("{:04X}", id);
    }

    test::arm_simulator& arm(const std::string& id) { return *_rig.arms.at(id); }

    std::shared_ptr<devices::vantor3> device(const std::string& id) {
        std::shared_ptr<devices::vantor3> out;
        _devices.find_vantor3(id, out);
        return out;
    }

    // Requests with this code byte the arm received from `from` on.
    std::vector<test::bytes> requests_with(const std::string& id, std::uint8_t code, std::size_t from = 0) {
        std::vector<test::bytes> out;
        const auto all = arm(id).requests();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (!all[i].empty() && all[i][0] == code) out.push_back(all[i]);
        }
        return out;
    }

    // Waits for a request with this code after `from` (and, when given, these three values); the
    // first one that matches. Requests of earlier commands may still be on their way, so a test
    // that looks for one command's bytes names its values.
    std::optional<test::bytes> wait_request(const std::string& id, std::uint8_t code, std::size_t from,
                                            std::chrono::milliseconds timeout = 5s,
                                            std::optional<std::array<float, 3>> values = std::nullopt) {
        std::optional<test::bytes> found;
        eventually(
            [&] {
                for (const auto& r : requests_with(id, code, from)) {
                    if (!values || approx(motion_values(r), *values)) {
                        found = r;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

    static bool approx(const std::array<float, 3>& a, const std::array<float, 3>& b) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (std::abs(a[i] - b[i]) > 1e-5F) return false;
        }
        return true;
    }

    // Every motion request with this code after `from`, as text, for failure messages.
    std::string seen(const std::string& id, std::uint8_t code, std::size_t from) {
        std::string out;
        for (const auto& r : requests_with(id, code, from)) {
            const auto v = motion_values(r);
            out += fmt::format("({}, {}, {}) ", v[0], v[1], v[2]);
        }
        return out;
    }

    // A connected client whose first (full) snapshot has been read.
    std::unique_ptr<test::ws_client> connect(std::string* first_snapshot = nullptr) {
        auto client = std::make_unique<test::ws_client>();
        EXPECT_TRUE(client->connect(_manager->bound_port()));
        auto text = client->receive_text(5s);
        EXPECT_TRUE(text.has_value());
        if (first_snapshot && text) *first_snapshot = *text;
        return client;
    }

    // Moves the clock past the grace and ticks: every departed session expires.
    void expire_departed() {
        advance_clock(sessions_manager::SESSION_DESTROY_GRACE + 1ms);
        _manager->on_main_loop_tick();
    }

    std::uint32_t only_session_id() {
        const auto sessions = _manager->get_sessions();
        EXPECT_EQ(sessions.size(), 1u);
        return sessions.empty() ? 0 : sessions.begin()->first;
    }

    const std::uint32_t _schema_version;
    arm_rig& _rig;
    devices_manager& _devices = _rig.devices;
    config::engine_config& _config = _rig.config;
    context _context{_config.other, _config.extensions};
    network::http_service _http;
    std::unique_ptr<sessions_manager> _manager;
};

}  // namespace corvane::service::testing
