// The built program with a wired handle, a custom and a plain wireless handle on simulators, and real
// session clients of both schemas: extension data reaches the custom handle's transceiver byte for
// byte and is refused to the plain one; probes and unknown commands reach no line; bases and
// transforms, per handle and session-wide, show in the session's replies.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "core/json/value.hpp"
#include "core/json_serializer.hpp"
#include "e2e/service_process.hpp"
#include "support/simulator/handle_simulator.hpp"
#include "support/simulator/transceiver_simulator.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using corvane::serialization::json::value;
using corvane::test::bytes;
using corvane::test::handle_simulator;
using corvane::test::transceiver_simulator;

constexpr std::uint8_t SET_EXTENSION_DATA = 0xDA;
constexpr std::uint8_t TRANSCEIVER_INFO = 0xC2;
constexpr std::uint8_t STATE_REQUEST = 0xDB;

const std::string WIRED = "513";    // 0x0201
const std::string CUSTOM = "4660";  // 0x1234
const std::string PLAIN = "66";     // 0x0042

struct quat {
    double w, x, y, z;
};

constexpr double H = 0.70710678;
const quat RX90{H, H, 0.0, 0.0};  // the wired handle: a quarter turn about its x axis
const quat HALVES{0.5, 0.5, 0.5, 0.5};
const std::string RX90_JSON = R"({"x":0.70710678,"y":0,"z":0,"w":0.70710678})";
const std::string RZ90_JSON = R"({"x":0,"y":0,"z":0.70710678,"w":0.70710678})";

value parse(const std::string& text) {
    value v;
    corvane::serialization::serializer<0>::deserialize(text, v);
    return v;
}

std::optional<quat> quat_of(value& q) {
    if (!q["w"].is_number() || !q["x"].is_number() || !q["y"].is_number() || !q["z"].is_number()) return std::nullopt;
    return quat{q["w"].get_number(), q["x"].get_number(), q["y"].get_number(), q["z"].get_number()};
}

