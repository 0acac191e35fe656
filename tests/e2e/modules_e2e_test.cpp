// The built program with simulators: an Ovra oscillator set by a session shakes a simulated arm until
// its amplitude goes to 0 or its client has gone, scaled by the force scale; a wireless handle stood
// upright with the stopper on holds the arm and shuts the sessions out, and laid down lets them in
// again; a re-plugged arm is walked by the screensaver and can vibrate again; after an unplug or
// serial networking off and on another arm gets only its own session's vibration, and the arm back
// resumes the vibration its live session set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "core/json/value.hpp"
#include "core/json_serializer.hpp"
#include "e2e/service_process.hpp"
#include "support/eventually.hpp"
#include "support/simulator/arm_motion.hpp"
#include "support/simulator/arm_simulator.hpp"
#include "support/simulator/transceiver_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::serialization::json::value;

constexpr std::uint8_t CURSOR_FORCE = corvane::test::ARM_CURSOR_FORCE;
constexpr std::uint8_t CURSOR_POSITION = corvane::test::ARM_CURSOR_POSITION;
constexpr std::uint8_t KEEP_ALIVE = 0xAC;  // sent to a ready arm every 500 ms while no command comes

std::vector<std::array<float, 3>> motions(const corvane::test::arm_simulator& arm, std::uint8_t code,
                                          std::size_t from = 0) {
    std::vector<std::array<float, 3>> out;
    for (const auto& m : corvane::test::arm_motions(arm, code, from)) out.push_back(m.values);
    return out;
}

using corvane::test::eventually;

// Sends empty batches until the schema 3.1 reply lists `count` arms, or more unless `exactly`
// (detection takes a few periods).
bool wait_for_arm(corvane::test::ws_client& client, std::size_t count = 1, bool exactly = false) {
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!client.send_text("{}")) return false;
        const auto reply = client.receive_text(5s);
        if (!reply) return false;
        value v;
        corvane::serialization::serializer<0>::deserialize(*reply, v);
        auto& arms = v["vantor3"];
        const std::size_t listed = arms.is_array() ? arms.get_array().size() : 0;
        if (exactly ? listed == count : listed >= count) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool send_batch(corvane::test::ws_client& client, const std::string& commands, const std::string& device_id = "1234") {
    return client.send_text(R"({"vantor3":[{"device_id":")" + device_id + R"(","commands":)" + commands + "}]}") &&
           client.receive_text(5s).has_value();
}

