// Byte layouts of the driver records.

#include <gtest/gtest.h>

#include "vdriver/control_records.h"

namespace {

using Bytes = std::vector<BYTE>;

TEST(DriverRecords, LayoutsAreLittleEndianWithoutGaps) {
    EXPECT_EQ((LoadCardRequest{1, {0x3B, 0x00}}.Build()), (Bytes{0x01, 0, 0, 0, 0x3B, 0x00}));
    // The first field is the length of the whole record, its own 12-byte header included: 12 + 3
    // data bytes gives 0x0F. The reader index and the command id follow.
    EXPECT_EQ((DriverCommandRecord{0, 7, {0x00, 0xA4, 0x04}}.Build()),
              (Bytes{0x0F, 0, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0, 0x00, 0xA4, 0x04}));
    EXPECT_EQ((ReaderNameQuery{0x01020304, 2}.Build()), (Bytes{4, 3, 2, 1, 2, 0, 0, 0}));
    EXPECT_EQ((DriverReport{0x11223344, ReportEnd, {}}.Build()), (Bytes{0x44, 0x33, 0x22, 0x11, 3, 0, 0, 0}));
    // The host's deadline: 64 bits, low half first.
    const Bytes relayed{5, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0x00, 0x20};
    // The initializer names no kind, yet Build writes 4 right after seq, and the reader index and
    // the deadline come after it. The fixed part is 20 bytes and the APDU takes the rest.
    EXPECT_EQ((RelayCommandReport{5, 1, 0x0102030405060708u, {0x00, 0x20}}.Build()), relayed);
    auto command = RelayCommandReport::Parse(relayed);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->deadlineNs, 0x0102030405060708u);
    EXPECT_EQ(command->apdu, (Bytes{0x00, 0x20}));
    EXPECT_FALSE(RelayCommandReport::Parse(Bytes(relayed.begin(), relayed.begin() + 20)));  // no APDU
}

