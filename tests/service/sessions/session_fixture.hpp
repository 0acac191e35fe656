#pragma once
// Real arms for the session tests: arm simulators on pseudo-terminals, a devices manager on its own
// io_context thread that starts a device on each simulator's port, and a sessions manager of one
// schema version on 127.0.0.1 (a port of its own) with a clock the test moves. Helpers read the
// replies as generic JSON and wait on the simulators' request logs.
#include <atomic>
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

class session_fixture : public ::testing::Test {
protected:
    explicit session_fixture(std::uint32_t schema_version = 1, config::engine_config config = {})
        : _schema_version(schema_version), _config(std::move(config)) {}

    void SetUp() override { start_manager(); }

    void start_manager() {
        _manager = std::make_unique<sessions_manager>(0, _schema_version, _http, _context, _devices, "127.0.0.1",
                                                      &fake_now);
        ASSERT_TRUE(_manager->start());
    }

    void TearDown() override { _manager.reset(); }

    // Starts an arm simulator with this id and waits until the devices manager has it ready.
    std::string add_arm(std::uint16_t id, std::uint8_t model = 1) {
        test::arm_simulator::identity who;
        who.id = id;
        who.model = model;
        auto sim = std::make_unique<test::arm_simulator>(who);
        const std::string device_id = fmt::format("{:04X}", id);
        _arm_ports[sim->port_name()] = vantor3_port{true, devices::vantor3_kind::vantor3};
        _arms[device_id] = std::move(sim);
        _devices.update(_arm_ports, {}, {});
        EXPECT_TRUE(eventually([&] {
            const auto ids = _devices.vantor3_ids(true);
            return std::find(ids.begin(), ids.end(), device_id) != ids.end();
        })) << "arm " << device_id << " never became ready";
        return device_id;
    }

    test::arm_simulator& arm(const std::string& id) { return *_arms.at(id); }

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

    // Waits for a request with this code after `from`; the last one seen.
    std::optional<test::bytes> wait_request(const std::string& id, std::uint8_t code, std::size_t from,
                                            std::chrono::milliseconds timeout = 5s) {
        std::optional<test::bytes> found;
        eventually(
            [&] {
                const auto r = requests_with(id, code, from);
                if (!r.empty()) found = r.back();
                return found.has_value();
            },
            timeout);
        return found;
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

    std::uint32_t only_session_id() {
        const auto sessions = _manager->get_sessions();
        EXPECT_EQ(sessions.size(), 1u);
        return sessions.empty() ? 0 : sessions.begin()->first;
    }

    const std::uint32_t _schema_version;
    test::io_thread _io_thread;
    config::engine_config _config;
    context _context{_config.other, _config.extensions};
    network::http_service _http;
    devices_manager _devices{_config.devices, _io_thread.io()};
    vantor3_port_map _arm_ports;
    std::map<std::string, std::unique_ptr<test::arm_simulator>> _arms;
    std::unique_ptr<sessions_manager> _manager;
};

}  // namespace corvane::service::testing
