/*
 * Tests the wireless grip decoders, the frame classifier, payload reading and the request staging
 * against bytes from frame_builder. Each case is a table of worked values checked one by one.
 * Together the tables pin the scaling of the battery, quaternion and status fields, the length
 * limits that decide each frame kind, and the exact bytes of the staged requests.
 */
#include "protocol/firmware/wireless_zelvo_grip/frames.hpp"

#include <gtest/gtest.h>

#include "protocol/firmware/wireless_zelvo_grip/frame_builder.hpp"
#include "protocol/firmware/wireless_zelvo_grip/requests.hpp"

namespace corvane::protocol {
namespace {

using test::bytes;

TEST(wzg_decoders, battery_voltage_and_level) {
    struct row {
        std::uint8_t raw;
        float volts;
        float level;
    };
    // These rows fit volts = 3.0 + raw × 0.005, so 120 gives 3.6 and 121 gives 3.605. The level is
    // (v − 3.6)/(4.2 − 3.6), clamped to 0..1, so 3.605 gives about 0.00833 and 4.275 clamps to 1.
    const row rows[] = {
        {0, 3.0f, 0.0f},       {120, 3.6f, 0.0f}, {121, 3.605f, 0.00833f},
        {180, 3.9f, 0.5f},     {240, 4.2f, 1.0f}, {255, 4.275f, 1.0f},
    };
    for (const auto& r : rows) {
        const float v = wzg_battery_voltage(r.raw);
        EXPECT_NEAR(v, r.volts, 1e-5f) << int(r.raw);
        const float level = wzg_battery_level(v);
        EXPECT_NEAR(level, r.level, 1e-4f) << int(r.raw);
        EXPECT_GE(level, 0.0f);
        EXPECT_LE(level, 1.0f);
    }
    // The divisor is the single-precision difference of the bounds, not 0.6.
    EXPECT_FLOAT_EQ(wzg_battery_level(3.9f), (3.9f - 3.6f) / (4.2f - 3.6f));
    // Out-of-range voltages clamp rather than giving negative levels or levels above one.
    EXPECT_EQ(wzg_battery_level(2.0f), 0.0f);
    EXPECT_EQ(wzg_battery_level(9.0f), 1.0f);
}

TEST(wzg_decoders, quaternion_component) {
    struct row {
        std::uint16_t raw;
        float value;
    };
    // The raw value is read as signed 16-bit and divided by 32768. So 49152 becomes −16384, which
    // gives −0.5, and 32768 gives exactly −1.
    const row rows[] = {
        {0, 0.0f},      {16384, 0.5f},   {32767, 32767.0f / 32768.0f},
        {32768, -1.0f}, {49152, -0.5f},  {65535, -1.0f / 32768.0f},
    };
    for (const auto& r : rows) {
        EXPECT_FLOAT_EQ(wzg_decode_quaternion_component(r.raw), r.value) << r.raw;
    }
}

TEST(wzg_decoders, status_byte) {
    struct row {
        std::uint8_t status;
        std::uint8_t hall;
        std::uint8_t buttons;
    };
    // Hall is the low five bits and buttons are the top three. For example, 0x65 = 0110 0101 gives
    // hall 0b00101 = 5 and buttons 0b011.
    const row rows[] = {
        {0xFF, 31, 0b111}, {0x3F, 31, 0b001}, {0xE0, 0, 0b111},
        {0x65, 5, 0b011},  {0x9F, 31, 0b100}, {0x00, 0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(wzg_decode_hall(r.status), r.hall) << int(r.status);
        EXPECT_EQ(wzg_decode_buttons(r.status), r.buttons) << int(r.status);
    }
}

TEST(wzg_classify_frame, by_header_length_and_flags) {
    struct row {
        const char* name;
        bytes frame;
        wzg_frame_kind kind;
    };
    // With the extension flag set, this is 31 bytes.
    bytes extended = test::status_frame(0, 1, 0, 0, 0, 0, 0, true);
    bytes longer_status = test::status_frame(0, 1, 0, 0, 0, 0, 0);
    // Inserting before the checksum makes a 21-byte status, which shows that lengths other than 31
    // stay plain.
    longer_status.insert(longer_status.end() - 1, {0x01, 0x02});
    // Per these rows, a 5-byte frame with 0x01 in its fourth byte is an error response whatever
    // its header. The same length with 0x02 there is checked by header and is too short. A nonzero
    // error byte in handle info outranks the extra byte, and extra 2 means multiple handles.
    const row rows[] = {
        {"extended status, 31 bytes", extended, wzg_frame_kind::extended_status},
        {"plain status, 19 bytes", test::status_frame(0, 1, 0, 0, 0, 0, 0), wzg_frame_kind::status},
        {"status of 21 bytes is plain", longer_status, wzg_frame_kind::status},
        {"status of 18 bytes", bytes(18, 0xDA), wzg_frame_kind::too_short},
        {"error response", {0xD0, 0x03, 0x01, 0x01, 0xD5}, wzg_frame_kind::error_response},
        {"error response of any header", {0x42, 0x00, 0x00, 0x01, 0x43}, wzg_frame_kind::error_response},
        {"5-byte status without the mark", {0xDA, 0x00, 0x00, 0x02, 0xDC}, wzg_frame_kind::too_short},
        {"handle info", test::handle_info_frame(0, 0, 7, 'c', 1, 2, 3), wzg_frame_kind::handle_info},
        {"handle info error", test::handle_info_frame(1, 0, 7, 'c', 1, 2, 3), wzg_frame_kind::handle_info_error},
        {"handle info two handles", test::handle_info_frame(0, 2, 7, 'c', 1, 2, 3),
         wzg_frame_kind::multiple_handles},
        {"handle info of 11 bytes", bytes(11, 0xD0), wzg_frame_kind::too_short},
        {"transceiver info", test::transceiver_info_frame(1, 2), wzg_frame_kind::transceiver_info},
        {"transceiver info of 6 bytes", bytes(6, 0xC2), wzg_frame_kind::too_short},
        {"unknown header", {0x42, 0x42}, wzg_frame_kind::unknown},
        {"one byte", {0xDA}, wzg_frame_kind::too_short},
        {"empty", {}, wzg_frame_kind::too_short},
    };
    // A row name is printed on failure, so the failing case is identified by name.
    for (const auto& r : rows) {
        EXPECT_EQ(wzg_classify_frame(r.frame), r.kind) << r.name;
    }
}

TEST(wzg_read_payload, maps_frame_bytes_to_fields) {
    // Fields are chosen so that each byte differs, which catches swapped or misaligned offsets.
    // Status 0x65 decodes to hall 5 and buttons 0b011, as above.
    const bytes status = test::status_frame(0x65, 0x1234, 0x7FFF, 0x0001, 0x8000, 0xFFFF, 180, true, 0x10);
    const auto s = wzg_read_payload<wireless_zelvo_grip_status_payload>(status);
    EXPECT_EQ(s.status, 0x65);
    EXPECT_EQ(s.handle_id, 0x1234);
    EXPECT_EQ(s.w, 0x7FFF);
    EXPECT_EQ(s.x, 0x0001);
    EXPECT_EQ(s.y, 0x8000);
    EXPECT_EQ(s.z, 0xFFFF);
    EXPECT_EQ(s.battery, 180);
    EXPECT_EQ(s.extension_data[0], 0x10);
    // Seed 0x10 plus 11 gives the last extension byte, 0x1B.
    EXPECT_EQ(s.extension_data[11], 0x1B);
    EXPECT_EQ(s.checksum, status.back());

    // A plain status leaves the extension bytes at zero instead of reading past the frame.
    const auto plain = wzg_read_payload<wireless_zelvo_grip_status_payload>(test::status_frame(0, 9, 0, 0, 0, 0, 5));
    EXPECT_EQ(plain.battery, 5);
    EXPECT_EQ(plain.handle_id, 9);

    const auto info =
        wzg_read_payload<wireless_zelvo_grip_handle_info_payload>(test::handle_info_frame(0, 0, 4660, 'c', 3, 4, 5));
    EXPECT_EQ(info.handle_id, 4660);
    EXPECT_EQ(info.handle_type, 'c');
    EXPECT_EQ(info.hardware_version, 3);
    EXPECT_EQ(info.major_version, 4);
    EXPECT_EQ(info.minor_version, 5);

    const auto t = wzg_read_payload<wireless_zelvo_grip_transceiver_info_payload>(test::transceiver_info_frame(6, 7));
    EXPECT_EQ(t.major_version, 6);
    EXPECT_EQ(t.minor_version, 7);
}

// The default messages hold only their header and length, with a zero checksum. The staged
// checksum for the handle request is D0+02+34+12 = 280, which wraps to 0x18.
TEST(wzg_requests, staged_frames_byte_for_byte) {
    // Defaults before the client first fills them.
    EXPECT_EQ(frame_bytes(wzg_handle_info_request_message{}), (bytes{0xD0, 0x00, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(frame_bytes(wzg_transceiver_info_request_message{}), (bytes{0xC2, 0x00, 0x00, 0x00}));
    bytes empty_extension(28, 0x00);
    empty_extension[0] = 0xDA;
    EXPECT_EQ(frame_bytes(wzg_set_extension_data_message{}), empty_extension);

    wzg_transceiver_info_request_message transceiver;
    stage_transceiver_info_request(transceiver);
    EXPECT_EQ(frame_bytes(transceiver), (bytes{0xC2, 0x00, 0x00, 0xC2}));

    wzg_handle_info_request_message handle;
    stage_handle_info_request(handle, 0x1234);
    EXPECT_EQ(frame_bytes(handle), (bytes{0xD0, 0x00, 0x02, 0x34, 0x12, 0x18}));

    std::array<std::uint8_t, WZG_EXTENSION_DATA_SIZE> data{};
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    wzg_set_extension_data_message extension;
    // The 16-bit value 0xBEEF is stored low byte first, as EF BE, after two zero bytes.
    stage_set_extension_data(extension, 0x0000, 0xBEEF, data);
    bytes expected = {0xDA, 0x00, 0x18, 0x00, 0x00, 0xEF, 0xBE};
    expected.insert(expected.end(), data.begin(), data.end());
    expected = test::with_checksum(expected);
    EXPECT_EQ(frame_bytes(extension), expected);
}

TEST(wzg_requests, time_stamp_keeps_the_low_16_bits_of_steady_milliseconds) {
    using clock = std::chrono::steady_clock;
    struct row {
        std::chrono::nanoseconds since_epoch;
        std::uint16_t stamp;
    };
    // The stamp is the millisecond count modulo 65536. For example, 3×65536+0x1234 ms gives
    // 0x1234, and 1999 µs truncates to 1 ms.
    const row rows[] = {
        {std::chrono::milliseconds(0), 0},
        {std::chrono::milliseconds(65535), 65535},
        {std::chrono::milliseconds(65536 + 5), 5},
        {std::chrono::microseconds(1999), 1},  // truncated to whole milliseconds
        {std::chrono::milliseconds(3 * 65536 + 0x1234), 0x1234},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(wzg_time_stamp(clock::time_point(r.since_epoch)), r.stamp) << r.since_epoch.count();
    }
}

}  // namespace
}  // namespace corvane::protocol
