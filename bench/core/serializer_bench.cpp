// Writing and reading a snapshot-sized record: the project's serializer next to
// nlohmann-json on the same data, in the same run.

#include <benchmark/benchmark.h>

#include <cmath>

#include "core/json_serializer.hpp"
#include "snapshot_record.hpp"

namespace {

using corvane::serialization::serializer;
using namespace corvane::bench;

// Deterministic fill values: sin(i · 0.731) scaled by 0.25, so each lies in [-0.25, 0.25]. There
// is no randomness, so every run and every benchmark serializes identical text.
float wave(int i) { return std::sin(static_cast<float>(i) * 0.731F) * 0.25F; }

// Builds the one record every benchmark uses. k keeps counting across both loops, taking 21 floats
// per arm and 3 per handle, so it ends at 49 and no index repeats. Inside a braced list the three
// wave(k++) calls run left to right, so x always gets the lowest of its three indices.
snapshot make_snapshot() {
    snapshot s;
    s.session_id = 300;
    int k = 1;
    for (int a = 0; a < 2; ++a) {
        arm item;
        item.device_id = a == 0 ? "00A1" : "0B00";
        item.config.extended_device_id = "VT3-2024-" + std::to_string(1000 + a);
        item.config.extended_firmware_version = "3.1.7";
        item.config.gravity_compensation = {true, 0.75F};
        item.config.hand = a == 0 ? handedness::left : handedness::right;
        item.state.angular_position = {wave(k++), wave(k++), wave(k++)};
        item.state.angular_velocity = {wave(k++), wave(k++), wave(k++)};
        item.state.body_orientation = {wave(k++), wave(k++), wave(k++), 0.93F};
        item.state.cursor_position = {wave(k++), wave(k++), wave(k++)};
        item.state.cursor_velocity = {wave(k++), wave(k++), wave(k++)};
        item.state.calibrated = true;
        item.state.ready = true;
        item.state.mode = control_mode::force;
        item.space.cursor_offset = {0.022F, 0.14F, -0.2F};
        item.space.position = {wave(k++), wave(k++), wave(k++)};
        item.space.rotation = {wave(k++), wave(k++), wave(k++), 0.9F};
        s.vantor3.push_back(item);
    }
    for (int h = 0; h < 2; ++h) {
        handle item;
        item.device_id = "WZG-" + std::to_string(h);
        item.battery_level = 0.83F;
        item.pressed = {true, false, h == 1};
        item.hall = 17;
        item.orientation = {wave(k++), wave(k++), wave(k++), 0.97F};
        s.wireless_zelvo_grip.push_back(item);
    }
    return s;
}

void write_corvane(benchmark::State& state) {
    const auto s = make_snapshot();
    std::string out;
    for (auto _ : state) {
        // out is the same string on every iteration, and only its size after the last one is used
        // for the byte count.
        serializer<0>::serialize(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput is iterations times the size of the last output. That equals the total written
    // only because every iteration writes the same record.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void write_nlohmann(benchmark::State& state) {
    const auto s = make_snapshot();
    std::string out;
    for (auto _ : state) {
        // Building the json tree and dumping it both happen inside the timed loop, so nlohmann's
        // figure includes the intermediate tree.
        const nlohmann::json j = s;
        out = j.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// Both read benchmarks parse this one text, written by the project serializer. read_nlohmann
// therefore needs the field names to match nlohmann's mappings below; a missing key makes get_to
// throw.
std::string snapshot_text() {
    std::string text;
    serializer<0>::serialize(make_snapshot(), text);
    return text;
}

void read_corvane(benchmark::State& state) {
    const auto text = snapshot_text();
    for (auto _ : state) {
        // A fresh default record on each iteration: its construction is timed too, and nothing
        // read before carries over.
        snapshot s;
        if (!serializer<0>::deserialize(text, s)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s.vantor3.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void read_nlohmann(benchmark::State& state) {
    const auto text = snapshot_text();
    for (auto _ : state) {
        snapshot s;
        nlohmann::json::parse(text).get_to(s);
        benchmark::DoNotOptimize(s.vantor3.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(write_corvane);
BENCHMARK(write_nlohmann);
BENCHMARK(read_corvane);
BENCHMARK(read_nlohmann);

}  // namespace

BENCHMARK_MAIN();
