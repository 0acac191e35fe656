/*
 * Pins the release constants of build_info and the lookup tables of static_tables. It checks
 * names, version texts, the description and the forms of the build time and git hash, then vendor
 * ids, command-name kinds and the device type by kind.
 */
#include "core/build_info.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/static_tables.hpp"

namespace corvane::core {
namespace {

TEST(build_info, release_texts) {
    using namespace build_info;
    EXPECT_EQ(project_name, "corvane-vantor-service");
    EXPECT_EQ(project_version, "3.4.14");
    EXPECT_EQ(git_branch, "3.4.14");
    EXPECT_EQ(git_tag, "3.4.14");
    EXPECT_EQ(git_describe, "3.4.14");
    // version_string is the project version and the git tag joined by "|".
    EXPECT_EQ(version_string, project_version + "|" + git_tag);
    EXPECT_EQ(version_string, "3.4.14|3.4.14");
    EXPECT_FALSE(dev_mode);
    EXPECT_EQ(service_name, "corvane-vantor-service");
    EXPECT_EQ(service_display_name, "Corvane Vantor Service");
    EXPECT_EQ(service_description,
              "The Corvane Vantor Service detects and maintains a connection to all Corvane Vantor devices. Users "
              "can access the devices by sending and receiving commands and communications through a WebSocket "
              "connection.");
}

TEST(build_info, build_values_have_their_forms) {
    // Only the form is checked, since the value changes with every build: an ISO 8601 UTC
    // timestamp ending in Z.
    EXPECT_TRUE(std::regex_match(build_info::build_time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << build_info::build_time;
    // Accepts 7 to 40 lowercase hex digits or the literal "unknown".
    EXPECT_TRUE(std::regex_match(build_info::git_hash, std::regex("[0-9a-f]{7,40}|unknown"))) << build_info::git_hash;
}

TEST(static_tables, vendor_ids_and_lookups) {
    EXPECT_EQ(usb_vendor_ids, (std::vector<std::string>{"1A86", "10C4", "16C0", "2FE3"}));

    const std::pair<const char*, int> known[] = {
        {"vibrate_preset", 1}, {"set_oscillator", 2}, {"set_oscillators", 3}};
    for (const auto& [name, kind] : known) {
        const auto it = command_names.find(name);
        ASSERT_NE(it, command_names.end()) << name;
        EXPECT_EQ(it->second, kind);
    }
    // Lookups are exact: a different case, a prefix, an empty name or a trailing space all miss.
    for (const char* name : {"Set_oscillator", "set_osc", "vibrate", "", "set_oscillators "}) {
        EXPECT_EQ(command_names.find(name), command_names.end()) << name;
    }

    // Kinds 0, 1 and 2 map to types 1, 2 and 3, and the size check rules out any further entry.
    EXPECT_EQ(device_type_by_kind.at(0), 1);
    EXPECT_EQ(device_type_by_kind.at(1), 2);
    EXPECT_EQ(device_type_by_kind.at(2), 3);
    EXPECT_EQ(device_type_by_kind.size(), 3u);
    EXPECT_TRUE(command_handler_plugins.empty());
}

}  // namespace
}  // namespace corvane::core