TEST(DriverRecords, ParseRefusesWhatBreaksTheLayout) {
    EXPECT_FALSE(LoadCardRequest::Parse(Bytes{1, 0, 0, 0}));  // no ATR
    EXPECT_EQ(LoadCardRequest::Parse(Bytes{1, 0, 0, 0, 0x3B})->atr, Bytes{0x3B});

    EXPECT_FALSE(DriverCommandRecord::Parse(Bytes{12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));        // no data
    // The length field must equal the real size: it says 14 where 13 bytes were given. The next
    // record, also 13 bytes, says 13 and parses.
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
    // Build cuts instead of failing: of the 5000 extra bytes 1016 fit after the 8-byte header, so
    // the result stays within what Parse accepts.
    EXPECT_EQ((DriverReport{1, 0, Bytes(5000, 0xAB)}.Build().size()), 1024u);
}

TEST(DriverRecords, ABatchIsOneReadersEntriesEachWithItsLength) {
    const Bytes first{0x90, 0x00}, second{0x6A};
    // An entry's length counts its own 8-byte header: 8 + 2 = 10 and 8 + 1 = 9. After the 8-byte
    // batch header the entries start at offsets 8 and 18, and the whole is 27 bytes.
    DriverCommandBatch batch{3, {{7, first}, {8, second}}};
    const Bytes built = batch.Build();
    EXPECT_EQ(built,
              (Bytes{3, 0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 0x90, 0x00, 9, 0, 0, 0, 8, 0, 0, 0, 0x6A}));
    auto parsed = DriverCommandBatch::Parse(built);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->readerIndex, 3u);
    ASSERT_EQ(parsed->entries.size(), 2u);
    EXPECT_EQ(parsed->entries[1].cmdId, 8u);
    EXPECT_EQ(Bytes(parsed->entries[0].data.begin(), parsed->entries[0].data.end()), first);
    // An entry without data keeps the layout: the driver refuses its record
    // as it refuses such a single one.
    auto empty = DriverCommandBatch::Parse(Bytes{0, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries[0].data.empty());

    // Overwrites bytes in a copy and never grows it, so the patch must stay within the 27 bytes.
    // Offset 4 holds the count, 8 and 18 the entry lengths. A length of 10 at 18 would end at 28,
    // one past the end; a count of 1 leaves the second entry as surplus bytes.
    auto with = [&](std::size_t at, Bytes value) {
        Bytes bytes = built;
        std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    Bytes extra = built;
    extra.push_back(0);
    const struct {
        const char* what;
        Bytes bytes;
    } broken[] = {
        {"shorter than its header", Bytes{3, 0, 0, 0, 1, 0, 0}},
        {"no entry", Bytes{3, 0, 0, 0, 0, 0, 0, 0}},
        {"count above the entries", with(4, {3, 0, 0, 0})},
        {"count far above what fits", with(4, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"count below the entries", with(4, {1, 0, 0, 0})},
        {"entry shorter than its header", with(8, {7, 0, 0, 0})},
        {"entry running past the end", with(18, {10, 0, 0, 0})},
        {"entry length near 4 GiB", with(8, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"bytes after the last entry", extra},
        {"last entry cut short", Bytes(built.begin(), built.end() - 1)},
    };
    for (const auto& c : broken) EXPECT_FALSE(DriverCommandBatch::Parse(c.bytes)) << c.what;

    EXPECT_EQ((DriverBatchReply{5, 8}.Build()), (Bytes{5, 0, 0, 0, 8, 0, 0, 0}));
    EXPECT_FALSE(DriverBatchReply::Parse(Bytes(4)));
    EXPECT_EQ(DriverBatchReply::Parse(Bytes{5, 0, 0, 0, 8, 0, 0, 0})->error, 8u);
}

}  // namespace

namespace {

TEST(DriverRecords, ARelayedResetIsKindSixWithoutAnApdu) {
    RelayCommandReport reset;
    reset.seq = 5;
    reset.readerIndex = 1;
    // This flag makes Build write kind 6 in place of the 4 of a relayed command. The deadline,
    // left unset here, goes out as eight zero bytes, so the record is just the 20-byte fixed part.
    reset.reset = true;
    const Bytes bytes = reset.Build();
    EXPECT_EQ(bytes, (Bytes{5, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto parsed = RelayCommandReport::Parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->reset);
    EXPECT_TRUE(parsed->apdu.empty());
    Bytes withApdu = bytes;
    withApdu.push_back(0x00);
    EXPECT_FALSE(RelayCommandReport::Parse(withApdu));  // a reset carries no APDU
}

TEST(DriverRecords, MatchCommandsCarriesValuesAndMasks) {
    MatchCommandsRequest request;
    request.readerIndex = 2;
    request.statusWord = 0x6A82;
    request.first = 3;
    CommandPattern pattern;
    pattern.value = {0x00, 0xB0, 0x00};
    pattern.mask = {0xFF, 0xFF, 0x00};
    pattern.anyRest = true;
    request.patterns = {pattern};
    const Bytes bytes = request.Build();
    // The fixed part takes 16 bytes: reader, status word, first, pattern count. The pattern
    // follows with its byte count at 16, its flags at 20 (1 for anyRest), the 3 value bytes at 24
    // and the 3 mask bytes at 27, 30 bytes in all.
    EXPECT_EQ(bytes, (Bytes{2, 0, 0, 0, 0x82, 0x6A, 0, 0, 3, 0,    0,    0,    1,    0,    0,
                            0, 3, 0, 0, 0,    1,    0, 0, 0, 0x00, 0xB0, 0x00, 0xFF, 0xFF, 0x00}));
    auto parsed = MatchCommandsRequest::Parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, 3u);
    ASSERT_EQ(parsed->patterns.size(), 1u);
    EXPECT_TRUE(parsed->patterns[0].anyRest);
    // The zero mask byte lets 0x7F stand where the value has 0x00, and anyRest admits the extra
    // 0x01.
    EXPECT_TRUE(parsed->patterns[0].Matches(Bytes{0x00, 0xB0, 0x7F, 0x01}));
    // anyRest allows more bytes, not fewer: a command must still cover all three pattern bytes.
    EXPECT_FALSE(parsed->patterns[0].Matches(Bytes{0x00, 0xB0}));

    // Changes one byte in a copy and returns true when Parse still accepts the result, so a
    // refusal shows as false.
    auto broken = [&](std::size_t at, BYTE value) {
        Bytes b = bytes;
        b[at] = value;
        return MatchCommandsRequest::Parse(b).has_value();
    };
    EXPECT_FALSE(broken(6, 1));      // a status word above FFFF
    EXPECT_FALSE(broken(12, 0));     // no pattern
    EXPECT_FALSE(broken(12, 2));     // a count beyond the entries
    // Four value and four mask bytes from offset 24 would need 32 bytes; there are 30.
    EXPECT_FALSE(broken(16, 4));     // a byte count beyond the end
    EXPECT_FALSE(broken(20, 2));     // unknown flags
    EXPECT_FALSE(broken(26, 0x01));  // a value bit outside its mask
    Bytes longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(MatchCommandsRequest::Parse(longer));
    EXPECT_FALSE(MatchCommandsRequest::Parse(Bytes(bytes.begin(), bytes.begin() + 15)));
}

}  // namespace
