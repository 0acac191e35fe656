/*
 * Specifies the string helpers through tables of exact inputs and outputs. The helpers cover
 * splitting and joining, replacement, prefix and suffix searches, ASCII case changes, trimming and
 * affixes. They also cover hex of 16-byte identifiers, UTF-8 and UTF-16 conversion, and parsing
 * port names and vendor ids from device strings. Edge cases on empty, missing or malformed input
 * are fixed here. The UTF failure test captures the log to count one error record per bad input.
 */
#include "core/strings.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace corvane::core {
namespace {

using strings = std::vector<std::string>;

TEST(strings, split_drops_inner_empty_pieces_but_keeps_the_last) {
    // Empty pieces between delimiters are dropped, but the one after a trailing delimiter is kept:
    // "A&&B&" gives A, B and "", and "&" alone gives one empty piece. An empty delimiter leaves
    // the text whole, and empty text gives no pieces.
    const struct {
        std::string text, delimiter;
        strings expected;
    } cases[] = {
        {"A&&B&", "&", {"A", "B", ""}},
        {"&A", "&", {"A"}},
        {"", "&", {}},
        {"A&B", "", {"A&B"}},
        {"no delimiter", "&", {"no delimiter"}},
        {"a::b::::c", "::", {"a", "b", "c"}},
        {"&", "&", {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.text, c.delimiter), c.expected) << c.text;
    }
}

TEST(strings, join_from_a_start_index) {
    const strings parts = {"a", "b", "c"};
    EXPECT_EQ(join(parts, ", "), "a, b, c");
    // The third argument is the index of the first part joined; at or past the size, even a very
    // large index, the result is empty.
    EXPECT_EQ(join(parts, "-", 1), "b-c");
    EXPECT_EQ(join(parts, "-", 2), "c");
    EXPECT_EQ(join(parts, "-", 3), "");
    EXPECT_EQ(join(parts, "-", 4000000000u), "");
    EXPECT_EQ(join({}, "-"), "");
}

TEST(strings, replace_all_does_not_rescan_replacements) {
    const struct {
        const char *text, *from, *to, *expected;
    } cases[] = {
        {"aa", "a", "aa", "aaaa"},
        {"text", "", "x", "text"},
        {"class a<class b>", "class ", "", "a<b>"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "abc", "", ""},
        {"xyz", "q", "r", "xyz"},
    };
    // Scanning resumes after each inserted text, so "aa" with a to aa gives "aaaa" instead of
    // looping. Matches do not overlap, so "aaa" with aa to b gives "ba". An empty pattern changes
    // nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text;
    }
}

TEST(strings, searches) {
    // An empty needle matches, and every search is case sensitive. contains_any with an empty list
    // returns true.
    EXPECT_TRUE(starts_with("abc", ""));
    EXPECT_TRUE(starts_with("abc", "ab"));
    EXPECT_FALSE(starts_with("abc", "abcd"));
    EXPECT_TRUE(ends_with("abc", ""));
    EXPECT_TRUE(ends_with("abc", "bc"));
    EXPECT_FALSE(ends_with("bc", "abc"));
    EXPECT_FALSE(ends_with("abc", "Bc"));
    EXPECT_TRUE(contains("abc", ""));
    EXPECT_FALSE(contains("abc", "C"));
    EXPECT_TRUE(contains_any("anything", {}));
    EXPECT_TRUE(contains_any("VID_1A86", {"10C4", "1A86"}));
    EXPECT_FALSE(contains_any("VID_1A86", {"10C4", "1a86"}));
}

TEST(strings, case_conversion_touches_ascii_letters_only) {
    // Only A-Z and a-z change; bytes above 0x7F are left as they are.
    const std::string text = "Ab\xC3\xA9Z1";
    EXPECT_EQ(to_lower(text), "ab\xC3\xA9z1");
    EXPECT_EQ(to_upper(text), "AB\xC3\xA9Z1");
    // The second argument changes only the character at that index, and an index at the end
    // changes nothing.
    EXPECT_EQ(to_upper("abc", 1), "aBc");
    EXPECT_EQ(to_lower("ABC", 0), "aBC");
    EXPECT_EQ(to_upper("abc", 3), "abc");
    EXPECT_EQ(to_lower("", 0), "");
}

