// Schema 3.1 on the wire: a full snapshot of 4 arms and 4 handles written, and a typical
// batch (forces for 4 arms) read; each next to nlohmann-json building and dumping (or
// parsing and extracting) the same document in the same run. Heap allocations are counted
// per iteration.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_serializer.hpp"
#include "serialization/commands_v3_1.hpp"
#include "serialization/conversions.hpp"

namespace {

// Counts every call of the replaced global operator new in the process, from any thread, including
// the benchmark library's own allocations; relaxed ordering suffices because only totals are read.
std::atomic<std::size_t> allocations{0};

}  // namespace

// A size of 0 is mapped to 1 so that malloc's possible null return for zero bytes is not turned
// into bad_alloc. The default array forms forward here, so new[] is counted too.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Both delete forms free with std::free to match the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace corvane::serialization;
namespace json = corvane::serialization::json;

// Deterministic values in [-0.25, 0.25]; for example, wave(1) = sin(0.731) * 0.25 ≈ 0.167.
float wave(int i) { return std::sin(static_cast<float>(i) * 0.731F) * 0.25F; }

// Builds 4 vantor3 arms, 2 zelvo_grip and 2 wireless_zelvo_grip entries. One counter k runs across
// all of them, and braced lists evaluate left to right, so every value is reproducible. Each arm
// uses 15 values after its port name, so the ports are ttyUSB1, ttyUSB16, ttyUSB31 and ttyUSB46.
corvane::service::devices_snapshot make_snapshot() {
    corvane::service::devices_snapshot snapshot;
    int k = 1;
    for (const char* id : {"00A1", "0B00", "1C2D", "3E4F"}) {
        corvane::devices::vantor3::state s;
        s.id = id;
        s.port_name = "/dev/ttyUSB" + std::to_string(k);
        s.type = corvane::devices::device_type::vantor3;
        s.model = 3;
        s.major_version = 8;
        s.minor_version = 1;
        s.uuid = "0123456789ABCDEF0123456789ABCDEF";
        s.extended_device_id = "FEDCBA9876543210FEDCBA9876543210";
        s.extended_firmware_version = "00000000000000000000000000000801";
        s.gravity_comp_enabled = true;
        s.gravity_comp_scaling = 0.75F;
        s.handedness = corvane::devices::vantor_handedness::right;
        s.control_domain = corvane::devices::control_domain::cartesian;
        s.control_mode = corvane::devices::control_mode::force;
        s.body_orientation = corvane::core::quaternion{0.93F, wave(k++), wave(k++), wave(k++)};
        s.cursor_position = {wave(k++), wave(k++), wave(k++)};
        s.cursor_velocity = {wave(k++), wave(k++), wave(k++)};
        s.angular_position = {wave(k++), wave(k++), wave(k++)};
        s.angular_velocity = {wave(k++), wave(k++), wave(k++)};
        s.ready = s.started = s.is_powered = s.calibrated = true;
        snapshot.vantor3[id] = s;
    }
    for (const char* id : {"513", "514"}) {
        corvane::devices::zelvo_grip::state s;
        s.device_id = id;
        s.port_name = "/dev/ttyUSB9";
        s.hall_effect_sensor_level = 17;
        s.orientation = corvane::core::quaternion{0.97F, wave(k++), wave(k++), wave(k++)};
        s.ready = s.started = true;
        snapshot.zelvo_grip[id] = s;
    }
    for (const char* id : {"4660", "4661"}) {
        corvane::devices::wireless_zelvo_grip::state s;
        s.device_id = id;
        s.port_name = "/dev/ttyACM0";
        s.major_version = 1;
        s.minor_version = 4;
        s.battery_voltage = 3.7F;
        s.battery_percentage = 0.83F;
        s.hall = 12;
        s.button_a = true;
        s.orientation = corvane::core::quaternion{0.97F, wave(k++), wave(k++), wave(k++)};
        s.ready = s.awake = s.started = true;
        snapshot.wireless_zelvo_grip[id] = s;
    }
    return snapshot;
}

devices::v3_1::all make_full_record() {
    devices::v3_1::all record;
    to_devices_v3_1(make_snapshot(), record);
    record.session_id = 300;
    return record;
}

// The same document in nlohmann-json, built from the records' own metadata.
template <class T>
nlohmann::json to_nlohmann(const T& value);

// Fields with a member pointer are read directly; the rest go through the field's get accessor.
template <class T, class F>
nlohmann::json field_value(const T& object, const F& field) {
    if constexpr (requires { field.pointer; }) {
        return to_nlohmann(object.*field.pointer);
    } else {
        return to_nlohmann(field.get(object));
    }
}