// The same rotation: equal components, up to one sign for all of them.
::testing::AssertionResult same_rotation(const std::optional<quat>& actual, const quat& expected) {
    if (!actual) {
        return ::testing::AssertionFailure() << "no orientation";
    }
    const auto near = [&](double sign) {
        constexpr double TOLERANCE = 1e-3;
        return std::fabs(actual->w - sign * expected.w) < TOLERANCE &&
               std::fabs(actual->x - sign * expected.x) < TOLERANCE &&
               std::fabs(actual->y - sign * expected.y) < TOLERANCE &&
               std::fabs(actual->z - sign * expected.z) < TOLERANCE;
    };
    if (near(1.0) || near(-1.0)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(w x y z) = (" << actual->w << " " << actual->x << " " << actual->y
                                         << " " << actual->z << "), expected (" << expected.w << " " << expected.x
                                         << " " << expected.y << " " << expected.z << ")";
}

// A copy of the entry of a schema 3.1 device list with this id; null when there is none.
value entry_of(value& reply, const char* list, const std::string& id) {
    auto& items = reply[list];
    if (items.is_array()) {
        for (auto& item : items.get_array()) {
            if (item["device_id"] == value(id)) return item;
        }
    }
    return value();
}

std::optional<quat> orientation_of(value& reply, const char* list, const std::string& id) {
    return quat_of(entry_of(reply, list, id)["state"]["orientation"]);
}

value transform_of(value& reply, const char* list, const std::string& id) {
    return entry_of(reply, list, id)["state"]["transform"];
}

std::string basis_of(value& reply, const char* list, const std::string& id) {
    auto basis = entry_of(reply, list, id)["config"]["basis"]["permutation"];
    return basis.is_string() ? basis.get_string() : "(none)";
}

// One session client: the reply to each batch, parsed.
class session_client {
public:
    bool open(std::uint16_t port) {
        if (!_ws.connect(port, "/", 5s)) return false;
        const auto first = _ws.receive_text(5s);
        if (!first) return false;
        auto id = parse(*first)["session_id"];
        _id = id.is_number() ? static_cast<std::uint32_t>(id.get_number()) : 0;
        return true;
    }
    std::optional<value> batch(const std::string& text) {
        if (!_ws.send_text(text)) return std::nullopt;
        const auto reply = _ws.receive_text(5s);
        if (!reply) return std::nullopt;
        return parse(*reply);
    }
    std::uint32_t id() const { return _id; }

private:
    corvane::test::ws_client _ws;
    std::uint32_t _id = 0;
};

// The ids of the handles this schema 3.1 session has records of, from the sessions report.
std::set<std::string> recorded_handles(std::uint32_t session_id) {
    std::set<std::string> out;
    const auto reply = corvane::test::http_request(10001, "GET", "/sessions", {}, {}, 5s);
    if (!reply) return out;
    auto report = parse(reply->body);
    if (!report["sessions"].is_array()) return out;
    for (auto& session : report["sessions"].get_array()) {
        if (session["session_id"] != value(session_id) || !session["grip_configs"].is_array()) continue;
        for (auto& config : session["grip_configs"].get_array()) out.insert(config["device_id"].get_string());
    }
    return out;
}

class handle_commands_e2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wired.is_ready() && custom.is_ready() && plain.is_ready());
        handle_simulator::handle_state wired_state;
        wired_state.orientation_wxyz = {static_cast<float>(H), static_cast<float>(H), 0.0F, 0.0F};
        wired.set_state(wired_state);
        // Sent in the handle's own axes, whose x and y the service mirrors: (0.5, 0.5, 0.5, 0.5).
        transceiver_simulator::handle custom_handle;
        for (std::size_t i = 0; i < 4; ++i) {
            custom_handle.orientation_wxyz[i] = transceiver_simulator::raw_component(i == 1 || i == 2 ? -0.5F : 0.5F);
        }
        custom.set_handle(custom_handle);
        custom.stream_status(20ms, true);
        transceiver_simulator::handle plain_handle;
        plain_handle.id = 0x0042;
        plain_handle.handle_type = 'w';
        plain.set_handle(plain_handle);
        plain.stream_status(20ms, false);

        corvane::test::service_options options;
        options.extra_serial_ports = wired.port_name() + "|10C4|CP2102 USB to UART Bridge Controller;" +
                                     custom.port_name() + "|2FE3|Corvane USB Transceiver;" + plain.port_name() +
                                     "|2FE3|Corvane USB Transceiver";
        options.config_text = R"({"detection":{"period":100}})";
        service.emplace(options);
        ASSERT_TRUE(service->wait_started()) << service->output();
    }

    // Empty batches until the reply lists the three handles and the session has its records of them.
    ::testing::AssertionResult wait_for_handles(session_client& client) {
        const auto deadline = std::chrono::steady_clock::now() + 40s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto reply = client.batch("{}");
            if (!reply) return ::testing::AssertionFailure() << "no reply";
            if (!entry_of(*reply, "zelvo_grip", WIRED).is_null() &&
                !entry_of(*reply, "custom_zelvo_grip", CUSTOM).is_null() &&
                !entry_of(*reply, "wireless_zelvo_grip", PLAIN).is_null() &&
                recorded_handles(client.id()) == std::set<std::string>{WIRED, CUSTOM, PLAIN}) {
                return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(50ms);
        }
        return ::testing::AssertionFailure() << "the handles never came\n" << service->output();
    }

    // After two more transceiver polls, which the service stages after anything a batch asked for.
    static std::size_t extension_frames_after_polls(const transceiver_simulator& transceiver) {
        EXPECT_TRUE(transceiver.wait_for_request(TRANSCEIVER_INFO, transceiver.count_of(TRANSCEIVER_INFO) + 2, 10s));
        return transceiver.count_of(SET_EXTENSION_DATA);
    }

    handle_simulator wired;
    transceiver_simulator custom;
    transceiver_simulator plain;
    std::optional<corvane::test::service_process> service;
};