TEST(strings, trimming_and_affixes) {
    // Space, tab, CR, LF, VT and FF all count as white space.
    std::string text = " \t\r\n\v\fa b \n";
    trim_left(text);
    EXPECT_EQ(text, "a b \n");
    trim_right(text);
    EXPECT_EQ(text, "a b");
    EXPECT_EQ(trim_copy("   "), "");
    EXPECT_EQ(trim_left_copy("  x "), "x ");
    EXPECT_EQ(trim_right_copy("  x "), "  x");
    // A byte >= 0x80 is not white space even where char is signed.
    EXPECT_EQ(trim_copy("\xA0x\xA0"), "\xA0x\xA0");

    EXPECT_EQ(remove_nulls_copy(std::string("\0a\0b\0", 5)), "ab");
    EXPECT_EQ(remove_prefix_copy("prefix-x", "prefix-"), "x");
    EXPECT_EQ(remove_prefix_copy("x", "prefix-"), "x");
    EXPECT_EQ(remove_suffix_copy("a.exe", ".exe"), "a");
    EXPECT_EQ(remove_suffix_copy("a.exe", ""), "a.exe");

    // When the third argument is true, the affix is added only if not already present; when false,
    // it is always added. An empty prefix adds nothing.
    EXPECT_EQ(add_prefix("x", "p", false), "px");
    EXPECT_EQ(add_prefix("px", "p", false), "ppx");
    EXPECT_EQ(add_prefix("px", "p", true), "px");
    EXPECT_EQ(add_prefix("x", "", false), "x");
    EXPECT_EQ(add_suffix("x", "s", true), "xs");
    EXPECT_EQ(add_suffix("xs", "s", true), "xs");
    EXPECT_EQ(add_suffix("xs", "s", false), "xss");
}

TEST(strings, hex_of_identifier_bytes) {
    // An empty identifier gives 32 zeros: two upper-case hex digits for each of the 16 bytes.
    EXPECT_EQ(to_hex({}), std::string(32, '0'));
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 17);
    }
    EXPECT_EQ(to_hex(bytes), "00112233445566778899AABBCCDDEEFF");
}

TEST(strings, utf_round_trip_and_surrogate_pairs) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
    const auto wide = to_utf16(text);
    ASSERT_TRUE(wide);
    // The character outside the basic plane becomes a surrogate pair, and converting back restores
    // the original bytes.
    EXPECT_EQ(*wide, (std::u16string{u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
    const auto back = to_utf8(*wide);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);
}

TEST(strings, invalid_utf_gives_a_failure_not_an_exception) {
    test::log_capture log;
    // Lone high or low surrogates and invalid, truncated or surrogate-encoding UTF-8 each give an
    // empty result and one log record, five in all. Empty input converts to an empty string, not a
    // failure.
    EXPECT_FALSE(to_utf8(std::u16string{u'a', static_cast<char16_t>(0xD800)}));
    EXPECT_FALSE(to_utf8(std::u16string{static_cast<char16_t>(0xDC00), u'a'}));
    EXPECT_FALSE(to_utf16("\xFF"));
    EXPECT_FALSE(to_utf16("\xC3"));              // truncated sequence
    EXPECT_FALSE(to_utf16("\xED\xA0\x80"));      // encoded surrogate
    EXPECT_EQ(log.records().size(), 5u);
    EXPECT_EQ(to_utf16(""), std::u16string());
}

TEST(strings, com_port_from_friendly_name) {
    // Per the cases, the text after the last opening parenthesis is taken, without a closing one
    // at the end, and upper-cased. It is returned only if it starts with COM: "Device (COM7) x"
    // gives "COM7) X", and a final "(v2)" gives nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"USB Serial Device (COM3)", "COM3"},
        {"USB-SERIAL CH340 (com12)", "COM12"},
        {"Device (v2) (COM7)", "COM7"},
        {"Device (COM7) (v2)", ""},
        {"Device (COM7) x", "COM7) X"},
        {"No parenthesis COM3", ""},
        {"Bluetooth (LPT1)", ""},
        {"", ""},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(com_port_from_friendly_name(name), expected) << name;
    }
}

TEST(strings, vid_from_hardware_id) {
    // The four characters after VID_ come back upper-cased only when the id starts with USB\VID_
    // and more text follows them. A bare VID, or a VID after PID, gives nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"USB\\VID_1a86&PID_7523&REV_0264", "1A86"},
        {"USB\\VID_10C4&PID_EA60\\0001", "10C4"},
        {"USB\\VID_1A86", ""},
        {"USB\\PID_7523&VID_1A86", ""},
        {"", ""},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(vid_from_hardware_id(id), expected) << id;
    }
}

TEST(strings, extensions_and_executable_name) {
    // true keeps the directory and false returns the file name alone. Only the last extension is
    // removed, and a leading dot does not start one.
    EXPECT_EQ(strip_extension("/opt/app/b.exe", true), "/opt/app/b");
    EXPECT_EQ(strip_extension("/opt/app/b.exe", false), "b");
    EXPECT_EQ(strip_extension("/opt/app/archive.tar.gz", false), "archive.tar");
    EXPECT_EQ(strip_extension("/opt/app/.hidden", false), ".hidden");
    EXPECT_EQ(strip_extension("noext", true), "noext");
    EXPECT_EQ(executable_name("/usr/bin/corvane-vantor-service"), "corvane-vantor-service");
    EXPECT_EQ(executable_name("./dir/b.exe"), "b");
    EXPECT_EQ(executable_name(nullptr), "");
}

}  // namespace
}  // namespace corvane::core
