/*
 * Checks engine_config against the serializer. The default pretty text must match a golden file,
 * and unkeyed members must keep their built-in values. Write/read round trips, partial and
 * malformed input, and parallel use must all leave every member as expected. The helpers pretty
 * and expect_equal give each test one way to write a record and one full comparison. The last two
 * tests drive check_loaded_config, which puts defaults in place of out-of-range loaded values and
 * logs one warning per replaced value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/config/engine_config.hpp"
#include "core/json_serializer.hpp"
#include "support/log_capture.hpp"

namespace {

using corvane::serialization::serializer;
using corvane::serialization::json::layout;
using namespace corvane::service::config;

// Read in binary so the comparison with pretty output is byte for byte, line endings included; a
// missing file yields an empty string, which the golden test rejects before comparing.
std::string golden_default_config() {
    std::ifstream file(std::string(SERIALIZATION_TEST_DIR) + "/default_config.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string pretty(const engine_config& config) {
    std::string out;
    // EXPECT_TRUE records a failed write without stopping, so the caller still gets whatever text
    // was produced and its own comparison shows the difference.
    EXPECT_TRUE(serializer<0>::serialize<layout::pretty>(config, out));
    return out;
}

// Compares the stored bytes rather than using ==, so 0.0 and -0.0 count as different and a NaN
// matches an identical NaN.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every member, keyed or not, bit for bit for the floats.
void expect_equal(const engine_config& a, const engine_config& b) {
    // Comparing written text catches any keyed difference in one assertion; the direct checks
    // below add members compared outside the text.
    EXPECT_EQ(pretty(a), pretty(b));
    EXPECT_EQ(a.networking.events_port, b.networking.events_port);
    EXPECT_EQ(a.detection.allowed_port_descriptions, b.detection.allowed_port_descriptions);
    EXPECT_EQ(a.detection.vendor_ids, b.detection.vendor_ids);
    EXPECT_EQ(a.detection.wireless_port_descriptions, b.detection.wireless_port_descriptions);
    EXPECT_EQ(a.detection.driver_service_names, b.detection.driver_service_names);
    EXPECT_TRUE(same_bits(a.extensions.screensaver.speed, b.extensions.screensaver.speed));
    EXPECT_TRUE(
        same_bits(a.devices.vantor.left_workspace.cursor_offset.x, b.devices.vantor.left_workspace.cursor_offset.x));
    EXPECT_TRUE(
        same_bits(a.extensions.zelvo_grip_stopper.min_ez_trigger, b.extensions.zelvo_grip_stopper.min_ez_trigger));
}

TEST(engine_config, default_pretty_text_equals_the_golden_file) {
    const auto golden = golden_default_config();
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(pretty(engine_config{}), golden);
}

TEST(engine_config, unkeyed_defaults) {
    const engine_config config;
    // A default-constructed config must hold these exact values; the byte escapes keep the
    // expected strings as raw UTF-8 whatever the source encoding.
    EXPECT_EQ(config.networking.events_port, 10020U);
    EXPECT_EQ(config.detection.allowed_port_descriptions,
              (std::vector<std::string>{"USB Serial Device", "P\xC3\xA9riph\xC3\xA9rique s\xC3\xA9rie USB",
                                        "Silicon Labs CP210x USB to UART Bridge", "USB-Enhanced-SERIAL CH9102"}));
    EXPECT_EQ(config.detection.vendor_ids, (std::vector<std::string>{"1A86", "10C4", "16C0", "2FE3"}));
    EXPECT_EQ(config.detection.wireless_port_descriptions,
              (std::vector<std::string>{"Corvane USB Transceiver", "Corvane Handle"}));
    EXPECT_EQ(config.detection.driver_service_names,
              (std::vector<std::string>{"\\USBSER", "\\Silabser", "\\Serial", "\\BthModem"}));
}

TEST(engine_config, written_defaults_read_back_equal_in_every_member) {
    const engine_config defaults;
    engine_config back;
    // These members are emptied first, so equality below can only hold if the read restored them
    // from the text rather than from back's own defaults.
    back.extensions.screensaver.left_handed_points.clear();
    back.devices.vantor.left_workspace.cursor_offset = {};
    ASSERT_TRUE(serializer<0>::deserialize(pretty(defaults), back));
    expect_equal(defaults, back);

    std::string compact;
    ASSERT_TRUE(serializer<0>::serialize(defaults, compact));
    // Compact layout must emit no space or newline at all, which also requires that no written
    // value contains one.
    EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
    engine_config from_compact;
    ASSERT_TRUE(serializer<0>::deserialize(compact, from_compact));
    expect_equal(defaults, from_compact);
}

TEST(engine_config, empty_object_and_miscased_keys_keep_defaults) {
    engine_config config;
    // An empty object changes nothing and still succeeds.
    ASSERT_TRUE(serializer<0>::deserialize("{}", config));
    // Keys match case-sensitively, so "Port" and "Networking" are unknown keys, skipped without
    // error and without touching any member.
    ASSERT_TRUE(serializer<0>::deserialize(R"({"networking": {"Port": 1}, "Networking": {"port": 2}})", config));
    expect_equal(config, engine_config{});
}

TEST(engine_config, lists_and_sets_take_the_file_contents) {
    engine_config config;
    ASSERT_TRUE(serializer<0>::deserialize(
        R"({"detection": {"blacklisted_ports": ["COM9", "COM10", "COM9"]},
            "extensions": {"screensaver": {"left_handed_points": [{"x": 1}, {"y": 2}], "pellox_points": []}}})",
        config));
    // A set stores each name once in string order, so the repeated "COM9" collapses and "COM10"
    // sorts before "COM9".
    EXPECT_EQ(config.detection.blacklisted_ports, (std::set<std::string>{"COM10", "COM9"}));
    const auto& saver = config.extensions.screensaver;
    // The vector takes the array's length, and each listed object is read over the element already
    // at that index.
    ASSERT_EQ(saver.left_handed_points.size(), 2U);
    // Element 0 gets x from the text and keeps its default y and z; element 1 gets y and keeps its
    // default x and z.
    EXPECT_EQ(saver.left_handed_points[0], (corvane::core::vec3{1.0F, -0.2F, 0.15F}));
    EXPECT_EQ(saver.left_handed_points[1], (corvane::core::vec3{-0.025F, 2.0F, 0.1F}));
    EXPECT_TRUE(saver.pellox_points.empty());
    // A list absent from the text keeps its default contents.
    EXPECT_EQ(saver.right_handed_points.size(), 4U);
    const auto text = pretty(config);
    // Pretty layout indents three spaces per level, so set items three levels in sit at nine
    // spaces and the closing bracket back at six.
    EXPECT_NE(text.find("\"blacklisted_ports\": [\n         \"COM10\",\n         \"COM9\"\n      ],"),
              std::string::npos);
    // An empty list is written inline as "[]" rather than across lines.
    EXPECT_NE(text.find("\"pellox_points\": [],"), std::string::npos);
}

TEST(engine_config, handle_sections_share_keys_and_defaults) {
    const engine_config config;
    std::string wired;
    std::string wireless;
    // The wired and wireless handle sections must write identical text, so a key or default
    // changed in only one of them fails here.
    ASSERT_TRUE(serializer<0>::serialize(config.devices.zelvo_grip, wired));
    ASSERT_TRUE(serializer<0>::serialize(config.devices.wireless_zelvo_grip, wireless));
    EXPECT_EQ(wired, wireless);
}

TEST(engine_config, failed_read_names_the_config_type) {
    corvane::test::log_capture log;
    engine_config config;
    // The read fails at the bare x, but members read before it stay changed: a failed read is not
    // undone.
    EXPECT_FALSE(serializer<0>::deserialize(R"({"networking": {"port": 12000}, "detection": {"period": x}})", config));
    EXPECT_EQ(config.networking.port, 12000U);
    // Exactly one error record, naming the error and the config type without the outer namespace.
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_NE(log.records()[0].message.find("(parse_number_failure) - For type `service::config::engine_config`"),
              std::string::npos);
}

TEST(engine_config, threads_write_and_read_their_own_records_at_once) {
    // The serializer keeps no state: parallel calls on distinct records give the same text.
    const auto expected = pretty(engine_config{});
    std::vector<std::thread> threads;
    // One counter per thread, indexed by t, so threads never write the same int and the vector
    // needs no lock.
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // t is captured by value because the loop variable changes while threads run; everything
        // else is shared by reference and only read, apart from each thread's own counter.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                engine_config config;
                std::string text;
                serializer<0>::serialize<layout::pretty>(config, text);
                engine_config back;
                // A mismatch is either text that differs from the single-threaded result or a
                // failed read-back.
                if (text != expected || !serializer<0>::deserialize(text, back)) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(engine_config, zero_detection_period_is_repaired_with_a_warning) {
    corvane::test::log_capture log;
    engine_config config;
    // A period of 0 is out of range; check_loaded_config replaces it with the default and logs one
    // warning.
    config.detection.period = 0;
    check_loaded_config(config);
    EXPECT_EQ(config.detection.period, 500U);
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_EQ(log.records()[0].level, corvane::core::log::severity::warning);
    EXPECT_EQ(log.records()[0].message, "detection period(0 ms) below 1 ms: using default value(500 ms)");

    // Clearing the capture lets the second case show that an accepted value logs nothing.
    log.clear();
    // 1 is the smallest accepted period and is kept as is.
    config.detection.period = 1;
    check_loaded_config(config);
    EXPECT_EQ(config.detection.period, 1U);
    EXPECT_TRUE(log.records().empty());
}

TEST(engine_config, session_port_outside_1_to_65535_is_repaired_with_a_warning) {
    struct row {
        std::uint32_t port;
        std::uint32_t port_3_1;
        std::uint32_t kept_port;
        std::uint32_t kept_port_3_1;
        std::size_t warnings;
    };
    // Each port is checked on its own against 1 to 65535, with one warning per out-of-range value;
    // a bad port becomes 10000 and a bad port_3_1 becomes 10001. Row three has both out of range
    // and so two warnings, while row four keeps 12000 and replaces only the maximum 32-bit value.
    const row rows[] = {
        {1, 65535, 1, 65535, 0},
        {0, 10001, 10000, 10001, 1},
        {65536, 0, 10000, 10001, 2},
        {12000, 4294967295U, 12000, 10001, 1},
    };
    for (const auto& r : rows) {
        // A fresh capture per row, so each warnings count covers only that row.
        corvane::test::log_capture log;
        engine_config config;
        config.networking.port = r.port;
        config.networking.port_3_1 = r.port_3_1;
        check_loaded_config(config);
        EXPECT_EQ(config.networking.port, r.kept_port) << r.port;
        EXPECT_EQ(config.networking.port_3_1, r.kept_port_3_1) << r.port_3_1;
        EXPECT_EQ(log.records().size(), r.warnings) << r.port << " " << r.port_3_1;
    }
    corvane::test::log_capture log;
    engine_config config;
    config.networking.port_3_1 = 0;
    check_loaded_config(config);
    // The warning names the key as port_3.1, not as the member name port_3_1.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"session port \"port_3.1\"(0) outside 1-65535: using default value(10001)"});
}

}  // namespace