// Waits until no new request of this code has come for a while; the count then.
std::size_t settled_count(const corvane::test::arm_simulator& arm, std::uint8_t code) {
    std::size_t last = motions(arm, code).size();
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 200; ++rounds) {
        std::this_thread::sleep_for(100ms);
        const std::size_t now = motions(arm, code).size();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

// A 10 Hz square of amplitude 0.5 on oscillator 0: z swings between 0.5 and -0.5.
const std::string SQUARE_HALF =
    R"({"set_oscillator":{"oscillator":0,"shape":"square_wave","amplitude":0.5,"frequency":10}})";

// True once the forces read from `from` on have swung to both z and -z.
bool swung(const corvane::test::arm_simulator& arm, float z, std::size_t from) {
    bool up = false;
    bool down = false;
    for (const auto& f : motions(arm, CURSOR_FORCE, from)) {
        up = up || f[2] == z;
        down = down || f[2] == -z;
    }
    return up && down;
}

// Requests of this code read from `from` on.
std::size_t count_of(const corvane::test::arm_simulator& arm, std::uint8_t code, std::size_t from = 0) {
    std::size_t n = 0;
    for (const auto& r : arm.timed_requests(from)) n += !r.data.empty() && r.data[0] == code ? 1 : 0;
    return n;
}

// The program's log file, complete once the program has stopped.
std::string log_of(const corvane::test::service_process& service) {
    std::ifstream in(service.data_folder() / "corvane-vantor-service.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A session client on the schema 3.1 port, once the service lists `arms` arms.
bool connect_client(corvane::test::ws_client& client, std::size_t arms = 1) {
    return client.connect(10001, "/", 5s) && client.receive_text(5s) && wait_for_arm(client, arms);
}

long long ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A tty name that stays while the line behind it changes: a re-plug re-points the link.
struct replug_port {
    replug_port()
        : folder(std::filesystem::temp_directory_path() /
                 ("corvane-e2e-replug-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          path((folder / "ttyACM0").string()) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    ~replug_port() { std::filesystem::remove_all(folder); }
    void point_to(const corvane::test::arm_simulator& arm) const {
        std::filesystem::remove(path);
        std::filesystem::create_symlink(arm.port_name(), path);
    }

    const std::filesystem::path folder;
    const std::string path;
};

// An arm that reports a valid body orientation (its ready sequence completes), with this id.
std::unique_ptr<corvane::test::arm_simulator> ready_arm(std::uint16_t id = 0x1234) {
    corvane::test::arm_simulator::identity who;
    who.id = id;
    auto arm = std::make_unique<corvane::test::arm_simulator>(who);
    arm->set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    return arm;
}

TEST(modules_e2e, a_session_oscillator_shakes_the_arm_until_its_amplitude_is_zero) {
    corvane::test::arm_simulator arm;
    ASSERT_TRUE(arm.is_ready());
    arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    corvane::test::service_options options;
    options.extra_serial_ports = corvane::test::arm_serial_port(arm.port_name());
    options.config_text = R"({"detection":{"period":100}})";
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client client;
    ASSERT_TRUE(client.connect(10001, "/", 5s));
    ASSERT_TRUE(client.receive_text(5s));
    ASSERT_TRUE(wait_for_arm(client)) << service.output();

    // A 10 Hz square of amplitude 0.5: z swings between 0.5 and -0.5, x and y stay 0.
    const auto from = arm.request_count();
    ASSERT_TRUE(send_batch(client, SQUARE_HALF));
    ASSERT_TRUE(eventually([&] { return swung(arm, 0.5F, from); })) << service.output();
    // Silence the clock buffered before the command may still go out first; from the first swing on,
    // every force is the square's.
    bool swinging = false;
    for (const auto& f : motions(arm, CURSOR_FORCE, from)) {
        EXPECT_EQ(f[0], 0.0F);
        EXPECT_EQ(f[1], 0.0F);
        swinging = swinging || f[2] != 0.0F;
        if (swinging) {
            EXPECT_EQ(std::fabs(f[2]), 0.5F);
        }
    }

    // Amplitude 0: quiet forces for 100 ms, then the channel lets the arm go.
    const auto quiet_from = arm.request_count();
    ASSERT_TRUE(send_batch(client, R"({"set_oscillator":{"oscillator":0,"amplitude":0}})"));
    ASSERT_TRUE(eventually([&] {
        const auto f = motions(arm, CURSOR_FORCE, quiet_from);
        return !f.empty() && f.back()[2] == 0.0F;
    }));
    const auto settled = settled_count(arm, CURSOR_FORCE);
    const auto after = motions(arm, CURSOR_FORCE, quiet_from);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back()[2], 0.0F);
    EXPECT_EQ(motions(arm, CURSOR_FORCE).size(), settled);
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// A wireless handle turned about its x axis by the angle whose sine is ez (the transceiver mirrors x).
corvane::test::transceiver_simulator::handle handle_at(float ez) {
    corvane::test::transceiver_simulator::handle h;
    h.status = 20;  // hall 20, above the default threshold of 17
    const float half = std::asin(ez) / 2.0F;
    const auto encode = [](float v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0F))); };
    h.orientation_wxyz = {encode(std::cos(half)), encode(-std::sin(half)), 0, 0};
    return h;
}

TEST(modules_e2e, an_upright_wireless_handle_holds_the_arm_and_sessions_wait_until_it_is_put_down) {
    corvane::test::arm_simulator arm;
    corvane::test::transceiver_simulator transceiver;
    transceiver.set_handle(handle_at(0.0F));
    transceiver.stream_status(20ms, false);
    ASSERT_TRUE(arm.is_ready() && transceiver.is_ready());
    arm.set_body_orientation({0.5F, 0.5F, 0.5F, 0.5F});
    corvane::test::service_options options;
    options.extra_serial_ports = corvane::test::arm_serial_port(arm.port_name()) + ";" + transceiver.port_name() +
                                 "|2FE3|Corvane USB Transceiver";
    options.config_text = R"({"detection":{"period":100},"extensions":{"zelvo_grip_stopper":{"enable":true}}})";
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client client;
    ASSERT_TRUE(client.connect(10001, "/", 5s));
    ASSERT_TRUE(client.receive_text(5s));
    ASSERT_TRUE(wait_for_arm(client)) << service.output();
    ASSERT_TRUE(service.wait_for_output("wireless zelvo grip device detected", 30s)) << service.output();

    // A first force puts the arm in the cartesian domain.
    auto from = arm.request_count();
    ASSERT_TRUE(send_batch(client, R"({"set_cursor_force":{"values":{"x":0.25,"y":0,"z":0}}})"));
    ASSERT_TRUE(eventually([&] { return !motions(arm, CURSOR_FORCE, from).empty(); }));

    // Upright: locked, the arm is held by position commands and session forces are ignored.
    transceiver.set_handle(handle_at(1.0F));
    ASSERT_TRUE(service.wait_for_output("[Start] Locking vantor3s in place", 20s)) << service.output();
    from = arm.request_count();
    ASSERT_TRUE(eventually([&] { return motions(arm, CURSOR_POSITION, from).size() >= 3; }));
    ASSERT_TRUE(send_batch(client, R"({"set_cursor_force":{"values":{"x":0.75,"y":0,"z":0}}})"));
    // The batch was answered; a few more holds later its force has still not reached the arm.
    const auto answered = arm.request_count();
    ASSERT_TRUE(eventually([&] { return motions(arm, CURSOR_POSITION, answered).size() >= 3; }));
    for (const auto& f : motions(arm, CURSOR_FORCE, from)) EXPECT_NE(f[0], 0.75F);

    // Put down: released after the 200 ms hold, and the session's forces reach the arm again.
    const auto put_down = std::chrono::steady_clock::now();
    transceiver.set_handle(handle_at(0.0F));
    ASSERT_TRUE(service.wait_for_output("[Stop] Locking vantor3s in place", 20s)) << service.output();
    EXPECT_GE(std::chrono::steady_clock::now() - put_down, 200ms);
    from = arm.request_count();
    ASSERT_TRUE(send_batch(client, R"({"set_cursor_force":{"values":{"x":0.75,"y":0,"z":0}}})"));
    ASSERT_TRUE(eventually([&] {
        const auto f = motions(arm, CURSOR_FORCE, from);
        return !f.empty() && f.back()[0] == 0.75F;
    })) << service.output();
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// One arm served by the program, shaken by a session's 0.5 square.
struct vibrating_arm_e2e : ::testing::Test {
    void SetUp() override {
        arm = ready_arm();
        corvane::test::service_options options;
        options.extra_serial_ports = corvane::test::arm_serial_port(arm->port_name());
        options.config_text = R"({"detection":{"period":100}})";
        service.emplace(options);
        ASSERT_TRUE(service->wait_started()) << service->output();
        ASSERT_TRUE(connect_client(client)) << service->output();
        const auto from = arm->request_count();
        ASSERT_TRUE(send_batch(client, SQUARE_HALF));
        ASSERT_TRUE(eventually([&] { return swung(*arm, 0.5F, from); })) << service->output();
    }

    std::unique_ptr<corvane::test::arm_simulator> arm;
    std::optional<corvane::test::service_process> service;
    corvane::test::ws_client client;
};

TEST_F(vibrating_arm_e2e, a_vibration_ends_when_its_client_has_gone) {

    // The client leaves: its session holds the arm for 200 ms and goes, and the vibration with it.
    const auto left_from = arm->request_count();
    const auto left = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.close());
    settled_count(*arm, CURSOR_FORCE);
    const auto forces = corvane::test::arm_motions(*arm, CURSOR_FORCE, left_from);
    ASSERT_FALSE(forces.empty());
    auto last_shake = left;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < forces.size(); ++i) {
        if (forces[i].values != std::array<float, 3>{}) {
            last_shake = forces[i].at;
            quiet = i + 1;
        }
    }
    EXPECT_LT(last_shake - left, 2s) << "the vibration went on after its client had gone";
    ASSERT_LT(quiet, forces.size()) << "no zero force after the vibration";
    for (std::size_t i = quiet; i < forces.size(); ++i) {
        EXPECT_EQ(forces[i].values, (std::array<float, 3>{})) << i;
    }
    // No force at all since, over four idle keep-alives of the arm (2 s).
    const auto idle_from = arm->request_count();
    ASSERT_TRUE(eventually([&] { return count_of(*arm, KEEP_ALIVE, idle_from) >= 4; }, 30s)) << service->output();
    EXPECT_TRUE(corvane::test::arm_motions(*arm, CURSOR_FORCE, idle_from).empty());
    std::printf("[ measured ] client gone: vibration until +%lld ms, zero force (%zu) until +%lld ms, then none "
                "until +%lld ms\n",
                ms(last_shake - left), forces.size() - quiet, ms(forces.back().at - left),
                ms(std::chrono::steady_clock::now() - left));
    EXPECT_EQ(service->stop(), 0) << service->output();
}

TEST_F(vibrating_arm_e2e, the_force_scale_scales_a_vibration_and_zero_mutes_it) {

    struct row {
        std::string scale;
        float force;
    };
    const std::vector<row> rows = {{"0.5", 0.25F}, {"0", 0.0F}, {"2", 1.0F}, {"1", 0.5F}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.scale);
        const auto scaled_from = arm->request_count();
        const auto asked = std::chrono::steady_clock::now();
        const auto reply =
            corvane::test::http_request(10001, "POST", "/force_scale", R"({"force_scale":)" + r.scale + "}", {}, 5s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, R"({"ok":true,"error":""})");
        // From the first force at the new scale on, every force has it, over 300 ms of the square.
        const auto at_scale = [&](const corvane::test::arm_motion& f) {
            return f.values[0] == 0.0F && f.values[1] == 0.0F && std::fabs(f.values[2]) == r.force;
        };
        std::vector<corvane::test::arm_motion> forces;
        std::size_t first = 0;
        ASSERT_TRUE(eventually([&] {
            forces = corvane::test::arm_motions(*arm, CURSOR_FORCE, scaled_from);
            first = static_cast<std::size_t>(std::find_if(forces.begin(), forces.end(), at_scale) - forces.begin());
            return first < forces.size() && forces.back().at - forces[first].at >= 300ms;
        })) << service->output();
        const auto held = std::vector<corvane::test::arm_motion>(forces.begin() + static_cast<std::ptrdiff_t>(first),
                                                                  forces.end());
        EXPECT_EQ(std::count_if(held.begin(), held.end(), at_scale), static_cast<std::ptrdiff_t>(held.size()));
        if (r.force != 0.0F) {
            EXPECT_TRUE(swung(*arm, r.force, scaled_from));
        }
        std::printf("[ measured ] force scale %s: |z| %.2f on the wire from +%lld ms, held by %zu forces over "
                    "%lld ms\n",
                    r.scale.c_str(), static_cast<double>(r.force), ms(held.front().at - asked), held.size(),
                    ms(held.back().at - held.front().at));
    }
    EXPECT_EQ(service->stop(), 0) << service->output();
}

