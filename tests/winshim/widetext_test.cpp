/*
 * Checks the text and failure helpers the emulated calls rest on: wide text to UTF-8 and UTF-16,
 * failures injected by call name, hex, and names escaped for use as files. The injected failures
 * outlive the call that sets them.
 */
#include <gtest/gtest.h>

#include "winshim/support/faults.h"
#include "winshim/support/hex.h"
#include "winshim/support/widetext.h"
#include "winshim/testing.h"

TEST(WideText, RoundTripsNonAsciiAndGivesRealUtf16) {
    const std::wstring text = L"Mañana \U0001F600";
    EXPECT_EQ(winshim::fromUtf8(winshim::toUtf8(text)), text);
    const std::u16string u16 = winshim::toUtf16(text);
    // The emoji is outside the basic plane: a surrogate pair in UTF-16.
    ASSERT_EQ(u16.size(), text.size() + 1);
    // Seven characters precede the emoji, so its pair starts at index 7. 0x1F600 less 0x10000 is
    // 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
    EXPECT_EQ(u16[7], 0xD83D);
    EXPECT_EQ(u16[8], 0xDE00);
}

TEST(Faults, OneShotAndStandingFailures) {
    winshim::testing::failCall("X", 5);
    EXPECT_EQ(winshim::detail::injectedFailure("X"), 5u);
    EXPECT_FALSE(winshim::detail::injectedFailure("X").has_value());
    // A count of -1 keeps the failure standing until clearFailures; without a count it is used up
    // by one query.
    winshim::testing::failCall("Y", 87, -1);
    EXPECT_EQ(winshim::detail::injectedFailure("Y"), 87u);
    EXPECT_EQ(winshim::detail::injectedFailure("Y"), 87u);
    winshim::testing::clearFailures();
    EXPECT_FALSE(winshim::detail::injectedFailure("Y").has_value());
}

TEST(Hex, RoundTripsAndRefusesWhatIsNoHex) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x7f, 0x80, 0xff, 0x4a};
    EXPECT_EQ(winshim::toHex(bytes), "007f80ff4a");
    EXPECT_EQ(winshim::fromHex("007F80ff4A"), bytes);
    // Odd lengths fail, and so do signs, spaces and prefixes that a number parser would accept.
    for (const char* bad : {"0", "abc", "0g", "+1", " 1", "0x"}) EXPECT_FALSE(winshim::fromHex(bad).has_value()) << bad;
    EXPECT_EQ(winshim::fromHex(""), std::vector<std::uint8_t>{});
}

// A name escaped as a file name never leaves its folder, and two names never meet.
TEST(Hex, EscapesNamesAsOneFileNameEach) {
    // The percent sign is escaped too, so "a%2fb" cannot meet the escaped form of "a/b".
    const struct {
        std::string name, kept, file;
    } cases[] = {
        {"Ab-9", "", "Ab-9"},
        {"../x", "", "%2e%2e%2fx"},
        {"a\\b", "", "a%5cb"},
        {"a%2fb", "", "a%252fb"},
        {"a_b", "", "a%5fb"},
        {"a_b", "_", "a_b"},
        {std::string("a\0b", 3), "", "a%00b"},
        {"\xc3\xa9", "", "%c3%a9"},
    };
    for (const auto& c : cases) EXPECT_EQ(winshim::percentEscaped(c.name, c.kept), c.file) << c.name;
}