TEST_F(handle_commands_e2e, extension_data_reaches_a_custom_handle_byte_for_byte_and_nothing_else_reaches_a_handle) {
    session_client v3_1;
    ASSERT_TRUE(v3_1.open(10001)) << service->output();
    ASSERT_TRUE(wait_for_handles(v3_1));
    session_client v3_0;
    ASSERT_TRUE(v3_0.open(10000)) << service->output();

    // 20 bytes holding both bytes that SLIP escapes (END, ESC): the frame goes escaped and arrives whole.
    std::array<std::uint8_t, 20> data{0xC0, 0xDB, 0x00, 0xFF};
    for (std::size_t i = 4; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 11);
    std::string list;
    for (const auto b : data) list += (list.empty() ? "" : ",") + std::to_string(b);
    const auto ms_now = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    const std::size_t frames_before = custom.count_of(SET_EXTENSION_DATA);
    const std::uint64_t sent_at = ms_now();
    ASSERT_TRUE(v3_1.batch(R"({"wireless_zelvo_grip":[{"device_id":"4660","commands":{"set_extension_data":)"
                           R"({"extension_data":[)" + list + "]}}}]}"));
    ASSERT_TRUE(custom.wait_for_request(SET_EXTENSION_DATA, frames_before + 1, 5s)) << service->output();
    const std::uint64_t received_at = ms_now();
    bytes frame;
    for (const auto& r : custom.requests()) {
        if (r[0] == SET_EXTENSION_DATA) frame = r;
    }
    ASSERT_EQ(frame.size(), 28U);
    // The time stamp is the service's steady clock in milliseconds, modulo 65536.
    const std::uint16_t stamp = static_cast<std::uint16_t>(frame[5] | frame[6] << 8);
    EXPECT_LE(static_cast<std::uint16_t>(stamp - static_cast<std::uint16_t>(sent_at)), received_at - sent_at);
    bytes expected{0xDA, 0x00, 0x18, 0x00, 0x00, frame[5], frame[6]};
    expected.insert(expected.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (const auto b : expected) sum = static_cast<std::uint8_t>(sum + b);
    expected.push_back(sum);
    EXPECT_EQ(frame, expected);

    // A plain handle has no extension data: the command is refused with a warning, nothing is sent.
    const std::size_t plain_frames = plain.count_of(SET_EXTENSION_DATA);
    ASSERT_TRUE(v3_1.batch(R"({"wireless_zelvo_grip":[{"device_id":"66","commands":{"set_extension_data":)"
                           R"({"extension_data":[1,2,3]}}}]})"));
    EXPECT_TRUE(service->wait_for_output("[session #" + std::to_string(v3_1.id()) +
                                         "] zelvo_grip #66 don't have extended data support. Dropping command...", 5s))
        << service->output();
    EXPECT_EQ(extension_frames_after_polls(plain), plain_frames);

    // Probes, unknown commands and skipped extension data, in both schemas: answered with the
    // handles as they are, and no line hears of them.
    const std::size_t custom_frames = custom.count_of(SET_EXTENSION_DATA);
    const std::size_t wired_from = wired.request_count();
    auto reply_3_1 = v3_1.batch(
        R"({"zelvo_grip":[{"device_id":"513","commands":{"probe_orientation":{},"unknown":{}}}],)"
        R"("wireless_zelvo_grip":[{"device_id":"4660","commands":{"probe_orientation":{},"unknown":{},)"
        R"("set_extension_data":{"execute":false,"extension_data":[9,9,9]}}},)"
        R"({"device_id":"66","commands":{"probe_orientation":{}}}]})");
    ASSERT_TRUE(reply_3_1);
    EXPECT_TRUE(same_rotation(orientation_of(*reply_3_1, "zelvo_grip", WIRED), RX90));
    EXPECT_TRUE(same_rotation(orientation_of(*reply_3_1, "custom_zelvo_grip", CUSTOM), HALVES));
    auto reply_3_0 = v3_0.batch(R"({"zelvo_grip":{"513":[{"command":"probe_orientation"},{"command":"unknown"}]},)"
                                R"("wireless_zelvo_grip":{"4660":[{"command":"probe_orientation"}],)"
                                R"("66":[{"command":"unknown"}]}})");
    ASSERT_TRUE(reply_3_0);
    EXPECT_TRUE(same_rotation(quat_of((*reply_3_0)["zelvo_grip"][WIRED]["orientation"]), RX90));
    EXPECT_TRUE(same_rotation(quat_of((*reply_3_0)["wireless_zelvo_grip"][CUSTOM]["orientation"]), HALVES));
    EXPECT_TRUE(service->wait_for_output("Session received unknown command type.", 5s));
    EXPECT_TRUE(service->wait_for_output("] unknown command type.", 5s));
    EXPECT_EQ(extension_frames_after_polls(custom), custom_frames);
    EXPECT_EQ(extension_frames_after_polls(plain), plain_frames);
    ASSERT_TRUE(wired.wait_for_requests(wired_from + 20, 10s));
    const auto wired_requests = wired.requests();
    for (std::size_t i = wired_from; i < wired_requests.size(); ++i) {
        EXPECT_EQ(wired_requests[i][0], STATE_REQUEST) << "the wired handle is only polled";
    }
    EXPECT_EQ(service->stop(), 0) << service->output();
}

TEST_F(handle_commands_e2e, bases_and_transforms_per_handle_and_session_wide_show_in_the_replies) {
    // Per handle: a transform on the wired handle, a basis then a transform on the custom one.
    session_client one;
    ASSERT_TRUE(one.open(10001)) << service->output();
    ASSERT_TRUE(wait_for_handles(one));

    auto reply = one.batch(R"({"zelvo_grip":[{"device_id":"513","commands":{"set_transform":{"transform":)"
                           R"({"position":{"x":1,"y":2,"z":3},"rotation":)" + RZ90_JSON +
                           R"(,"scale":{"x":2,"y":2,"z":2}}}}}]})");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["session_id"], value(one.id())) << "a changed workspace is answered in full";
    // The rotation goes on the left; position and scale do not touch an orientation.
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "zelvo_grip", WIRED), HALVES));
    auto wired_transform = transform_of(*reply, "zelvo_grip", WIRED);
    EXPECT_EQ(wired_transform["position"], parse(R"({"x":1,"y":2,"z":3})"));
    EXPECT_TRUE(same_rotation(quat_of(wired_transform["rotation"]), {H, 0.0, 0.0, H}));
    EXPECT_EQ(wired_transform["scale"], parse(R"({"x":2,"y":2,"z":2})"));
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "custom_zelvo_grip", CUSTOM), HALVES));

    // A basis turning x and y over; the wired handle's skipped basis changes nothing.
    reply = one.batch(R"({"zelvo_grip":[{"device_id":"513","commands":{"set_basis":{"execute":false,)"
                      R"("basis":{"permutation":"ZXY"}}}}],)"
                      R"("wireless_zelvo_grip":[{"device_id":"4660","commands":{"set_basis":)"
                      R"({"basis":{"permutation":"-X-YZ"}}}}]})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(basis_of(*reply, "custom_zelvo_grip", CUSTOM), "-X-YZ");
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "custom_zelvo_grip", CUSTOM), {0.5, -0.5, -0.5, 0.5}));
    EXPECT_EQ(basis_of(*reply, "zelvo_grip", WIRED), "XYZ");
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "zelvo_grip", WIRED), HALVES));

    // A transform sent in that basis: the reply gives it back as sent, the orientation gets both.
    reply = one.batch(R"({"wireless_zelvo_grip":[{"device_id":"4660","commands":{"set_transform":{"transform":)"
                      R"({"position":{"x":1,"y":2,"z":3},"rotation":)" + RZ90_JSON + "}}}}]}");
    ASSERT_TRUE(reply);
    auto custom_transform = transform_of(*reply, "custom_zelvo_grip", CUSTOM);
    EXPECT_EQ(custom_transform["position"], parse(R"({"x":1,"y":2,"z":3})"));
    EXPECT_TRUE(same_rotation(quat_of(custom_transform["rotation"]), {H, 0.0, 0.0, H}));
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "custom_zelvo_grip", CUSTOM), {0.0, 0.0, -H, H}));

    // The streaming replies that follow keep the session's frame.
    reply = one.batch("{}");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->get_object().contains("session_id")) << "a streaming reply";
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "zelvo_grip", WIRED), HALVES));
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "custom_zelvo_grip", CUSTOM), {0.0, 0.0, -H, H}));
    EXPECT_EQ(transform_of(*reply, "zelvo_grip", WIRED)["position"], parse(R"({"x":1,"y":2,"z":3})"));

    // Session-wide, in a second session: the basis reaches every handle.
    session_client two;
    ASSERT_TRUE(two.open(10001)) << service->output();
    ASSERT_TRUE(wait_for_handles(two));
    reply = two.batch(R"({"session":{"set_basis":{"basis":{"permutation":"-X-YZ"}}}})");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["session_id"], value(two.id()));
    const std::pair<const char*, std::string> every_handle[] = {
        {"zelvo_grip", WIRED}, {"custom_zelvo_grip", CUSTOM}, {"wireless_zelvo_grip", PLAIN}};
    for (const auto& [list, id] : every_handle) {
        EXPECT_EQ(basis_of(*reply, list, id), "-X-YZ") << id;
    }
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "zelvo_grip", WIRED), {H, -H, 0.0, 0.0}));
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "custom_zelvo_grip", CUSTOM), {0.5, -0.5, -0.5, 0.5}));

    // Session-wide, in a third: the coordinate origin is the arms' alone, the transform reaches the
    // wired handle and no wireless one.
    session_client three;
    ASSERT_TRUE(three.open(10001)) << service->output();
    ASSERT_TRUE(wait_for_handles(three));
    reply = three.batch(R"({"session":{"set_coordinate_origin":{"coordinate_origin":"workspace_center"},)"
                        R"("set_transform":{"transform":{"rotation":)" + RX90_JSON + "}}}}");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "zelvo_grip", WIRED), {0.0, 1.0, 0.0, 0.0}));
    EXPECT_TRUE(same_rotation(quat_of(transform_of(*reply, "zelvo_grip", WIRED)["rotation"]), RX90));
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "custom_zelvo_grip", CUSTOM), HALVES));
    EXPECT_TRUE(same_rotation(quat_of(transform_of(*reply, "custom_zelvo_grip", CUSTOM)["rotation"]),
                              {1.0, 0.0, 0.0, 0.0}));

    // A basis on the wired handle afterwards: its x is the client's y, in the orientation and in the
    // transform shown.
    reply = three.batch(R"({"zelvo_grip":[{"device_id":"513","commands":{"set_basis":{"basis":{"permutation":"YZX"}}}}]})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(basis_of(*reply, "zelvo_grip", WIRED), "YZX");
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "zelvo_grip", WIRED), {0.0, 0.0, 1.0, 0.0}));
    EXPECT_TRUE(same_rotation(quat_of(transform_of(*reply, "zelvo_grip", WIRED)["rotation"]), {H, 0.0, H, 0.0}));

    // Each session keeps its own frame.
    reply = one.batch("{}");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "zelvo_grip", WIRED), HALVES));
    EXPECT_TRUE(same_rotation(orientation_of(*reply, "custom_zelvo_grip", CUSTOM), {0.0, 0.0, -H, H}));
    EXPECT_EQ(service->stop(), 0) << service->output();
}

}  // namespace