TEST(modules_e2e, the_screensaver_walks_a_replugged_arm_and_no_arm_without_an_id) {
    replug_port port;
    auto first = ready_arm();
    port.point_to(*first);
    corvane::test::service_options options;
    options.extra_serial_ports = corvane::test::arm_serial_port(port.path);
    options.config_text =
        R"({"detection":{"period":100},"extensions":{"screensaver":{"enable":true,"idle_delay":500}}})";
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    // Resting once ready: taken over and walked by position commands.
    ASSERT_TRUE(eventually([&] { return motions(*first, CURSOR_POSITION).size() >= 20; }, 40s)) << service.output();

    // Re-plugged: the same id on a new line, the old line gone.
    auto second = ready_arm();
    port.point_to(*second);
    const auto replugged = std::chrono::steady_clock::now();
    first.reset();
    ASSERT_TRUE(eventually([&] { return motions(*second, CURSOR_POSITION).size() >= 20; }, 40s)) << service.output();
    // Taken over with a zero force, then walked.
    const auto moves = corvane::test::arm_motions(*second, std::nullopt);
    const auto walked =
        std::find_if(moves.begin(), moves.end(), [](const auto& m) { return m.code == CURSOR_POSITION; });
    std::size_t zero_forces = 0;
    for (auto it = moves.begin(); it != walked; ++it) {
        EXPECT_EQ(it->code, CURSOR_FORCE);
        EXPECT_EQ(it->values, (std::array<float, 3>{}));
        ++zero_forces;
    }
    EXPECT_GE(zero_forces, 1u);
    std::printf("[ measured ] re-plugged arm: zero force (%zu) from +%lld ms, walked from +%lld ms (%zu positions "
                "by +%lld ms)\n",
                zero_forces, ms(moves.front().at - replugged), ms(walked->at - replugged),
                motions(*second, CURSOR_POSITION).size(), ms(std::chrono::steady_clock::now() - replugged));
    ASSERT_EQ(service.stop(), 0) << service.output();
    // Each arm object taken over once under its id; never one under the empty id.
    const std::string log = log_of(service);
    EXPECT_EQ(log.find("detecting device() is idle"), std::string::npos) << log;
    std::size_t taken = 0;
    for (auto at = log.find("detecting device(1234) is idle"); at != std::string::npos;
         at = log.find("detecting device(1234) is idle", at + 1)) {
        ++taken;
    }
    EXPECT_EQ(taken, 2u) << log;
}

