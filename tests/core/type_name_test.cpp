/*
 * Checks how type names are made readable: pretty_type_name on compiled types, plus three cleaning
 * helpers fed compiler spellings as plain text. Because the input is text, both "struct ..."
 * spellings and demangled spellings can be checked whatever compiler builds the test. Expected
 * results drop the class and struct words and the leading corvane:: namespace. They rename glm
 * vector and quaternion types to the core aliases and print integral template arguments as plain
 * decimals. The last test checks that the cached name is one shared object.
 */
#include "core/type_name.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/math/quaternion.hpp"
#include "core/math/vector.hpp"

namespace corvane::service::config {
// These types exist only to be named; their namespaces reproduce the corvane:: prefixes the
// cleaner strips.
struct name_test_config {};
enum class name_test_origin : int { base };
}  // namespace corvane::service::config

namespace corvane::service::events {
struct name_test_data {};
template <typename T>
struct name_test_event {};
}  // namespace corvane::service::events

namespace corvane::protocol {
struct name_test_payload {};
template <typename P, std::uint8_t... CODES>
struct name_test_message_with_payload {};
template <std::uint8_t... CODES>
struct name_test_message_without_payload {};
}  // namespace corvane::protocol

// Declared outside corvane, so its name has no prefix to strip.
struct outside_data {};
enum class name_test_mode { a, b };
template <name_test_mode M>
struct by_mode {};
template <long N>
struct by_long {};
template <int N>
struct by_int {};

namespace {

struct type_case {
    std::string actual;
    const char* expected;
};

TEST(type_name, readable_names_of_compiled_types) {
    using namespace corvane;
    // Expected names have no space after commas, and keep one between closing brackets. Enum
    // template arguments print as numbers (by_mode<b> gives by_mode<1>), negative values keep
    // their sign, and enumerations keep the word enum.
    const type_case cases[] = {
        {pretty_type_name<service::config::name_test_config>(), "service::config::name_test_config"},
        {pretty_type_name<service::events::name_test_event<service::events::name_test_data>>(),
         "service::events::name_test_event<service::events::name_test_data>"},
        {pretty_type_name<core::vec3>(), "core::vec3"},
        {pretty_type_name<core::quaternion>(), "core::quaternion"},
        {pretty_type_name<std::vector<outside_data>>(), "std::vector<outside_data,std::allocator<outside_data> >"},
        // The blank the compiler leaves between two closing brackets stays after the glm name.
        {pretty_type_name<std::vector<core::vec3>>(), "std::vector<core::vec3,std::allocator<core::vec3 > >"},
        {pretty_type_name<std::array<core::quaternion, 3>>(), "std::array<core::quaternion,3>"},
        {pretty_type_name<std::string>(), "std::basic_string<char,std::char_traits<char>,std::allocator<char> >"},
        {pretty_type_name<by_mode<name_test_mode::b>>(), "by_mode<1>"},
        {pretty_type_name<by_long<-7>>(), "by_long<-7>"},
        {pretty_type_name<by_int<42>>(), "by_int<42>"},
        {pretty_type_name<int>(), "int"},
        // Only "class " and "struct " are dropped: an enumeration keeps its kind word.
        {pretty_type_name<name_test_mode>(), "enum name_test_mode"},
        {pretty_type_name<service::config::name_test_origin>(), "enum service::config::name_test_origin"},
        // Byte code arguments print as plain decimals.
        {pretty_type_name<protocol::name_test_message_with_payload<protocol::name_test_payload, 14, 227, 1>>(),
         "protocol::name_test_message_with_payload<protocol::name_test_payload,14,227,1>"},
        {pretty_type_name<protocol::name_test_message_without_payload<173, 1>>(),
         "protocol::name_test_message_without_payload<173,1>"},
        {pretty_type_name<protocol::name_test_message_without_payload<10>>(),
         "protocol::name_test_message_without_payload<10>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(type_name, compiler_spellings_are_cleaned_in_order) {
    using corvane::core::type_names::clean_compiler_name;
    // "class " and "struct " are dropped wherever they appear. Leading corvane:: is stripped,
    // repeated as the last case shows. Both glm spellings map to core::vec3 and core::quaternion,
    // leaving the gap before closing brackets.
    const std::pair<const char*, const char*> cases[] = {
        {"struct corvane::service::config::engine_config", "service::config::engine_config"},
        {"class corvane::service::events::event<struct corvane::service::events::device_connected_event_data>",
         "service::events::event<service::events::device_connected_event_data>"},
        {"struct glm::vec<3,float,0>", "core::vec3"},
        {"struct glm::qua<float,0>", "core::quaternion"},
        {"glm::vec<3, float, (glm::qualifier)0>", "core::vec3"},
        {"glm::qua<float, (glm::qualifier)0>", "core::quaternion"},
        {"class std::vector<struct glm::vec<3,float,0>,class std::allocator<struct glm::vec<3,float,0> > >",
         "std::vector<core::vec3,std::allocator<core::vec3 > >"},
        {"enum corvane::core::log::severity", "enum core::log::severity"},
        {"corvane::corvane::x", "x"},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(clean_compiler_name(in), expected) << in;
    }
}

TEST(type_name, gcc_spelling_is_normalised) {
    using corvane::core::type_names::normalise_demangled;
    // Integer suffixes and casts such as (char) or (glm::qualifier) are removed from numbers,
    // spaces after commas go, and std::__cxx11:: becomes std::. Letters inside identifiers such as
    // vec3ul or b3ul stay.
    const std::pair<const char*, const char*> cases[] = {
        {"std::array<float, 3ul>", "std::array<float,3>"},
        {"a<3u, -4l, 5ll, 6ull>", "a<3,-4,5,6>"},
        {"glm::vec<3, float, (glm::qualifier)0>", "glm::vec<3,float,0>"},
        {"f<(char)97>", "f<97>"},
        {"std::__cxx11::list<int, std::allocator<int> >", "std::list<int,std::allocator<int> >"},
        {"vec3ul<int>", "vec3ul<int>"},
        {"a<b3ul>", "a<b3ul>"},
        {"(anonymous namespace)::x", "(anonymous namespace)::x"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(normalise_demangled(in), expected) << in;
    }
}

TEST(type_name, unmangled_input_is_cleaned_as_it_is) {
    using corvane::core::type_names::readable_from_mangled;
    // Null gives an empty string, and text that does not demangle is cleaned as given.
    EXPECT_EQ(readable_from_mangled(nullptr), "");
    EXPECT_EQ(readable_from_mangled("not a mangled name"), "not a mangled name");
}

TEST(type_name, cached_name_is_one_object_built_once) {
    const std::string* seen[2] = {nullptr, nullptr};
    // Two threads ask for the name at once; both must get the address of one string.
    std::thread a([&] { seen[0] = &cached_type_name<corvane::service::events::name_test_data>(); });
    std::thread b([&] { seen[1] = &cached_type_name<corvane::service::events::name_test_data>(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(*seen[0], "service::events::name_test_data");
}

}  // namespace
