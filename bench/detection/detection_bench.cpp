// A detection pass over 64 listed USB serial ports of a fixture sysfs tree, once every port is
// decided (the steady state of a running service): listing, filters, detectors and maps. And the
// listing alone, which is most of it.

#include <benchmark/benchmark.h>

#include <string>

#include "core/log.hpp"
#include "platforms/linux/serial_ports.hpp"
#include "platforms/linux/sysfs_tree.hpp"
#include "service/manager/detection_manager.hpp"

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

}  // namespace

BENCHMARK_MAIN();