TEST(modules_e2e, a_replugged_arm_can_vibrate_again_and_no_vibration_follows_its_id) {
    replug_port port;
    auto first = ready_arm();
    auto other = ready_arm(0x5678);
    port.point_to(*first);
    corvane::test::service_options options;
    options.extra_serial_ports =
        corvane::test::arm_serial_port(port.path) + ";" + corvane::test::arm_serial_port(other->port_name());
    options.config_text = R"({"detection":{"period":100}})";
    corvane::test::service_process service(options);
    ASSERT_TRUE(service.wait_started()) << service.output();
    corvane::test::ws_client client;
    ASSERT_TRUE(connect_client(client, 2)) << service.output();
    // Both vibration channels taken, one for each arm.
    const auto first_from = first->request_count();
    const auto other_from = other->request_count();
    ASSERT_TRUE(send_batch(client, SQUARE_HALF, "1234"));
    ASSERT_TRUE(send_batch(client, SQUARE_HALF, "5678"));
    ASSERT_TRUE(eventually([&] { return swung(*first, 0.5F, first_from) && swung(*other, 0.5F, other_from); }))
        << service.output();

    // Re-plugged: the same id on a new line, the old line gone. Ready again once the idle
    // keep-alive reaches it.
    auto second = ready_arm();
    port.point_to(*second);
    const auto replugged = std::chrono::steady_clock::now();
    first.reset();
    ASSERT_TRUE(eventually([&] { return count_of(*second, KEEP_ALIVE) >= 1; }, 40s)) << service.output();
    const auto ready = std::chrono::steady_clock::now();
    // The old vibration did not follow the id to the new arm: no force reached it but a zero one,
    // the hold of a line dropped on its way to ready.
    for (const auto& m : motions(*second, CURSOR_FORCE)) {
        EXPECT_EQ(m, (std::array<float, 3>{})) << service.output();
    }

    // Its channel was freed with the old arm: the new arm vibrates on command, the other arm still does.
    const auto second_from = second->request_count();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(send_batch(client, SQUARE_HALF, "1234"));
    ASSERT_TRUE(eventually([&] { return swung(*second, 0.5F, second_from); })) << service.output();
    const auto swinging = corvane::test::arm_motions(*second, CURSOR_FORCE, second_from);
    const auto still_from = other->request_count();
    ASSERT_TRUE(eventually([&] { return swung(*other, 0.5F, still_from); })) << service.output();
    std::printf("[ measured ] re-plugged arm: ready at +%lld ms with no force on its line; vibrating +%lld ms after "
                "the command\n",
                ms(ready - replugged), ms(swinging.front().at - asked));
    ASSERT_EQ(service.stop(), 0) << service.output();
    const std::string log = log_of(service);
    EXPECT_EQ(log.find("All active"), std::string::npos) << log;
}

