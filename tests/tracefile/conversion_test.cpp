// ToDataInfo and FromDataInfo, and a command record's way through the text.

#include <gtest/gtest.h>

#include <memory>

#include "TraceHelpers.h"
#include "platform/codepage.h"
#include "util/CUtil.h"

namespace {

class DataInfoConversion : public ::testing::Test {
protected:
    // Descriptions pass between UTF-16 and the bytes of the ANSI code page, so the byte values
    // expected below hold only for CP1252.
    void SetUp() override { ASSERT_TRUE(zelvsc::SetAnsiCodePage("CP1252")); }
    CUtil util;
};

TEST_F(DataInfoConversion, NullGivesNull) {
    EXPECT_EQ(util.ToDataInfo(nullptr), nullptr);
    EXPECT_EQ(util.FromDataInfo(nullptr), nullptr);
}

TEST_F(DataInfoConversion, ToDataInfoCarriesEveryFieldButStatusAndReader) {
    CommandRecord record;
    record.readerIndex = 3;
    record.cmdId = 77;
    record.dataType = TypeUnknown;
    record.status = StatusProcessed;
    record.description = u"caf\u00E9 \u20AC \u4E2D";
    record.data = {0x00, 0xA4, 0x04, 0x0F};
    std::unique_ptr<Zelnora1__DataInfoType> info(util.ToDataInfo(&record));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->CmdId, 77u);
    EXPECT_EQ(info->DataType, 65535u);
    EXPECT_EQ(info->Data, "00 A4 04 0F");
    EXPECT_EQ(info->Description, "caf\xE9 \x80 ?");  // Windows-1252; no CJK
    EXPECT_EQ(info->soap, nullptr);
}

TEST_F(DataInfoConversion, FromDataInfoAppliesTheTypeRule) {
    // Types 0, 1 and 2 are kept and the other values tried here become 65535, up to the largest
    // 32-bit number.
    const std::pair<unsigned, unsigned> cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 65535}, {7, 65535}, {65535, 65535}, {4294967295u, 65535}};
    for (auto [in, out] : cases) {
        Zelnora1__DataInfoType info;
        info.DataType = in;
        // The caller owns the record that FromDataInfo returns, hence the unique_ptr.
        std::unique_ptr<CommandRecord> record(util.FromDataInfo(&info));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->dataType, out) << "DataType " << in;
    }
}

TEST_F(DataInfoConversion, FromDataInfoMakesALoadedRecordForNoReader) {
    Zelnora1__DataInfoType info;
    info.CmdId = 12;
    info.DataType = 2;
    // Lower case and missing spaces are accepted, and a single digit makes a byte of its own:
    // "3b8f 80 1" gives 3B 8F 80 01.
    info.Data = "3b8f 80 1";
    // The length 9 is given so that the string keeps its inner zero byte and the tail. The
    // description read from it ends at that zero, leaving four characters.
    info.Description = std::string("caf\xE9\0tail", 9);
    std::unique_ptr<CommandRecord> record(util.FromDataInfo(&info));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->cmdId, 12u);
    EXPECT_EQ(record->readerIndex, -1);
    EXPECT_EQ(record->status, StatusLoaded);
    EXPECT_EQ(record->data, (std::vector<std::uint8_t>{0x3B, 0x8F, 0x80, 0x01}));
    EXPECT_EQ(record->description, u"caf\u00E9");
}

// The whole way of a record: document form, XML text, and back.
TEST_F(DataInfoConversion, RecordsSurviveTheTextWithTypeSevenAsUnknown) {
    CommandRecord accented;
    accented.cmdId = 1;
    accented.description = u"\u00E9t\u00E9";
    accented.data = {0x00, 0xA4};
    CommandRecord seven;
    seven.cmdId = 2;
    // ToDataInfo passes type 7 through unchanged, so the text holds 7; only reading it back turns
    // it into 65535.
    seven.dataType = 7;

    std::unique_ptr<Zelnora1__DataInfoType> a(util.ToDataInfo(&accented)), b(util.ToDataInfo(&seven));
    Zelnora1__DataInfoList list;
    // The list only borrows the records; a and b keep them alive while the text is written.
    list.DataInfo = {a.get(), b.get()};
    std::string text = *zelvsc::WriteListText(list);
    // The text is UTF-8: the one byte E9 of the code page has become C3 A9.
    EXPECT_NE(text.find("<Description>\xC3\xA9t\xC3\xA9</Description>"), std::string::npos);
    EXPECT_NE(text.find("<DataType>7</DataType>"), std::string::npos);

    std::vector<std::unique_ptr<CommandRecord>> read;
    zelvsc::ReadListText(text, [&](const Zelnora1__DataInfoList& in) {
        // FromDataInfo makes records of their own here, which are still valid after the callback
        // has returned.
        for (const auto* p : in.DataInfo) read.emplace_back(util.FromDataInfo(p));
    });
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->description, u"\u00E9t\u00E9");
    EXPECT_EQ(read[0]->data, accented.data);
    EXPECT_EQ(read[1]->dataType, TypeUnknown);

    // Written back, the unknown type stays 65535.
    std::unique_ptr<Zelnora1__DataInfoType> again(util.ToDataInfo(read[1].get()));
    Zelnora1__DataInfoList back;
    back.DataInfo = {again.get()};
    EXPECT_NE(zelvsc::WriteListText(back)->find("<DataType>65535</DataType>"), std::string::npos);
}

}  // namespace
