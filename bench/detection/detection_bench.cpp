// A detection pass over 64 listed USB serial ports of a fixture sysfs tree, once every port is
// decided (the steady state of a running service): listing, filters, detectors and maps. And the
// listing alone, which is most of it. Then the time from an arm simulator being listed (named in
// CORVANE_EXTRA_SERIAL_PORTS when the engine starts) to its device-connected event: the wait for
// the first detection pass, the handshake, the next pass, the arm's ready sequence and the pass
// that publishes it. The goal is one detection period plus the ready sequence.

#include <benchmark/benchmark.h>

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/log.hpp"
#include "platforms/linux/serial_ports.hpp"
#include "platforms/linux/sysfs_tree.hpp"
#include "service/engine.hpp"
#include "service/events/event_bus.hpp"
#include "service/manager/detection_manager.hpp"
#include "support/io_thread.hpp"
#include "support/simulator/arm_simulator.hpp"

namespace {

using namespace corvane;

constexpr int PORTS = 64;

void fill(test::sysfs_tree& tree) {
    for (int i = 0; i < PORTS; ++i) {
        const std::string name = "ttyUSB" + std::to_string(i);
        tree.add_usb_serial(name, i % 2 == 0 ? "cp210x" : "ch341",
                            {i % 3 == 0 ? "0403" : "1a86", "USB Serial", i % 5 == 0 ? "Corvane Handle" : ""}, i + 1);
    }
}

void silence_log() {
    core::log::set_log_callback(
        [](core::log::severity, const std::string&, const std::string&, std::size_t, const std::string&, void*) {},
        nullptr);
}

void listing_of_64_ports(benchmark::State& state) {
    silence_log();
    test::sysfs_tree tree;
    fill(tree);
    std::size_t listed = 0;
    for (auto _ : state) {
        auto entries = platform::list_sysfs_serial_ports(tree.root());
        listed = entries ? entries->size() : 0;
        benchmark::DoNotOptimize(entries);
    }
    state.counters["ports"] = static_cast<double>(listed);
}
BENCHMARK(listing_of_64_ports)->Unit(benchmark::kMicrosecond);

void detection_pass_over_64_ports(benchmark::State& state) {
    silence_log();
    test::sysfs_tree tree;
    fill(tree);
    asio::io_context io;
    service::config::detection_config config;
    const auto root = tree.root();
    service::detection_manager manager(
        config, io, [root](std::string& error) { return platform::list_serial_ports(root, &error); });
    // The ports have no device behind them: the first passes try each once and give it up.
    manager.update();
    io.poll();
    manager.update();
    io.poll();
    for (auto _ : state) {
        manager.update();
    }
    state.counters["ports"] = static_cast<double>(manager.ports().size());
}
BENCHMARK(detection_pass_over_64_ports)->Unit(benchmark::kMicrosecond);

std::uint32_t free_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

void listed_arm_to_device_connected(benchmark::State& state) {
    silence_log();
    using clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::condition_variable connected;
    bool seen = false;
    auto subscription =
        service::events::event_bus::instance()
            .subscribe<service::events::event<service::events::device_connected_event_data>>([&](const std::any&) {
                std::lock_guard lock(mutex);
                seen = true;
                connected.notify_all();
            });
    for (auto _ : state) {
        test::arm_simulator arm;
        arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
        ::setenv(platform::EXTRA_SERIAL_PORTS_VARIABLE, (arm.port_name() + "|1A86|USB Serial Device").c_str(), 1);
        service::config::engine_config config;
        config.networking.port = free_port();
        config.networking.port_3_1 = free_port();
        config.networking.events_port = 0;
        test::io_thread io;
        service::engine engine(config, io.io());
        {
            std::lock_guard lock(mutex);
            seen = false;
        }
        const auto start = clock::now();
        engine.start();
        std::unique_lock lock(mutex);
        const bool ok = connected.wait_for(lock, std::chrono::seconds(30), [&] { return seen; });
        const auto elapsed = std::chrono::duration<double>(clock::now() - start).count();
        lock.unlock();
        engine.stop();
        ::unsetenv(platform::EXTRA_SERIAL_PORTS_VARIABLE);
        if (!ok) {
            state.SkipWithError("no device-connected event within 30 s");
            break;
        }
        state.SetIterationTime(elapsed);
    }
    state.counters["period_ms"] = 500;
}
BENCHMARK(listed_arm_to_device_connected)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