// Arm 1234 on a re-pluggable line and arm 5678, and session a shaking 1234 with a 0.5 square at
// 20 Hz on oscillator 0.
struct two_arms_vibration_e2e : ::testing::Test {
    void SetUp() override {
        first = ready_arm();
        other = ready_arm(0x5678);
        port.point_to(*first);
        corvane::test::service_options options;
        options.extra_serial_ports =
            corvane::test::arm_serial_port(port.path) + ";" + corvane::test::arm_serial_port(other->port_name());
        options.config_text = R"({"detection":{"period":100}})";
        service.emplace(options);
        ASSERT_TRUE(service->wait_started()) << service->output();
        ASSERT_TRUE(connect_client(a, 2)) << service->output();
        const auto from = first->request_count();
        ASSERT_TRUE(send_batch(a, R"({"set_oscillator":{"oscillator":0,"shape":"square_wave","amplitude":0.5,)"
                                  R"("frequency":20}})",
                               "1234"));
        ASSERT_TRUE(eventually([&] { return swung(*first, 0.5F, from); }, 20s)) << service->output();
    }

    // Waits until `arm` has swung to +-z from request `from` on, over at least 300 ms of forces;
    // every force then is (0, 0, 0) or (0, 0, +-z). The first force's delay after `asked`.
    long long shakes_with(const corvane::test::arm_simulator& arm, float z, std::size_t from,
                          std::chrono::steady_clock::time_point asked) {
        std::vector<corvane::test::arm_motion> forces;
        const bool shaken = eventually(
            [&] {
                forces = corvane::test::arm_motions(arm, CURSOR_FORCE, from);
                return swung(arm, z, from) && forces.back().at - forces.front().at >= 300ms;
            },
            20s);
        EXPECT_TRUE(shaken) << service->output();
        for (const auto& f : forces) {
            EXPECT_EQ(f.values[0], 0.0F);
            EXPECT_EQ(f.values[1], 0.0F);
            EXPECT_TRUE(f.values[2] == 0.0F || std::fabs(f.values[2]) == z) << f.values[2] << " where +-" << z << " was set";
        }
        return forces.empty() ? -1 : ms(forces.front().at - asked);
    }

