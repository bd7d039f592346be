// The recorded commands --match reads from Descriptions, and --unmatched's
// status words.

#include <gtest/gtest.h>

#include "CommandMatch.h"

namespace {

using zelvsc::replay::ParseCommandPattern;
using zelvsc::replay::ParseStatusWord;

struct PatternCase {
    const char* name;
    const char* text;
    std::vector<std::vector<BYTE>> matching;
    std::vector<std::vector<BYTE>> notMatching;
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class Patterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Patterns, MatchWhatTheySay) {
    const std::optional<CommandPattern> pattern = ParseCommandPattern(GetParam().text);
    ASSERT_TRUE(pattern) << GetParam().text;
    for (const auto& command : GetParam().matching) EXPECT_TRUE(pattern->Matches(command));
    for (const auto& command : GetParam().notMatching) EXPECT_FALSE(pattern->Matches(command));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Patterns,
    ::testing::Values(
        PatternCase{"exact_as_recorded",
                    "00 A4 00 0C 02 3F 00",
                    {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}},
                    {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F}, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00, 0x00}}},
        PatternCase{"any_byte", "00 B0 ?? ?? 04", {{0x00, 0xB0, 0x12, 0x34, 0x04}}, {{0x00, 0xB0, 0x12, 0x34, 0x05}}},
        PatternCase{"any_digit", "8? ca", {{0x80, 0xCA}, {0x8F, 0xCA}}, {{0x90, 0xCA}}},
        PatternCase{"any_rest",
                    "00 20 00 00 04 *",
                    {{0x00, 0x20, 0x00, 0x00, 0x04}, {0x00, 0x20, 0x00, 0x00, 0x04, 0x31}},
                    {{0x00, 0x20, 0x00, 0x00}, {0x00, 0x20, 0x00, 0x01, 0x04, 0x31}}},
        PatternCase{"no_spaces", "00a4*", {{0x00, 0xA4, 0x04}}, {{0x00, 0xA5}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Patterns, TextsThatAreNoCommandAreRefused) {
    for (const char* text : {"", "  ", "*", "read it", "00 A", "00 A4 * 00", "0 0A4", "00 G4", "RESET", "00-A4"})
        EXPECT_FALSE(ParseCommandPattern(text)) << '"' << text << '"';
}

TEST(StatusWords, FourHexDigitsWithOneSpaceAllowed) {
    EXPECT_EQ(ParseStatusWord("6A82"), 0x6A82);
    EXPECT_EQ(ParseStatusWord("6a 82"), 0x6A82);
    EXPECT_EQ(ParseStatusWord("9000"), 0x9000);
    for (const char* text : {"", "6A8", "6A820", "6A  82", " 6A82", "6A 8 2", "GG00", "0x6A82"})
        EXPECT_FALSE(ParseStatusWord(text)) << '"' << text << '"';
}

}  // namespace
