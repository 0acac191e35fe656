// Packed message objects: byte images, views and payload staging, for the arm's messages and
// for a family of another shape (the templates are shared by every firmware client).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/firmware/vantor3/vantor3_messages.hpp"
#include "protocol/firmware/vantor3/vantor3_protocol.hpp"
#include "protocol/firmware_message.hpp"

namespace corvane::protocol {
namespace {

using bytes = std::vector<std::uint8_t>;

// Copies the bytes spanned by the message's buffer() view, so the tests compare the whole wire
// image, code bytes included, and not only the payload.
template <typename message_t>
bytes image(const message_t& message) {
    const auto view = message.buffer();
    const auto* begin = static_cast<const std::uint8_t*>(view.data());
    return bytes(begin, begin + view.size());
}

// Appends `zeros` zero bytes after `head`. For example, with_zeros({0x0E, 0xE4, 0x00}, 29) gives 3
// + 29 = 32 bytes.
bytes with_zeros(bytes head, std::size_t zeros) {
    head.insert(head.end(), zeros, 0);
    return head;
}

// Each case stages a payload built by its create_ helper and checks the full image: the code bytes
// first, then the payload bytes as they lie in memory.
TEST(firmware_message, staged_payloads_give_the_wire_images) {
    vantor3_outgoing::gravity_compensation_set gravity;
    gravity.set_payload(create_vantor3_device_config_gravity_compensation_request_payload(config_enabled, 0.5F));
    EXPECT_EQ(image(gravity), (bytes{0x0E, 0xE1, 0x01, 0x01, 0x00, 0x00, 0x00, 0x3F}));

    vantor3_outgoing::joints_torque torque;
    torque.set_payload(create_vantor3_joints_torque_payload({1.0F, 0.0F, 0.0F}));
    // One code byte plus three floats makes 1 + 12 = 13 bytes, so the 5-byte head is padded with 8
    // zeros.
    EXPECT_EQ(image(torque), with_zeros({0x1A, 0x00, 0x00, 0x80, 0x3F}, 8));

    vantor3_outgoing::end_effector_force force;
    force.set_payload(create_vantor3_end_effector_force_payload({0.0F, -2.0F, 0.0F}));
    // This image is also 13 bytes. The -2.0F sits in the second float, bytes 5 to 8, and the other
    // two floats stay zero.
    EXPECT_EQ(image(force), (bytes{0x2A, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0xC0, 0, 0, 0, 0}));
}

// Default-constructed objects already hold their code bytes, and every payload byte is zero. The
// image length gives the size, for example 2 codes + 48 = 50 bytes for motion_state.
TEST(firmware_message, default_objects_hold_their_codes_and_defaults) {
    EXPECT_EQ(image(vantor3_outgoing::gravity_compensation_query{}), with_zeros({0x0E, 0xE1, 0x00}, 5));
    EXPECT_EQ(image(vantor3_outgoing::imu_orientation_query{}), with_zeros({0x0E, 0xE4, 0x00}, 29));
    EXPECT_EQ(image(vantor3_outgoing::motion_state_request{}), (bytes{0xAE, 0x01}));
    EXPECT_EQ(image(vantor3_incoming::command_not_recognized_code{}), (bytes{0xEA, 0x01, 0x00, 0x00}));
    EXPECT_EQ(image(vantor3_incoming::motion_state{}), with_zeros({0xAE, 0x01}, 48));
    EXPECT_EQ(image(vantor3_incoming::gravity_compensation{}), with_zeros({0x0E, 0xE1}, 5));
}

// A type with no payload is made of its codes alone, so its image is exactly one or two code
// bytes.
TEST(firmware_message, messages_without_payload_are_their_codes_only) {
    EXPECT_EQ(image(vantor3_outgoing::wakeup{}), (bytes{0x0A}));
    EXPECT_EQ(image(vantor3_outgoing::body_orientation_query{}), (bytes{0x0C}));
    EXPECT_EQ(image(vantor3_outgoing::code_aa_query{}), (bytes{0xAA}));
    EXPECT_EQ(image(vantor3_outgoing::code_ab_query{}), (bytes{0xAB}));
    EXPECT_EQ(image(vantor3_outgoing::code_ac_query{}), (bytes{0xAC}));
    EXPECT_EQ(image(vantor3_outgoing::extended_id_query{}), (bytes{0x0D, 0xD1}));
    EXPECT_EQ(image(vantor3_outgoing::extended_firmware_version_query{}), (bytes{0x0D, 0xD2}));
    EXPECT_EQ(image(vantor3_outgoing::save_configuration{}), (bytes{0x0E, 0xE0}));
    EXPECT_EQ(image(vantor3_outgoing::code_ad_1_query{}), (bytes{0xAD, 0x01}));
    EXPECT_EQ(image(vantor3_outgoing::code_ad_2_query{}), (bytes{0xAD, 0x02}));
    EXPECT_EQ(image(vantor3_outgoing::code_ad_3_query{}), (bytes{0xAD, 0x03}));
}

// The query and the set of one setting have the same 4-byte length. They differ only in the third
// byte and the staged payload: 00 00 against 01 01.
TEST(firmware_message, query_and_set_share_layout_and_send_their_payload) {
    vantor3_outgoing::torque_scaling_query query;
    vantor3_outgoing::torque_scaling_set set;
    set.set_payload(create_vantor3_device_config_torque_scaling_request_payload(config_enabled));
    EXPECT_EQ(image(query), (bytes{0x0E, 0xE2, 0x00, 0x00}));
    EXPECT_EQ(image(set), (bytes{0x0E, 0xE2, 0x01, 0x01}));
}

// The payload is filled with 0xFF so that a short copy, or a copy that runs into the header, would
// show. set_payload must write all 29 bytes after the header and leave 0E E4 01 untouched.
TEST(firmware_message, set_payload_leaves_the_codes_and_copies_whole) {
    vantor3_outgoing::imu_orientation_set message;
    vantor3_device_config_imu_orientation_request_payload payload{};
    auto* const payload_bytes = reinterpret_cast<std::uint8_t*>(&payload);
    std::fill(payload_bytes, payload_bytes + sizeof(payload), std::uint8_t{0xFF});
    message.set_payload(payload);
    const bytes got = image(message);
    // This is 3 header bytes + 29 payload bytes.
    ASSERT_EQ(got.size(), 32U);
    EXPECT_EQ((bytes{got.begin(), got.begin() + 3}), (bytes{0x0E, 0xE4, 0x01}));
    for (std::size_t i = 3; i < got.size(); ++i) {
        EXPECT_EQ(got[i], 0xFF) << "byte " << i;
    }
}

// Checks payload_buffer() by where its view falls inside the object. The offset counts the code
// bytes in front of the payload, and the length is the payload size. An incoming read fills this
// view directly, so a wrong offset would shift every field.
TEST(firmware_message, payload_buffer_covers_exactly_the_payload) {
    struct row {
        const char* name;
        const void* object;
        asio::mutable_buffer view;
        std::size_t offset;
        std::size_t length;
    };
    vantor3_incoming::imu_orientation imu;
    vantor3_incoming::command_not_recognized_code refused;
    vantor3_incoming::device_info info;
    vantor3_incoming::code_ad_1 ad1;
    const row rows[] = {
        {"0E E4", &imu, imu.payload_buffer(), 2, 29},
        {"EA", &refused, refused.payload_buffer(), 1, 3},
        {"0B", &info, info.payload_buffer(), 1, 21},
        {"AD 01", &ad1, ad1.payload_buffer(), 2, 3},
    };
    for (const auto& r : rows) {
        // The offset is the view's address minus the object's own address. For example, it is 2
        // for the two codes 0E E4.
        EXPECT_EQ(static_cast<const std::uint8_t*>(r.view.data()) - static_cast<const std::uint8_t*>(r.object),
                  static_cast<std::ptrdiff_t>(r.offset))
            << r.name;
        EXPECT_EQ(r.view.size(), r.length) << r.name;
    }
}

// Copies a packed payload into payload_buffer() the way a read would. It then checks that the
// leading code 0x1B survives and that the fields come back as written.
TEST(firmware_message, reading_into_the_payload_keeps_the_codes) {
    vantor3_incoming::joints_state state;
    vantor3_joints_state_payload wire = create_vantor3_joints_state_payload({1.0F, 2.0F, 3.0F}, {4.0F, 5.0F, 6.0F});
    const auto view = state.payload_buffer();
    std::memcpy(view.data(), &wire, view.size());
    EXPECT_EQ(state.codes()[0], 0x1B);
    EXPECT_EQ(float{state.payload().angles.y}, 2.0F);
    EXPECT_EQ(static_cast<core::vec3>(state.payload().angular_velocities), core::vec3(4.0F, 5.0F, 6.0F));
}

// Assignment copies the bytes, so staging zeros on `staged` afterwards leaves `sent` holding 7, 8,
// 9 and its code 0x2C.
TEST(firmware_message, copies_are_byte_copies) {
    vantor3_outgoing::end_effector_position staged;
    staged.set_payload(create_vantor3_end_effector_position_payload({7.0F, 8.0F, 9.0F}));
    vantor3_outgoing::end_effector_position sent;
    sent = staged;
    staged.set_payload(create_vantor3_end_effector_position_payload({0.0F, 0.0F, 0.0F}));
    EXPECT_EQ(static_cast<core::vec3>(sent.payload().position), core::vec3(7.0F, 8.0F, 9.0F));
    EXPECT_EQ(image(sent)[0], 0x2C);
}

// A family of another shape: a one-byte header with a 2-byte payload, as a handle protocol uses.
#pragma pack(push, 1)
struct other_family_payload {
    // With a non-zero default, the default image is known: an incoming object returns 0x1234 from
    // payload() before any read.
    std::uint16_t value = 0x1234;
};
#pragma pack(pop)

// The templates work with any packed payload and code list. A 2-byte value 0x1234 after code 0x42
// shows as 0x42, 0x34, 0x12, so the payload bytes go out in host order.
TEST(firmware_message, templates_serve_other_families) {
    outgoing_firmware_message_with_payload<other_family_payload, 0x42> out;
    EXPECT_EQ(image(out), (bytes{0x42, 0x34, 0x12}));
    EXPECT_EQ(out.code_vector(), (bytes{0x42}));
    incoming_firmware_message<other_family_payload, 0x43> in;
    EXPECT_EQ(in.payload_buffer().size(), 2U);
    EXPECT_EQ(std::uint16_t{in.payload().value}, 0x1234);
    outgoing_firmware_message_without_payload<0x01, 0x02> bare;
    EXPECT_EQ(bare.code_vector(), (bytes{0x01, 0x02}));
    // sizeof 2 shows that a payload-less message stores nothing beyond its two codes.
    EXPECT_EQ(sizeof(bare), 2U);
}

}  // namespace
}  // namespace corvane::protocol