// Dispatch by type: reflected records become objects keyed by each field's key in meta order,
// named enums become their name, containers other than std::string become arrays, and anything
// else takes nlohmann's own conversion.
template <class T>
nlohmann::json to_nlohmann(const T& value) {
    if constexpr (json::reflected<T>) {
        nlohmann::json out = nlohmann::json::object();
        std::apply([&](const auto&... field) { ((out[std::string(field.key)] = field_value(value, field)), ...); },
                   json::meta<T>::fields);
        return out;
    } else if constexpr (json::named_enum<T>) {
        if (const auto* name = json::detail::find_enum_name(value)) return std::string(*name);
        // An enum value with no name falls back to its integer.
        return static_cast<std::int32_t>(value);
    } else if constexpr (requires { value.begin(); value.size(); } && !std::is_same_v<T, std::string>) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value) out.push_back(to_nlohmann(item));
        return out;
    } else {
        return value;
    }
}

void write_snapshot_corvane(benchmark::State& state) {
    const auto record = make_full_record();
    std::string out;
    // One untimed write first, so allocations made only on the first write stay out of
    // allocs_per_write.
    serializer<0>::serialize(record, out);
    const auto before = allocations.load();
    for (auto _ : state) {
        serializer<0>::serialize(record, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Every allocation in the timed span, divided by the iteration count.
    state.counters["allocs_per_write"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void write_snapshot_nlohmann(benchmark::State& state) {
    const auto record = make_full_record();
    std::string out;
    for (auto _ : state) {
        // The whole DOM is rebuilt and dumped into a new string each iteration; no allocation
        // count is kept for this side.
        const nlohmann::json document = to_nlohmann(record);
        out = document.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// Four arm entries; k steps 1, 4, 7, 10, so the forces are wave(1) through wave(12). Doubled
// braces are literal braces in fmt.
std::string force_batch() {
    std::string text = R"({"session_id":0,"vantor3":[)";
    int k = 1;
    for (const char* id : {"00A1", "0B00", "1C2D", "3E4F"}) {
        if (k > 1) text += ",";
        text += fmt::format(R"({{"device_id":"{}","commands":{{"set_cursor_force":{{"values":{{"x":{},"y":{},"z":{}}}}}}}}})",
                            id, wave(k), wave(k + 1), wave(k + 2));
        k += 3;
    }
    return text + "]}";
}

void read_batch_corvane(benchmark::State& state) {
    const auto text = force_batch();
    for (auto _ : state) {
        // A fresh batch each iteration, so building its containers is part of the measured read.
        commands::v3_1::incoming_commands batch;
        if (!serializer<0>::deserialize(text, batch) || batch.vantor3.size() != 4) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(batch.vantor3.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Parse, then take out what the reader takes: ids, typed commands with their values and
// flags, everything else as plugin text.
void read_batch_nlohmann(benchmark::State& state) {
    const auto text = force_batch();
    for (auto _ : state) {
        commands::v3_1::incoming_commands batch;
        const auto document = nlohmann::json::parse(text);
        // A missing session_id reads as 0.
        batch.session_id = document.value("session_id", 0U);
        for (const auto& arm : document.at("vantor3")) {
            auto& entry = batch.vantor3.emplace_back();
            entry.device_id = arm.at("device_id").get<std::string>();
            for (const auto& [name, command] : arm.at("commands").items()) {
                if (name != "set_cursor_force") {
                    // Commands other than set_cursor_force are kept as their dumped JSON text.
                    entry.plugin_commands[name] = command.dump();
                    continue;
                }
                auto& data = entry.commands[commands::v3_1::vantor_command_type::set_cursor_force];
                // execute defaults to true when absent.
                data.execute = command.value("execute", true);
                const auto& values = command.at("values");
                data.values = {values.at("x").get<float>(), values.at("y").get<float>(), values.at("z").get<float>()};
                data.values_decoded = true;
            }
        }
        if (batch.vantor3.size() != 4) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(batch.vantor3.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// All four benchmarks run in the same binary, so each writer and reader is measured next to its
// nlohmann counterpart under the same conditions.
BENCHMARK(write_snapshot_corvane);
BENCHMARK(write_snapshot_nlohmann);
BENCHMARK(read_batch_corvane);
BENCHMARK(read_batch_nlohmann);

}  // namespace

BENCHMARK_MAIN();
