/*
 * Checks the JSON form of events: each event kind writes its name, category, level, data and
 * message in a fixed compact order. Text from clients is escaped inside string values, and enum
 * values are written as names, falling back to their number outside the name tables. Compile-time
 * checks confirm the category and level that each event kind carries, and the type it reports
 * through its base.
 */
#include "service/events/event_types.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

namespace corvane::service::events {
namespace {

// Each case compares the full string, so key order, spacing and escaping must all match exactly.
TEST(event_json, each_kind_in_its_exact_compact_form) {
    struct json_case {
        std::string json;
        const char* expected;
    };
    const json_case cases[] = {
        {event<device_connected_event_data>({device_family::vantor, "1A2B"}).to_json(),
         R"({"name":"device-connected","category":"device","level":"notice",)"
         R"("data":{"device_family":"vantor","device_id":"1A2B"},"message":""})"},
        {event<device_disconnected_event_data>({device_family::zelvo_grip, "invalid_id"}).to_json(),
         R"({"name":"device-disconnected","category":"device","level":"notice",)"
         R"("data":{"device_family":"zelvo_grip","device_id":"invalid_id"},"message":""})"},
        {event<invalid_io_channel_event_data>("This websocket channel is output only", {"hello"}).to_json(),
         R"({"name":"invalid-io-channel","category":"input","level":"warning",)"
         R"("data":{"received_data":"hello"},"message":"This websocket channel is output only"})"},
        {event<command_deprecated_event_data>("Please use 'force_render_full_state'", {"force_render_state"}).to_json(),
         R"({"name":"command-deprecated","category":"input","level":"warning",)"
         R"("data":{"command":"force_render_state"},"message":"Please use 'force_render_full_state'"})"},
        {event<command_deprecated_event_data>("Please use 'probe_position'",
                                              {"`probe_cursor_position` or `probe_angular_position`"})
             .to_json(),
         R"({"name":"command-deprecated","category":"input","level":"warning",)"
         R"("data":{"command":"`probe_cursor_position` or `probe_angular_position`"},)"
         R"("message":"Please use 'probe_position'"})"},
        // A family outside the table is written as its number.
        {event<device_connected_event_data>({static_cast<device_family>(7), "X"}).to_json(),
         R"({"name":"device-connected","category":"device","level":"notice",)"
         R"("data":{"device_family":7,"device_id":"X"},"message":""})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.json, c.expected);
    }
}

TEST(event_json, client_text_is_escaped_inside_received_data) {
    struct escape_case {
        std::string text;
        const char* expected_value;
    };
    const escape_case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a/b", R"("a/b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("nul\0one\x01\x1f", 9), R"("nul\u0000one\u0001\u001f")"},
        {"caf\xc3\xa9 \x7f", "\"caf\xc3\xa9 \x7f\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        const std::string json = event<invalid_io_channel_event_data>("m", {c.text}).to_json();
        // Doubled braces are literal braces in fmt, so only {} receives the expected value.
        EXPECT_EQ(json, fmt::format(R"({{"name":"invalid-io-channel","category":"input","level":"warning",)"
                                    R"("data":{{"received_data":{}}},"message":"m"}})",
                                    c.expected_value));
    }
}

template <typename E>
std::string enum_json(E value) {
    std::string out;
    // Enum values are written through the serializer template with argument 0, the same path
    // events use for their fields.
    serialization::serializer<0>::serialize(value, out);
    return out;
}

TEST(event_json, names_of_categories_levels_and_families_with_numbers_outside_the_tables) {
    const char* categories[] = {"\"system\"", "\"input\"", "\"session\"", "\"device\"", "\"module\"", "\"feature\""};
    const char* levels[] = {"\"info\"", "\"notice\"", "\"warning\"", "\"error\"", "\"critical\"", "\"panic\""};
    // Numbers 0 to 5 map to names in declaration order for both categories and levels.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(enum_json(static_cast<event_category>(i)), categories[i]);
        EXPECT_EQ(enum_json(static_cast<event_level>(i)), levels[i]);
    }
    EXPECT_EQ(enum_json(device_family::none), "\"none\"");
    EXPECT_EQ(enum_json(device_family::vantor), "\"vantor\"");
    EXPECT_EQ(enum_json(device_family::zelvo_grip), "\"zelvo_grip\"");
    // Numbers outside the tables, including a negative one, are written as bare integers without
    // quotes.
    EXPECT_EQ(enum_json(static_cast<event_category>(6)), "6");
    EXPECT_EQ(enum_json(static_cast<event_level>(-4)), "-4");
    EXPECT_EQ(enum_json(static_cast<device_family>(3)), "3");
}

TEST(event_json, kinds_carry_their_category_level_and_data_type) {
    static_assert(event<device_connected_event_data>::category == event_category::device);
    static_assert(event<device_disconnected_event_data>::level == event_level::notice);
    static_assert(event<invalid_io_channel_event_data>::category == event_category::input);
    static_assert(event<command_deprecated_event_data>::level == event_level::warning);
    // Building an event from its data alone leaves the message empty, and data_type reports the
    // data struct's type through the base class.
    const event<invalid_io_channel_event_data> e({"x"});
    const base_event& base = e;
    EXPECT_EQ(base.data_type(), std::type_index(typeid(invalid_io_channel_event_data)));
    EXPECT_TRUE(e.message.empty());
}

}  // namespace
}  // namespace corvane::service::events
