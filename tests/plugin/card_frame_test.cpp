// The card socket's frame as both sides build and check it.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "vdriver/card_frame.h"

namespace {

using namespace zelvsc::card;

// Pins the wire format byte by byte: a header of 16 bytes, then the payload. The reader number
// 0x01020304 has four different bytes, so a wrong byte order shows at once as anything but 04 03
// 02 01.
TEST(CardFrame, EncodesTheHeaderLittleEndianBeforeThePayload) {
    const std::uint8_t payload[] = {0xAA, 0xBB};
    const std::vector<std::uint8_t> expected = {0x5A,
                                                0x43,                // magic "ZC"
                                                0x01,                // version
                                                kOpTransmitBounded,  // op
                                                0x04,
                                                0x03,
                                                0x02,
                                                0x01,  // reader
                                                0x07,
                                                0x00,
                                                0x00,
                                                0x00,  // status
                                                0x02,
                                                0x00,
                                                0x00,
                                                0x00,  // length
                                                0xAA,
                                                0xBB};
    EXPECT_EQ(EncodeMessage(kOpTransmitBounded, 0x01020304, kCardBusy, payload), expected);

    const CardEvent event{1, 0x00000102};
    EXPECT_EQ(EncodeMessage(kOpEvent, 0, kCardOk, PayloadBytes(event)).size(), sizeof(CardHeader) + 8);
    // begin and end come from two calls, which works because PayloadBytes returns a view of event
    // itself, not a copy. The generation 0x00000102 appears as 02 01 00 00.
    const std::vector<std::uint8_t> bytes(PayloadBytes(event).begin(), PayloadBytes(event).end());
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 1, 0, 0}));
}

TEST(CardFrame, RefusesEveryMalformedMessage) {
    // A message of 21 bytes: 16 of header and 5 of payload.
    const std::vector<std::uint8_t> good = EncodeMessage(kOpPowerUp, 3, kCardOk, std::vector<std::uint8_t>(5, 0x3B));
    const std::optional<CardHeader> header = DecodeHeader(good);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->op, kOpPowerUp);
    EXPECT_EQ(header->reader, 3u);
    EXPECT_EQ(header->length, 5u);
    // A header with no payload is a whole message.
    EXPECT_TRUE(DecodeHeader(EncodeMessage(kOpHelloCmd, 0, kCardOk)));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> message;
    };
    // Changes one byte in a copy of the good message, so a case breaks one rule and cannot be
    // refused for another reason.
    auto with = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> m = good;
        m[at] = value;
        return m;
    };
    // Its length field agrees with its size, so only the limit on payloads can refuse it.
    std::vector<std::uint8_t> tooLong =
        EncodeMessage(kOpTransmitBounded, 0, kCardOk, std::vector<std::uint8_t>(kMaxPayload + 1));
    // Offset 0 is the magic, 2 the version and 12 the low byte of the length. The good length is
    // 5, so 6 and 4 disagree with the bytes present, as does the message that lost its last byte.
    // Fifteen bytes are one short of a header.
    const Case cases[] = {
        {"empty", {}},
        {"shorter than a header", std::vector<std::uint8_t>(good.begin(), good.begin() + 15)},
        {"other magic", with(0, 0x5B)},
        {"other version", with(2, 2)},
        {"length says more", with(12, 6)},
        {"length says less", with(12, 4)},
        {"payload cut", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"longer than any payload", tooLong},
    };
    for (const Case& c : cases) EXPECT_FALSE(DecodeHeader(c.message)) << c.name;
}

// TransmitBounds takes 16 bytes: two 32-bit fields and a 64-bit deadline. One byte less must give
// nothing rather than a partly filled struct.
TEST(CardFrame, ReadsFixedPayloadsOnlyWhenWhole) {
    const TransmitBounds bounds{258, 0, 0x1122334455667788ull};
    const std::span<const std::uint8_t> bytes = PayloadBytes(bounds);
    const std::optional<TransmitBounds> read = ReadPayload<TransmitBounds>(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->capacity, 258u);
    EXPECT_EQ(read->deadlineNs, 0x1122334455667788ull);
    EXPECT_FALSE(ReadPayload<TransmitBounds>(bytes.first(15)));
}

}  // namespace
