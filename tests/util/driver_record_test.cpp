// ToDriverRecord: the command record the driver takes.

#include <gtest/gtest.h>

#include "util/CUtil.h"

namespace {

// The expected bytes are three little-endian 32-bit fields, total length (12 + 3 = 15 = 0x0F),
// reader and command id, followed by the data.
TEST(ToDriverRecord, LayoutOfACommand) {
    CommandRecord record;
    record.cmdId = 7;
    record.dataType = TypeEject;  // type, status and description are not sent
    record.description = u"select";
    record.data = {0x00, 0xA4, 0x04};
    EXPECT_EQ(CUtil().ToDriverRecord(0, &record),
              (std::vector<BYTE>{0x0F, 0, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0, 0x00, 0xA4, 0x04}));

    // Four different bytes in each field expose its byte order.
    record.cmdId = 0x01020304;
    EXPECT_EQ(CUtil().ToDriverRecord(0xA0B0C0D0, &record),
              (std::vector<BYTE>{0x0F, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0, 0x04, 0x03, 0x02, 0x01, 0x00, 0xA4, 0x04}));
}

// Without data the result is empty, not a bare 12-byte header.
TEST(ToDriverRecord, NothingWithoutData) {
    CommandRecord record;
    record.cmdId = 1;
    EXPECT_TRUE(CUtil().ToDriverRecord(0, &record).empty());
    EXPECT_TRUE(CUtil().ToDriverRecord(0, nullptr).empty());
}

}  // namespace
