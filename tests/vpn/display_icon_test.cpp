// std::regex (the reference below) trips a false uninitialised-use warning of GCC 12
// when built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The DisplayIcon value split into the icon file and the icon's index, in one pass: on short
// values it agrees with the pattern (.+),(\d+) matched against the whole value, which the scan
// once used and whose recursion ran out of stack on long values.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "vpn/DisplayIcon.h"

namespace {

DisplayIconParts byPattern(const std::wstring& value) {
    static const std::wregex pattern(L"(.+),(\\d+)");
    DisplayIconParts out;
    out.path = value;
    std::wsmatch match;
    if (std::regex_match(value, match, pattern)) {
        out.path = match[1].str();
        try {
            out.index = std::stoi(match[2].str());
        } catch (const std::exception&) {
            out.index = 0;
        }
    }
    return out;
}

TEST(DisplayIcon, AgreesWithThePatternOnShortValues) {
    const std::wstring alphabet = L"a,,19\"\\ -\n\r\u2028\u2029\u0663";  // U+0663 is a digit, but not 0-9
    std::mt19937 random(20261215);
    for (int round = 0; round < 20000; ++round) {
        std::wstring value(random() % 12, L' ');
        for (wchar_t& c : value) c = alphabet[random() % alphabet.size()];
        if (round % 100 == 0) value += L"," + std::wstring(random() % 14, L'9');  // around the 32-bit limit
        const DisplayIconParts split = splitDisplayIcon(value), expected = byPattern(value);
        ASSERT_EQ(split.path, expected.path) << round;
        ASSERT_EQ(split.index, expected.index) << round;
    }
}

TEST(DisplayIcon, LongValuesSplitToo) {
    const std::wstring path = L"\"C:\\Tools\\" + std::wstring(200000, L'a') + L".exe\"";
    DisplayIconParts parts = splitDisplayIcon(path + L",12");
    EXPECT_EQ(parts.path, path);
    EXPECT_EQ(parts.index, 12);
    parts = splitDisplayIcon(std::wstring(200000, L','));
    EXPECT_EQ(parts.path.size(), 200000u);
    EXPECT_EQ(parts.index, 0);
}

}  // namespace
