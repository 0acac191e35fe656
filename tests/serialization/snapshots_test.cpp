/*
 * Pins the exact JSON text of converted records by comparing it with strings assembled from
 * hand-written fragments. 3.0 writes each device family as an object keyed by id. The 3.1 full
 * form writes each family as an array, and the 3.1 streaming form drops the config and the session
 * id. Further tests cover an empty snapshot, ordering by id, unnamed enum values, escaping, the
 * range of the session id and the formatting of floats.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json_serializer.hpp"
#include "device_fixtures.hpp"
#include "serialization/conversions.hpp"

namespace {

using namespace corvane::serialization;
using corvane::test::known_arm;
using corvane::test::known_custom_handle;
using corvane::test::known_snapshot;
using corvane::test::known_wired_handle;
using corvane::test::known_wireless_handle;

// EXPECT rather than ASSERT: a failed serialize marks the test failed but still returns whatever
// text was written, so the caller's comparison shows it.
template <class T>
std::string json_of(const T& record) {
    std::string out;
    EXPECT_TRUE(serializer<0>::serialize(record, out));
    return out;
}

// Texts written by hand from the record tables, piece by piece.
const std::string IDENTITY = R"({"x":0,"y":0,"z":0,"w":1})";
// Zero position, identity rotation and unit scale; this is the transform a 3.1 state carries when
// the converter sets no other.
const std::string DEFAULT_TRANSFORM =
    R"({"position":{"x":0,"y":0,"z":0},"rotation":{"x":0,"y":0,"z":0,"w":1},"scale":{"x":1,"y":1,"z":1}})";
const std::string XYZ = R"({"permutation":"XYZ"})";

// Ends with a comma so it can be spliced before further members; the 3.0 and 3.1 arm states share
// it.
const std::string ARM_MOTION =
    R"("angular_position":{"a0":1,"a1":0.5,"a2":-0.125},"angular_velocity":{"a0":0,"a1":2,"a2":0},)"
    R"("body_orientation":{"x":0.5,"y":-0.5,"z":0.5,"w":0.5},)";
// Shows -0 and the exponent forms 1.0E-7 and 3.0E12 taken from the arm fixture.
const std::string ARM_CURSOR = R"("cursor_position":{"x":0.25,"y":-1,"z":1.0E-7},)"
                               R"("cursor_velocity":{"x":0,"y":-0,"z":3.0E12},)";

// The 3.0 arm: device_info repeats major 8 as hardware_version and minor 2 as firmware_version,
// and calibrated, in_use and power_supply sit in state. The *_received flags go under
// status.initialization_received, and streaming_mode does not appear.
const std::string ARM_V3_0 =
    R"({"config":{"type":"vantor3x","device_info":{"firmware_version":2,"hardware_version":8,"major_version":8,)"
    R"("minor_version":2,"id":"00A1","model":7,"device_type":7,"uuid":"UUID1"},"extended_device_id":"EXT",)"
    R"("extended_firmware_version":"FW","gravity_compensation":{"enabled":true,"scaling_factor":0.75},)"
    R"("handedness":"left","torque_scaling":{"enabled":true}},"device_id":"00A1","state":{)" +
    ARM_MOTION + R"("calibrated":true,)" + ARM_CURSOR +
    R"("in_use":false,"mode":"position","control_domain":"cartesian","control_mode":"idle","power_supply":true,)"
    R"("ready":true,"started":true},"status":{"initialization_received":{"body_orientation":true,)"
    R"("device_handedness":true,"device_info":true,"extended_device_id":false,"extended_firmware_version":true,)"
    R"("gravity_compensation":true,"torque_scaling":false},"port":"/dev/ttyUSB0"}})";
// The fixture's port_name, ready and started do not appear in the 3.0 wired handle.
const std::string WIRED_V3_0 =
    R"({"device_id":"513","button":true,"error":3,"hall":17,"orientation":)" + IDENTITY + "}";
// battery_level comes from battery_percentage; battery_voltage does not appear in 3.0.
const std::string WIRELESS_V3_0 = R"({"device_id":"4660","battery_level":0.9999695,)"
                                  R"("buttons":{"a":true,"b":false,"c":true},"hall":31,)"
                                  R"("orientation":{"x":1,"y":0,"z":0,"w":0}})";
// The custom handle takes the same 3.0 shape with default buttons and hall; its data_payload is
// not written.
const std::string CUSTOM_V3_0 = R"({"device_id":"7","battery_level":0.25,"buttons":{"a":false,"b":false,"c":false},)"
                                R"("hall":0,"orientation":)" +
                                IDENTITY + "}";

// In 3.1, calibrated, in_use, power_supply, ready and started move from state into status.
const std::string ARM_V3_1_STATE = R"("state":{)" + ARM_MOTION + ARM_CURSOR +
                                   R"("mode":"position","control_domain":"cartesian","control_mode":"idle",)"
                                   R"("transform":)" +
                                   DEFAULT_TRANSFORM +
                                   R"(},"status":{"calibrated":true,"in_use":false,"power_supply":true,"ready":true,)"
                                   R"("started":true}})";
// Compared with 3.0, the 3.1 config drops firmware_version, hardware_version and model, and adds
// port, streaming_mode, cursor_offset, coordinate_origin and basis.
const std::string ARM_V3_1_CONFIG =
    R"("config":{"type":"vantor3x","device_info":{"major_version":8,"minor_version":2,"id":"00A1","device_type":7,)"
    R"("uuid":"UUID1"},"port":"/dev/ttyUSB0","extended_device_id":"EXT","extended_firmware_version":"FW",)"
    R"("gravity_compensation":{"enabled":true,"scaling_factor":0.75},"handedness":"left","streaming_mode":"Radio",)"
    R"("torque_scaling":{"enabled":true},"cursor_offset":{"x":0,"y":0,"z":0},"coordinate_origin":"device_base",)"
    R"("basis":)" +
    XYZ + "},";
// In 3.1 the wired handle's error moves into status.
const std::string WIRED_V3_1_STATE = R"("state":{"button":true,"hall":17,"orientation":)" + IDENTITY +
                                     R"(,"transform":)" + DEFAULT_TRANSFORM +
                                     R"(},"status":{"error":3,"ready":true}})";
// connected is true here because the fixture's ready is true.
const std::string WIRELESS_V3_1_STATE =
    R"("state":{"battery_voltage":3.7,"battery_level":0.9999695,"buttons":{"a":true,"b":false,"c":true},)"
    R"("hall":31,"orientation":{"x":1,"y":0,"z":0,"w":0},"transform":)" +
    DEFAULT_TRANSFORM + R"(},"status":{"connected":true,"awake":true,"ready":true}})";
// extension_data carries data_payload; connected is true while awake is false.
const std::string CUSTOM_V3_1_STATE =
    R"("state":{"battery_voltage":4.2,"battery_level":0.25,"buttons":{"a":false,"b":false,"c":false},)"
    R"("hall":0,"orientation":)" +
    IDENTITY + R"(,"transform":)" + DEFAULT_TRANSFORM +
    R"(,"extension_data":[1,2,3,4,5,6,7,8,9,10,11,12]},"status":{"connected":true,"awake":false,"ready":true}})";

// Every family is an object keyed by id; the custom handle "7" stays inside wireless_zelvo_grip,
// after "4660".
TEST(snapshot_v3_0, known_devices_are_written_keyed_by_id_in_the_exact_text) {
    devices::v3_0::all record;
    to_devices_v3_0(known_snapshot(), record);
    EXPECT_EQ(json_of(record), R"({"vantor3":{"00A1":)" + ARM_V3_0 + R"(},"zelvo_grip":{"513":)" + WIRED_V3_0 +
                                   R"(},"wireless_zelvo_grip":{"4660":)" + WIRELESS_V3_0 + R"(,"7":)" + CUSTOM_V3_0 +
                                   "}}");
}

// The full form starts with session_id 0 and gives custom handles their own array.
TEST(snapshot_v3_1, known_devices_are_written_in_full_and_streaming_form) {
    devices::v3_1::all full;
    to_devices_v3_1(known_snapshot(), full);
    EXPECT_EQ(json_of(full),
              R"({"session_id":0,"vantor3":[{"device_id":"00A1",)" + ARM_V3_1_CONFIG + ARM_V3_1_STATE +
                  R"(],"zelvo_grip":[{"device_id":"513","config":{"port":"/dev/ttyUSB1","type":"zelvo_grip",)"
                  R"("basis":)" + XYZ + "}," + WIRED_V3_1_STATE +
                  R"(],"wireless_zelvo_grip":[{"device_id":"4660","config":{"port":"/dev/ttyACM0",)"
                  R"("type":"wireless_zelvo_grip","major_version":1,"minor_version":4,"hardware_version":2,)"
                  R"("streaming_mode":"Radio","basis":)" + XYZ + "}," + WIRELESS_V3_1_STATE +
                  R"(],"custom_zelvo_grip":[{"device_id":"7","config":{"port":"/dev/ttyACM0",)"
                  R"("type":"custom_zelvo_grip","major_version":2,"minor_version":0,"hardware_version":1,)"
                  R"("streaming_mode":"USB","basis":)" + XYZ + "}," + CUSTOM_V3_1_STATE + "]}");

    // The streaming form keeps device_id, state and status but has no session_id and no config.
    devices::v3_1::all_streaming streaming;
    to_devices_v3_1_streaming(known_snapshot(), streaming);
    EXPECT_EQ(json_of(streaming), R"({"vantor3":[{"device_id":"00A1",)" + ARM_V3_1_STATE +
                                      R"(],"zelvo_grip":[{"device_id":"513",)" + WIRED_V3_1_STATE +
                                      R"(],"wireless_zelvo_grip":[{"device_id":"4660",)" + WIRELESS_V3_1_STATE +
                                      R"(],"custom_zelvo_grip":[{"device_id":"7",)" + CUSTOM_V3_1_STATE + "]}");
}

// The keys are written even when empty; 3.0 has no custom_zelvo_grip key at all.
TEST(snapshot, no_devices_give_the_keys_with_empty_collections) {
    const corvane::service::devices_snapshot empty;
    devices::v3_0::all v3_0;
    devices::v3_1::all full;
    devices::v3_1::all_streaming streaming;
    to_devices_v3_0(empty, v3_0);
    to_devices_v3_1(empty, full);
    to_devices_v3_1_streaming(empty, streaming);
    EXPECT_EQ(json_of(v3_0), R"({"vantor3":{},"zelvo_grip":{},"wireless_zelvo_grip":{}})");
    EXPECT_EQ(json_of(full),
              R"({"session_id":0,"vantor3":[],"zelvo_grip":[],"wireless_zelvo_grip":[],"custom_zelvo_grip":[]})");
    EXPECT_EQ(json_of(streaming), R"({"vantor3":[],"zelvo_grip":[],"wireless_zelvo_grip":[],"custom_zelvo_grip":[]})");
}

// The ids go in out of order and come out ascending by byte: digits, then uppercase, then
// lowercase, so "B000" precedes "a000".
TEST(snapshot, devices_stand_in_ascending_byte_order_of_their_ids) {
    corvane::service::devices_snapshot snapshot;
    for (const char* id : {"0B00", "00A1", "0A10", "a000", "B000"}) {
        auto arm = known_arm();
        arm.id = id;
        snapshot.vantor3[id] = arm;
    }
    devices::v3_0::all v3_0;
    devices::v3_1::all v3_1;
    to_devices_v3_0(snapshot, v3_0);
    to_devices_v3_1(snapshot, v3_1);
    std::string order_v3_0;
    // Each key must equal its entry's device_id.
    for (const auto& [id, entry] : v3_0.vantor3) order_v3_0 += id + "=" + entry.device_id + " ";
    std::string order_v3_1;
    for (const auto& entry : v3_1.vantor3) order_v3_1 += entry.device_id + " ";
    EXPECT_EQ(order_v3_0, "00A1=00A1 0A10=0A10 0B00=0B00 B000=B000 a000=a000 ");
    EXPECT_EQ(order_v3_1, "00A1 0A10 0B00 B000 a000 ");
    // Checks the order in the serialized text as well as in the containers.
    EXPECT_LT(json_of(v3_0).find("\"0A10\":"), json_of(v3_0).find("\"0B00\":"));
}

// An enum value with no name is written as its integer: handedness 3, control_mode -1, type 7 and
// streaming_mode 2.
TEST(snapshot, values_without_a_name_are_written_as_bare_numbers) {
    auto arm = known_arm();
    arm.handedness = static_cast<corvane::devices::vantor_handedness>(3);
    arm.control_mode = static_cast<corvane::devices::control_mode>(-1);
    arm.type = static_cast<corvane::devices::device_type>(7);
    arm.streaming_mode = static_cast<corvane::devices::streaming_mode>(2);
    vantor3::v3_1::full entry;
    to_vantor3_v3_1_full(arm, entry);
    const std::string text = json_of(entry);
    EXPECT_NE(text.find(R"("handedness":3,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("control_mode":-1,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("type":7,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("streaming_mode":2,)"), std::string::npos) << text;
}

// Ids and ports come from devices and the system; whatever bytes they hold, the text stays JSON.
TEST(snapshot, texts_are_escaped_so_the_snapshot_stays_valid_json) {
    auto arm = known_arm();
    arm.id = "a\"b\\c";
    arm.port_name = std::string("p\x01\x1f\t\n", 5);
    corvane::service::devices_snapshot snapshot;
    snapshot.vantor3[arm.id] = arm;
    devices::v3_0::all v3_0;
    to_devices_v3_0(snapshot, v3_0);
    const std::string text = json_of(v3_0);
    // rfind at position 0 is a prefix test; the escaped id must appear as the first map key.
    EXPECT_EQ(text.rfind(R"({"vantor3":{"a\"b\\c":{"config":)", 0), 0U) << text;
    EXPECT_NE(text.find(R"("port":"p\u0001\u001f\t\n")"), std::string::npos) << text;
    devices::v3_1::all full;
    to_devices_v3_1(snapshot, full);
    EXPECT_NE(json_of(full).find(R"("device_id":"a\"b\\c","config")"), std::string::npos);
}

// 70000 does not fit in 16 bits, and the largest uint32 must come out as all ten digits.
TEST(snapshot_v3_1, the_session_id_is_written_whole) {
    devices::v3_1::all full;
    full.session_id = 70000;
    EXPECT_EQ(json_of(full).rfind(R"({"session_id":70000,"vantor3":[])", 0), 0U);
    full.session_id = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(json_of(full).rfind(R"({"session_id":4294967295,)", 0), 0U);
}

// One row: a float and the exact text expected for it.
struct float_case {
    float value;
    const char* text;
};

// Shortest digits that read back as the same float: 123456789.0F is stored as 123456792 and is
// written 123456790. 0.000001 and 123456790 stay plain while 1e-7 and 2.5e9 take the exponent
// form, which always has a digit after the point, as in 1.0E10. NaN and both infinities become
// null.
TEST(snapshot, floats_take_their_shortest_form_and_non_finite_ones_are_null) {
    const float_case cases[] = {
        {1.0F, "1"},
        {0.25F, "0.25"},
        {1e-7F, "1.0E-7"},
        {3e12F, "3.0E12"},
        {-0.0F, "-0"},
        {0.0F, "0"},
        {0.9999695F, "0.9999695"},
        {100.0F, "100"},
        {1.5F, "1.5"},
        {0.000001F, "0.000001"},
        {1e10F, "1.0E10"},
        {2.5e9F, "2.5E9"},
        {12.5e9F, "1.25E10"},
        {123456789.0F, "123456790"},
        {-3.7F, "-3.7"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        // A default 3.0 wireless record with only battery_level set, so every other member has its
        // default text.
        wireless_zelvo_grip::v3_0::full entry;
        entry.battery_level = c.value;
        // Streaming c.value shows the input float when a row fails.
        EXPECT_EQ(json_of(entry), std::string(R"({"device_id":"","battery_level":)") + c.text +
                                      R"(,"buttons":{"a":false,"b":false,"c":false},"hall":0,"orientation":)" +
                                      IDENTITY + "}")
            << c.value;
    }
}

}  // namespace
