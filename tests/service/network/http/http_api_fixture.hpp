#pragma once
// The HTTP API of a whole engine over loopback: session ports chosen by the system, the events port
// taken free a moment before. The engine is built but not started, so only the events port answers
// until a test starts it; no engine tick runs then, and the test alone feeds the devices manager:
// arm and handle simulators on pseudo-terminals, started as devices on their ports.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "service/engine.hpp"
#include "support/eventually.hpp"
#include "support/free_port.hpp"
#include "support/io_thread.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/handle_simulator.hpp"
#include "support/ws_client.hpp"

namespace corvane::service::testing {

using namespace std::chrono_literals;

inline const std::string OK_REPLY = R"({"ok":true,"error":""})";
inline std::string refused(const std::string& error) { return R"({"ok":false,"error":")" + error + R"("})"; }

using test::eventually;

// Configuration requests the arm received: a set (subsubcode 0x01) or the save (0x0E 0xE0).
inline bool is_configuration_change(const test::bytes& request) {
    return request.size() >= 2 && request[0] == 0x0E && (request[1] == 0xE0 || (request.size() >= 3 && request[2] == 0x01));
}

class http_api : public ::testing::Test {
protected:
    explicit http_api(config::engine_config base = {}) : config(std::move(base)) {
        config.networking.port = 0;
        config.networking.port_3_1 = 0;
        config.networking.events_port = test::free_port();  // the engine does not report the one it bound
        service = std::make_unique<engine>(config, _io_thread.io());
    }

    std::uint16_t events_port() const { return static_cast<std::uint16_t>(config.networking.events_port); }
    std::uint16_t port_v3_0() { return service->get_sessions_manager_v3_0().bound_port(); }
    std::uint16_t port_v3_1() { return service->get_sessions_manager_v3_1().bound_port(); }

    std::optional<test::http_reply> request(const std::string& method, const std::string& target,
                                            const std::string& body = {}, std::uint16_t port = 0,
                                            const std::string& extra_headers = {}) {
        return test::http_request(port == 0 ? events_port() : port, method, target, body, extra_headers, 5s);
    }
    // The body of a request that must be answered 200 with JSON.
    std::string json_body(const std::string& method, const std::string& target, const std::string& body = {},
                          std::uint16_t port = 0) {
        const auto reply = request(method, target, body, port);
        if (!reply) {
            ADD_FAILURE() << method << " " << target << ": no reply";
            return {};
        }
        EXPECT_EQ(reply->status, 200) << method << " " << target;
        EXPECT_EQ(reply->header("content-type"), "application/json") << method << " " << target;
        return reply->body;
    }

    // An arm simulator with this id started as a device; waits until it is ready when powered.
    std::string add_arm(std::uint16_t id, bool powered = true) {
        test::arm_simulator::identity who;
        who.id = id;
        who.model = 1;
        auto sim = std::make_unique<test::arm_simulator>(who);
        sim->set_power(powered);
        // The arm's firmware reports a tilted body; a level identity reading is refused.
        sim->set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
        const std::string device_id = fmt::format("{:04X}", id);
        _arm_ports[sim->port_name()] = vantor3_port{true, devices::vantor3_kind::vantor3};
        _arms[device_id] = std::move(sim);
        update_devices();
        auto& devices = service->get_devices_manager();
        EXPECT_TRUE(eventually([&] {
            const auto ids = devices.vantor3_ids(powered);
            return std::find(ids.begin(), ids.end(), device_id) != ids.end();
        }, 20s)) << "arm " << device_id << " never showed";
        return device_id;
    }

    // A wired handle simulator started as a device; waits until it is ready. Its id.
    std::string add_handle(std::uint16_t id) {
        test::handle_simulator::identity who;
        who.id = id;
        _handle = std::make_unique<test::handle_simulator>(who);
        _handle_ports[_handle->port_name()] = true;
        update_devices();
        const std::string device_id = std::to_string(id);
        auto& devices = service->get_devices_manager();
        EXPECT_TRUE(eventually([&] {
            const auto ids = devices.zelvo_grip_ids(true);
            return std::find(ids.begin(), ids.end(), device_id) != ids.end();
        }, 20s)) << "handle " << device_id << " never became ready";
        return device_id;
    }

    test::arm_simulator& arm(const std::string& id) { return *_arms.at(id); }

    std::vector<test::bytes> configuration_changes(const std::string& id, std::size_t from) {
        std::vector<test::bytes> out;
        const auto all = arm(id).requests();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (is_configuration_change(all[i])) out.push_back(all[i]);
        }
        return out;
    }

    config::engine_config config;

private:
    void update_devices() { service->get_devices_manager().update(_arm_ports, _handle_ports, {}); }

    test::io_thread _io_thread;
    vantor3_port_map _arm_ports;
    port_availability _handle_ports;
    std::map<std::string, std::unique_ptr<test::arm_simulator>> _arms;
    std::unique_ptr<test::handle_simulator> _handle;

protected:
    // Declared last: destroyed first, before the simulators and the io_context its devices use.
    std::unique_ptr<engine> service;
};

}  // namespace corvane::service::testing
