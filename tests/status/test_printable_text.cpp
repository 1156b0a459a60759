// Text from outside the programme made safe to show.
#include "status/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A malformed sequence gives one question mark for each of its bytes, so the three surrogate bytes
// become three. U+009B is well formed, though a control character, so its two bytes become one.
// Sound multi-byte characters pass unchanged.
TEST(PrintableText, ControlCharactersAndBrokenBytesBecomeQuestionMarks) {
    // Strings rather than char pointers, since one input holds a zero byte that would end a C
    // string early.
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"minicom -D /dev/ttyUSB0", "minicom -D /dev/ttyUSB0"},
        {"a\tb\nc\rd", "a?b?c?d"},
        {"red \x1b[31mtext\x1b[0m", "red ?[31mtext?[0m"},
        {std::string("nul\0x", 5), "nul?x"},
        {"del\x7f", "del?"},
        {"csi \xc2\x9b"
         "2J",
         "csi ?2J"},  // U+009B, the one-character CSI
        {"raw \x9b"
         "2J",
         "raw ?2J"},  // the same as a lone byte
        {"overlong \xc0\xaf", "overlong ??"},
        {"surrogate \xed\xa0\x80", "surrogate ???"},
        {"cut \xe2\x82", "cut ??"},  // a sequence broken off
        {"K\xc3\xa4se 5\xe2\x82\xac \xf0\x9f\x94\x8c", "K\xc3\xa4se 5\xe2\x82\xac \xf0\x9f\x94\x8c"},
    };
    for (const Case& c : cases) EXPECT_EQ(printable_text(c.in), c.out) << c.in;
}

// The three dots count towards the limit: 61 characters cut to 60 keep 57, while exactly 60 stay
// whole.
TEST(PrintableText, LongTextIsCutToItsLengthInCharacters) {
    EXPECT_EQ(printable_text(std::string(60, 'x'), 60), std::string(60, 'x'));
    EXPECT_EQ(printable_text(std::string(61, 'x'), 60), std::string(57, 'x') + "...");
    EXPECT_EQ(printable_text(std::string(5000, 'x')), std::string(5000, 'x'));  // no cut unless asked
    // Characters, not bytes: 70 two-byte letters are cut to 57 whole ones.
    std::string umlauts;
    std::string kept;
    for (int i = 0; i < 70; ++i) umlauts += "\xc3\xa4";
    for (int i = 0; i < 57; ++i) kept += "\xc3\xa4";
    EXPECT_EQ(printable_text(umlauts, 60), kept + "...");
    EXPECT_EQ(printable_text("abcdef", 5), "ab...");
}

// Line ends at the edges are removed rather than shown as question marks, and the escape character
// still becomes one. The length applies after the outer blanks are gone: six letters against a
// limit of 5 leave two and the dots.
TEST(PrintableText, OneLineHasBlanksForTabsAndLineEndsAndNoneAroundIt) {
    EXPECT_EQ(printable_line("  bay 1\tFT01\r\n"), "bay 1 FT01");
    EXPECT_EQ(printable_line("\t\n "), "");
    EXPECT_EQ(printable_line("bay \x1b[2J1"), "bay ?[2J1");
    EXPECT_EQ(printable_line(" abcdef ", 5), "ab...");
}

TEST(PrintableText, TrimmedDropsTheGivenBlanksAtEitherEndOnly) {
    EXPECT_EQ(trimmed(" \t bay 1\tFT01 \r\n"), "bay 1\tFT01");
    EXPECT_EQ(trimmed(" \r\n\t"), "");
    // Given only blank and tab, the trimming stops at the line feed, so the line end stays.
    EXPECT_EQ(trimmed(" FT01\r\n ", " \t"), "FT01\r\n");
}

TEST(PrintableText, Utf8IsValidOnlyThroughout) {
    EXPECT_TRUE(is_utf8("K\xc3\xa4se \xf0\x9f\x94\x8c"));
    EXPECT_TRUE(is_utf8(""));
    EXPECT_FALSE(is_utf8("overlong \xc0\xaf"));
    EXPECT_FALSE(is_utf8("surrogate \xed\xa0\x80"));
    EXPECT_FALSE(is_utf8("cut \xe2\x82"));
    // These bytes would encode U+110000, one past the last code point, U+10FFFF.
    EXPECT_FALSE(is_utf8("beyond \xf4\x90\x80\x80"));
}

}  // namespace
