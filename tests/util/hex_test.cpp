// Hex text to bytes and back.

#include <gtest/gtest.h>

#include "util/CUtil.h"

namespace {

using Bytes = std::vector<BYTE>;

// Only a blank separates tokens. Within a token, characters are paired from the left, a lone last
// one becomes the low digit, and a character that is no hex digit counts as 0. So "3B,8F" is a
// single token cut into "3B", ",8" and "F", giving 3B 08 0F, and "0x3B" gives 00 3B.
TEST(ParseHex, Cases) {
    struct Case {
        std::string text;
        Bytes expected;
    } cases[] = {
        {"3B 8F 80 01", {0x3B, 0x8F, 0x80, 0x01}},
        {"3b8f8001", {0x3B, 0x8F, 0x80, 0x01}},
        {"3B F", {0x3B, 0x0F}},
        {"ABC", {0xAB, 0x0C}},
        {"1 2 3", {0x01, 0x02, 0x03}},
        {"0x3B", {0x00, 0x3B}},
        {"3B,8F", {0x3B, 0x08, 0x0F}},
        {"3B\t8F", {0x3B, 0x08, 0x0F}},
        {"3B\n8F", {0x3B, 0x08, 0x0F}},
        {"", {}},
        {"   ", {}},
        {"  3B  8F  ", {0x3B, 0x8F}},
        {"G7", {0x07}},
        {"zz", {0x00}},
        {"fF aA", {0xFF, 0xAA}},
        {std::string("3B\0"
                     "8F",
                     5),
         {0x3B, 0x08, 0x0F}},  // a NUL is no separator either
    };
    CUtil util;
    for (const Case& c : cases) {
        DWORD count = 99;
        // Stale values in both outputs show that they are replaced, not appended to, even when the
        // text yields no bytes.
        Bytes bytes{0xEE};
        util.ParseHex(c.text, &count, &bytes);
        EXPECT_EQ(bytes, c.expected) << '"' << c.text << '"';
        EXPECT_EQ(count, c.expected.size()) << '"' << c.text << '"';
        EXPECT_EQ(util.ParseHex(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ParseHex, WithoutAPlaceForTheBytesOnlyTheCountIsCleared) {
    CUtil util;
    DWORD count = 99;
    util.ParseHex("3B 00", &count, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(SplitHexToken, CutsIntoPairsAndPadsALoneLastCharacter) {
    CUtil util;
    EXPECT_EQ(util.SplitHexToken(""), "");
    EXPECT_EQ(util.SplitHexToken("F"), "0F");
    EXPECT_EQ(util.SplitHexToken("3B"), "3B");
    // The cut does not look at what the characters are: ",8" is a pair, and the F left over is
    // padded.
    EXPECT_EQ(util.SplitHexToken(",8F"), ",80F");
    EXPECT_EQ(util.SplitHexToken("12345"), "123405");
}

TEST(FormatHex, UpperCaseBlankSeparated) {
    CUtil util;
    const BYTE apdu[] = {0x00, 0xA4, 0x04, 0x00};
    const BYTE single[] = {0x0F};
    EXPECT_EQ(util.FormatHex(apdu, 4), "00 A4 04 00");
    EXPECT_EQ(util.FormatHex(single, 1), "0F");
    EXPECT_EQ(util.FormatHex(apdu, 0), "");
    EXPECT_EQ(util.FormatHex(nullptr, 4), "");
    // All 256 values must survive formatting and parsing, which covers both digits of a byte.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<BYTE>(i);
    EXPECT_EQ(util.ParseHex(util.FormatHex(all)), all);
}

}  // namespace
