// The card's ATR that zelvsc-record puts into a trace: the list reader still
// reads the same rows, and the ATR is read back from the file's head.

#include <gtest/gtest.h>

#include <fstream>

#include "TraceHelpers.h"
#include "tracefile/TraceAtr.h"

namespace {

// Puts an ATR element into a written list and checks both sides of the bargain: the record reader
// gives the same rows as before, and ReadTraceAtr gives the bytes back. A table of short heads
// then fixes what ReadTraceAtr makes of odd input.
const std::vector<Rec> kRecords = {{1, 0, "90 00", "00 A4 00 0C 02 3F 00"}, {2, 2, "3B 02 14 50", "RESET"}};
const std::vector<std::uint8_t> kAtr = {0x3B, 0x95, 0x13, 0x81, 0x01, 0x80, 0x73, 0xFF, 0x01, 0x00, 0x0B};

TEST(TraceAtr, TheListReaderSkipsItAndTheFileGivesItBack) {
    std::string text = WriteRecs(kRecords, zelvsc::WriteListFileForm);
    // InsertTraceAtr changes its argument in place, so the text without the element is kept for
    // the size check and for the read that must find nothing.
    const std::string saved = text;
    ASSERT_TRUE(zelvsc::InsertTraceAtr(text, kAtr));
    // The element goes between the root's start tag and the first record.
    EXPECT_NE(text.find("><Atr>3B 95 13 81 01 80 73 FF 01 00 0B</Atr><DataInfo>"), std::string::npos) << text;
    // Only the element was added.
    EXPECT_EQ(text.size(), saved.size() + std::string("<Atr>3B 95 13 81 01 80 73 FF 01 00 0B</Atr>").size());
    TempDir dir;
    std::ofstream(dir.path() / "trace.xml", std::ios::binary) << text;
    EXPECT_EQ(ReadFile(dir.path() / "trace.xml"), kRecords);
    EXPECT_EQ(zelvsc::ReadTraceAtr(text), kAtr);
    // No element: nothing; the manager's own Save writes none.
    EXPECT_EQ(zelvsc::ReadTraceAtr(saved), std::nullopt);
    std::string empty;
    EXPECT_FALSE(zelvsc::InsertTraceAtr(empty, kAtr));
    // An empty ATR is refused just like an empty text.
    EXPECT_FALSE(zelvsc::InsertTraceAtr(text, {}));
}

struct HeadCase {
    const char* name;
    const char* head;
    // Three outcomes: the bytes, an empty vector when the element is there but its digits are
    // unusable, and no value when no complete element stands before the first record.
    std::optional<std::vector<std::uint8_t>> atr;
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class TraceAtrHeads : public ::testing::TestWithParam<HeadCase> {};

TEST_P(TraceAtrHeads, ReadAsExpected) { EXPECT_EQ(zelvsc::ReadTraceAtr(GetParam().head), GetParam().atr); }

// The heads may break off after the element, as no end of the list is needed.
INSTANTIATE_TEST_SUITE_P(
    Heads, TraceAtrHeads,
    ::testing::Values(
        HeadCase{"plain", "<ListCmd><Atr>3B 02 14 50</Atr><DataInfo/></ListCmd>", {{0x3B, 0x02, 0x14, 0x50}}},
        HeadCase{"prefixed_lower_case", "<z:ListCmd xmlns:z=\"u\"><z:Atr>3b0214</z:Atr>", {{0x3B, 0x02, 0x14}}},
        HeadCase{"after_the_records", "<ListCmd><DataInfo></DataInfo><Atr>3B</Atr>", std::nullopt},
        HeadCase{"inside_a_description_as_text", "<ListCmd><DataInfo><Description>&lt;Atr&gt;3B", std::nullopt},
        HeadCase{"not_hex", "<ListCmd><Atr>3B 0G</Atr>", {{}}}, HeadCase{"odd_digit", "<ListCmd><Atr>3B 0</Atr>", {{}}},
        HeadCase{"cut_before_its_end", "<ListCmd><Atr>3B 02", std::nullopt},
        HeadCase{"similar_name", "<ListCmd><AtrX>3B</AtrX><DataInfo>", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