    // Session b sets 0.05 on oscillator 1 of 5678, which gets b's 0.05 alone; 1234, when it is
    // still served (`first_still`), gets no vibration from it.
    void another_arm_gets_only_its_own_vibration(const corvane::test::arm_simulator* first_still) {
        ASSERT_TRUE(connect_client(b, 1)) << service->output();
        const auto from = other->request_count();
        const auto first_from = first_still ? first_still->request_count() : 0;
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_batch(b, R"({"set_oscillator":{"oscillator":1,"shape":"square_wave","amplitude":0.05,)"
                                  R"("frequency":20}})",
                               "5678"));
        const long long delay = shakes_with(*other, 0.05F, from, asked);
        if (first_still) {
            for (const auto& f : corvane::test::arm_motions(*first_still, CURSOR_FORCE, first_from)) {
                EXPECT_EQ(f.values, (std::array<float, 3>{})) << "another session's vibration reached 1234";
            }
        }
        std::printf("[ measured ] 5678 after b's 0.05: first force +%lld ms, |z| 0.05 alone\n", delay);
    }

    // Session a's next command on 1234 back (oscillator 1 to 0) resumes a's 0.5 there; 5678 keeps b's 0.05.
    void the_arm_back_resumes(const corvane::test::arm_simulator& back) {
        const auto from = back.request_count();
        const auto other_from = other->request_count();
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_batch(a, R"({"set_oscillator":{"oscillator":1,"amplitude":0}})", "1234"));
        const long long delay = shakes_with(back, 0.5F, from, asked);
        shakes_with(*other, 0.05F, other_from, asked);
        std::printf("[ measured ] 1234 back, a's next command: its 0.5 resumes, first force +%lld ms\n", delay);
        EXPECT_EQ(service->stop(), 0) << service->output();
        EXPECT_EQ(log_of(*service).find("All active"), std::string::npos);
    }

    replug_port port;
    std::unique_ptr<corvane::test::arm_simulator> first;
    std::unique_ptr<corvane::test::arm_simulator> other;
    std::optional<corvane::test::service_process> service;
    corvane::test::ws_client a;
    corvane::test::ws_client b;
};

TEST_F(two_arms_vibration_e2e, after_an_unplug_another_arm_gets_only_its_own_vibration_and_the_arm_back_resumes) {
    std::filesystem::remove(port.path);
    first.reset();
    ASSERT_TRUE(wait_for_arm(a, 1, true)) << service->output();
    // Gone from the service once its devices are cleared: its channel lets go in the next tick.
    ASSERT_TRUE(eventually([&] { return log_of(*service).find("Devices on port(" + port.path + ") cleared.") !=
                                        std::string::npos; },
                           20s))
        << service->output();
    another_arm_gets_only_its_own_vibration(nullptr);
    auto back = ready_arm();
    port.point_to(*back);
    ASSERT_TRUE(wait_for_arm(a, 2)) << service->output();
    the_arm_back_resumes(*back);
}

TEST_F(two_arms_vibration_e2e, after_serial_off_and_on_another_arm_gets_only_its_own_vibration_and_the_arm_back_resumes) {
    const auto post = [](const std::string& body) {
        const auto reply = corvane::test::http_request(10001, "POST", "/serial_enable", body, {}, 5s);
        return reply ? reply->body : "no reply";
    };
    ASSERT_EQ(post(R"({"enable":false})"), R"({"ok":true,"error":""})");
    ASSERT_TRUE(wait_for_arm(a, 0, true)) << service->output();
    ASSERT_EQ(post(R"({"enable":true})"), R"({"ok":true,"error":""})");
    ASSERT_TRUE(wait_for_arm(a, 2)) << service->output();
    another_arm_gets_only_its_own_vibration(first.get());
    the_arm_back_resumes(*first);
}

}  // namespace
