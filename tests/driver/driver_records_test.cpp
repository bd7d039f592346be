// Byte layouts of the driver records.

#include <gtest/gtest.h>

#include "driver/DriverRecords.h"

namespace {

using Bytes = std::vector<BYTE>;

TEST(DriverRecords, LayoutsAreLittleEndianWithoutGaps) {
    EXPECT_EQ((LoadCardRequest{1, {0x3B, 0x00}}.Build()), (Bytes{0x01, 0, 0, 0, 0x3B, 0x00}));
    EXPECT_EQ((DriverCommandRecord{0, 7, {0x00, 0xA4, 0x04}}.Build()),
              (Bytes{0x0F, 0, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0, 0x00, 0xA4, 0x04}));
    EXPECT_EQ((ReaderNameQuery{0x01020304, 2}.Build()), (Bytes{4, 3, 2, 1, 2, 0, 0, 0}));
    EXPECT_EQ((DriverReport{0x11223344, ReportEnd, {}}.Build()), (Bytes{0x44, 0x33, 0x22, 0x11, 3, 0, 0, 0}));
}

TEST(DriverRecords, ParseRefusesWhatBreaksTheLayout) {
    EXPECT_FALSE(LoadCardRequest::Parse(Bytes{1, 0, 0, 0}));  // no ATR
    EXPECT_EQ(LoadCardRequest::Parse(Bytes{1, 0, 0, 0, 0x3B})->atr, Bytes{0x3B});

    EXPECT_FALSE(DriverCommandRecord::Parse(Bytes{12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));      // no data
    EXPECT_FALSE(DriverCommandRecord::Parse(Bytes{14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x90}));  // length field
    auto record = DriverCommandRecord::Parse(Bytes{13, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 0x90});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->readerIndex, 2u);
    EXPECT_EQ(record->cmdId, 9u);

    EXPECT_FALSE(ReaderNameQuery::Parse(Bytes(7)));
    EXPECT_FALSE(ReaderNameQuery::Parse(Bytes(9)));
}

TEST(DriverRecords, ReportsBetweenEightAnd1024Bytes) {
    auto end = DriverReport::Parse(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, ReportEnd);

    auto marked = DriverReport::Parse(Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF});
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->cmdId, 5u);
    EXPECT_EQ(marked->kind, ReportPerformed);
    EXPECT_EQ(marked->extra.size(), 4u);

    EXPECT_FALSE(DriverReport::Parse(Bytes(7)));
    EXPECT_FALSE(DriverReport::Parse(Bytes(1025)));
    EXPECT_TRUE(DriverReport::Parse(Bytes(1024)));
    EXPECT_EQ((DriverReport{1, 0, Bytes(5000, 0xAB)}.Build().size()), 1024u);
}

}  // namespace
