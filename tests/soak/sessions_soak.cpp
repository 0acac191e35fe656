// Soak of a schema 3.1 session server: 8 clients send batches as fast as replies come for the
// run's length (60 s by default, first argument in seconds) while a simulated arm is unplugged and
// plugged back every 5 s. Fails (exit 1) on a lost reply, a client error or resident memory that
// grew by more than 20 % between the end of the first unplug cycle and the end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "service/context.hpp"
#include "service/main_loop.hpp"
#include "service/manager/devices_manager.hpp"
#include "service/manager/sessions_manager.hpp"
#include "service/network/http_service.hpp"
#include "support/io_thread.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace corvane;
using namespace std::chrono_literals;

constexpr int CLIENTS = 8;
constexpr auto REPLUG_PERIOD = 5s;
constexpr auto ENGINE_TICK = 100ms;

long resident_kib() {
    // Reads the VmRSS line of /proc/self/status in KiB; returns 0 if the line is absent, which
    // turns off the growth check.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Skips the 6-character "VmRSS:" label; strtol skips the spaces after it.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

std::unique_ptr<test::arm_simulator> make_arm() {
    auto arm = std::make_unique<test::arm_simulator>();
    arm->set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});  // an identity reading keeps an arm unready
    return arm;
}

struct client_result {
    std::uint64_t sent = 0;
    std::uint64_t replies = 0;
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Seconds come from the first argument; a non-numeric one gives 0 through atoi and a run of
    // zero length.
    const auto run_for = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 60);
    // Every log line is discarded.
    core::log::set_log_callback([](auto, auto&, auto&, auto, auto&, void*) {}, nullptr);

    test::io_thread io;
    service::config::engine_config config;
    service::context context{config.other, config.extensions};
    service::network::http_service http;
    service::devices_manager devices{config.devices, io.io()};
    service::sessions_manager manager{0, 1, http, context, devices, "127.0.0.1"};
    // The clients take the server's port from bound_port rather than from a constant.
    if (!manager.start()) {
        std::fprintf(stderr, "soak: the session server did not start\n");
        return 1;
    }
    service::main_loop::instance().start(io.io());

    std::atomic<bool> stop{false};
    std::vector<client_result> results(CLIENTS);
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&, i] {
            // Each thread writes only its own slot, so no lock is needed; main reads the slots
            // only after join.
            auto& r = results[i];
            test::ws_client client;
            if (!client.connect(manager.bound_port(), "/", 5s) || !client.receive_text(5s)) {
                r.failed = true;
                return;
            }
            // Each client sends a distinct x, from 0.0 to 0.7 for clients 0 to 7; doubled braces
            // are fmt's escape for literal braces.
            const std::string batch = fmt::format(
                R"({{"vantor3":[{{"device_id":"1234","commands":{{"set_cursor_force":{{"values":{{"x":0.{},"y":0,"z":0}}}}}}}}]}})", i);
            // Strictly send then receive, so sent and replies differ by at most one per client,
            // and only after a failed receive.
            while (!stop.load()) {
                if (!client.send_text(batch)) {
                    r.failed = true;
                    return;
                }
                ++r.sent;
                if (!client.receive_text(5s)) {
                    r.failed = true;
                    return;
                }
                ++r.replies;
            }
            client.close();
        });
    }

    // The engine tick: device additions and removals, then the sessions' new devices.
    std::unique_ptr<test::arm_simulator> arm = make_arm();
    service::vantor3_port_map ports{{arm->port_name(), {true, devices::vantor3_kind::vantor3}}};
    const auto begin = std::chrono::steady_clock::now();
    auto next_replug = begin + REPLUG_PERIOD;
    long rss_after_first_cycle = 0;
    int replugs = 0;
    while (std::chrono::steady_clock::now() - begin < run_for) {
        // Each tick gives the device manager the current port map, then hands new devices to the
        // sessions.
        devices.update(ports, {}, {});
        manager.update_devices();
        // Alternates between unplugging when an arm exists and plugging one back when none does,
        // so a full cycle takes two periods, 10 s.
        if (std::chrono::steady_clock::now() >= next_replug) {
            if (arm) {
                // Marked unavailable and updated once before the entry is erased and the simulator
                // destroyed, so the manager sees the removal while the port still exists.
                ports[arm->port_name()].available = false;
                devices.update(ports, {}, {});
                ports.erase(arm->port_name());
                arm.reset();
            } else {
                arm = make_arm();
                ports[arm->port_name()] = {true, devices::vantor3_kind::vantor3};
                ++replugs;
                // The baseline is taken at the first plug back, about 10 s in, so startup
                // allocations do not count as growth.
                if (replugs == 1) rss_after_first_cycle = resident_kib();
            }
            next_replug += REPLUG_PERIOD;
        }
        std::this_thread::sleep_for(ENGINE_TICK);
    }
    stop = true;
    for (auto& t : clients) t.join();
    // Read after the clients have stopped and before the server is stopped.
    const long rss_end = resident_kib();
    manager.stop();
    service::main_loop::instance().stop();

    std::uint64_t sent = 0;
    std::uint64_t replies = 0;
    bool failed = false;
    for (const auto& r : results) {
        sent += r.sent;
        replies += r.replies;
        failed = failed || r.failed;
    }
    const double seconds = std::chrono::duration<double>(run_for).count();
    std::printf("soak: %d clients, %.0f s, %d replugs, %llu batches, %llu replies (%.0f/s), RSS %ld KiB -> %ld KiB\n",
                CLIENTS, seconds, replugs, static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(replies), static_cast<double>(replies) / seconds,
                rss_after_first_cycle, rss_end);
    const bool lost = sent != replies;
    // Growth of more than 20 %, using integer division: a baseline of 50000 KiB fails above 60000
    // KiB.
    const bool grew = rss_after_first_cycle > 0 && rss_end > rss_after_first_cycle + rss_after_first_cycle / 5;
    if (failed || lost || grew) {
        std::printf("soak: FAILED (%s%s%s)\n", failed ? "client error " : "", lost ? "lost replies " : "",
                    grew ? "memory grew" : "");
        return 1;
    }
    std::printf("soak: passed\n");
    return 0;
}
