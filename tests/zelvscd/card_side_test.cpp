// The card socket of the real daemon, as the reader plugin uses it.

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "vdriver/control_records.h"

using namespace zelvsc::test;
using namespace zelvsc::card;

namespace {

// Each test gets a fresh daemon serving two readers, so 0 and 1 are the valid indices and 2 is the
// first one refused.
class CardSide : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_daemon.Start(m_dir.path(), {"--readers", "2"})); }

    std::string SocketPath() const { return m_dir.File(kSocketName); }

    // The card is inserted through the control device, while the tests watch the effect on the
    // card socket. A failed ASSERT here leaves only this helper; the calling test is marked failed
    // but runs on.
    static void LoadCard(DWORD reader, std::vector<BYTE> atr) {
        std::vector<BYTE> request = LoadCardRequest{reader, std::move(atr)}.Build();
        ASSERT_EQ(CDriverCom().LoadCard(request.data(), static_cast<DWORD>(request.size())), 0);
    }

    // A payload of the wrong size leaves both fields at 0xFFFF, so a comparison of present with 0
    // or 1 fails instead of reading a partial event.
    static CardEvent EventOf(const CardReply& reply) {
        CardEvent event{0xFFFF, 0xFFFF};
        if (reply.payload.size() == sizeof event) std::memcpy(&event, reply.payload.data(), sizeof event);
        return event;
    }

    // The control code travels as four bytes in host byte order.
    std::vector<BYTE> EjectCode(std::uint32_t code) {
        std::vector<BYTE> payload(4);
        std::memcpy(payload.data(), &code, 4);
        return payload;
    }

    // Members are destroyed in reverse order, so the daemon is stopped before its directory is
    // removed. Keep the directory declared first.
    TempDeviceDir m_dir;
    Daemon m_daemon;
};

TEST_F(CardSide, PowerUpGivesTheAtrAndNoCardGivesNoCard) {
    CardClient card;
    ASSERT_TRUE(card.Connect(SocketPath()));
    auto hello = card.Call(kOpHelloCmd, 1);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->header.op, kOpHelloCmd);
    EXPECT_EQ(hello->header.status, kCardOk);

    // The hello succeeded without a card, so the absence shows only in the status of the later
    // requests.
    auto absent = card.Call(kOpPowerUp, 1);
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->header.status, kCardNoCard);
    auto transmit = card.Transmit(1, Bytes({0x00, 0xA4, 0x04, 0x00}));
    ASSERT_TRUE(transmit);
    EXPECT_EQ(transmit->header.status, kCardNoCard);

    LoadCard(1, {0x3B, 0x8F, 0x80, 0x01});
    auto powered = card.Call(kOpPowerUp, 1);
    ASSERT_TRUE(powered);
    EXPECT_EQ(powered->header.status, kCardOk);
    EXPECT_EQ(powered->header.reader, 1u);
    EXPECT_EQ(powered->payload, Bytes({0x3B, 0x8F, 0x80, 0x01}));

    // The payload holds the bounds but no command. With a card present this is a bad request, not
    // a missing card.
    auto empty = card.Transmit(1, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->header.status, kCardBadRequest);
}

// An event hello is answered with an event giving the current presence, not with an echo of the
// hello. Later events arrive unasked, which is why the test calls Receive without sending
// anything.
TEST_F(CardSide, EventsFollowInsertionAndEjection) {
    CardClient events;
    ASSERT_TRUE(events.Connect(SocketPath()));
    ASSERT_TRUE(events.Send(kOpHelloEvent, 0));
    auto initial = events.Receive();
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->header.op, kOpEvent);
    EXPECT_EQ(EventOf(*initial).present, 0u);

    LoadCard(0, {0x3B, 0x00});
    auto inserted = events.Receive();
    ASSERT_TRUE(inserted);
    EXPECT_EQ(EventOf(*inserted).present, 1u);
    // Each insertion or removal raises the generation by one. The test compares with the previous
    // event, so it does not depend on the starting value.
    EXPECT_EQ(EventOf(*inserted).generation, EventOf(*initial).generation + 1);

    // Commands need a second connection, because a request on an event connection ends it (see
    // BadMessagesEndOnlyTheirConnection).
    CardClient card;
    ASSERT_TRUE(card.Connect(SocketPath()));
    ASSERT_TRUE(card.Call(kOpHelloCmd, 0));
    auto ejected = card.Call(kOpControl, 0, EjectCode(kCtlEject));
    ASSERT_TRUE(ejected);
    EXPECT_EQ(ejected->header.status, kCardOk);
    auto removed = events.Receive();
    ASSERT_TRUE(removed);
    EXPECT_EQ(EventOf(*removed).present, 0u);
    EXPECT_EQ(EventOf(*removed).generation, EventOf(*inserted).generation + 1);

    // A presence query carries the same payload as an event, and asking does not advance the
    // generation.
    auto presence = card.Call(kOpPresence, 0);
    ASSERT_TRUE(presence);
    EXPECT_EQ(EventOf(*presence).present, 0u);
    EXPECT_EQ(EventOf(*presence).generation, EventOf(*removed).generation);

    // The pcsc-lite form of the code ejects too; with no card left it says so.
    LoadCard(0, {0x3B, 0x00});
    // Taking the insertion event first means the card is known to be present when the eject is
    // sent. The second eject then finds none.
    ASSERT_TRUE(events.Receive());
    EXPECT_EQ(card.Call(kOpControl, 0, EjectCode(kCtlEjectPcscLite))->header.status, kCardOk);
    EXPECT_EQ(card.Call(kOpControl, 0, EjectCode(kCtlEjectPcscLite))->header.status, kCardNoCard);
    EXPECT_EQ(card.Call(kOpControl, 0, EjectCode(0x42000D48))->header.status, kCardOk);  // features: none
    EXPECT_EQ(card.Call(kOpControl, 0, EjectCode(0x12345678))->header.status, kCardNotSupported);
    // Two bytes are too short for the four-byte control code, which is told apart from a complete
    // but unknown code.
    EXPECT_EQ(card.Call(kOpControl, 0, Bytes({1, 2}))->header.status, kCardBadRequest);
}

TEST_F(CardSide, HelloForAReaderNotServedKeepsTheConnectionOpen) {
    CardClient card;
    ASSERT_TRUE(card.Connect(SocketPath()));
    auto refused = card.Call(kOpHelloCmd, 2);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->header.status, kCardNoReader);
    // Reader 0 is served, so this status comes from the missing hello: the refused one did not
    // bind the connection to a reader. The hello that follows on the same connection must still be
    // accepted.
    auto early = card.Call(kOpPresence, 0);  // no hello taken yet
    ASSERT_TRUE(early);
    EXPECT_EQ(early->header.status, kCardNoReader);
    auto accepted = card.Call(kOpHelloCmd, 0);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->header.status, kCardOk);

    CardClient events;
    ASSERT_TRUE(events.Connect(SocketPath()));
    // A refused event hello gets a reply with a status too, so a client need not wait for an event
    // that will not come.
    auto noEvents = events.Call(kOpHelloEvent, 7);
    ASSERT_TRUE(noEvents);
    EXPECT_EQ(noEvents->header.status, kCardNoReader);
}

// Builds a message whose header claims length bytes while actual zero bytes follow, so the two can
// disagree. Length 9 with 4 actual bytes, for example, claims more than is sent.
std::vector<std::uint8_t> Message(std::uint16_t magic, std::uint8_t version, std::uint8_t op, std::uint32_t length,
                                  std::size_t actual) {
    CardHeader header{magic, version, op, 0, 0, length};
    std::vector<std::uint8_t> message(sizeof header + actual, 0);
    std::memcpy(message.data(), &header, sizeof header);
    return message;
}

TEST_F(CardSide, BadMessagesEndOnlyTheirConnection) {
    // Cases with helloFirst send a valid hello beforehand, so that the connection ends because of
    // the message under test and not because the hello is missing. helloOp selects a command or an
    // event connection.
    struct Case {
        const char* what;
        bool helloFirst;
        std::uint8_t helloOp;
        std::vector<std::uint8_t> message;
    } cases[] = {
        {"shorter than a header", false, 0, {0x5A, 0x43, 0x01, 0x03}},
        {"bad magic", false, 0, Message(0x1111, kVersion, kOpHelloCmd, 0, 0)},
        {"bad version", false, 0, Message(kMagic, 2, kOpHelloCmd, 0, 0)},
        {"length larger than sent", true, kOpHelloCmd, Message(kMagic, kVersion, kOpTransmitBounded, 9, 4)},
        {"length smaller than sent", true, kOpHelloCmd, Message(kMagic, kVersion, kOpTransmitBounded, 1, 4)},
        {"unknown op", true, kOpHelloCmd, Message(kMagic, kVersion, 99, 0, 0)},
        {"a transmit without bounds", true, kOpHelloCmd, Message(kMagic, kVersion, kOpTransmitRetired, 5, 5)},
        {"event op from the client", true, kOpHelloCmd, Message(kMagic, kVersion, kOpEvent, 0, 0)},
        {"second hello", true, kOpHelloCmd, Message(kMagic, kVersion, kOpHelloCmd, 0, 0)},
        {"request on an event connection", true, kOpHelloEvent, Message(kMagic, kVersion, kOpPresence, 0, 0)},
        {"oversized payload", true, kOpHelloCmd,
         Message(kMagic, kVersion, kOpTransmitBounded, kMaxPayload + 1, kMaxPayload + 1)},
    };
    // No error reply is expected: ClosedByPeer needs the end of the stream as the next thing read,
    // so a reply sent before closing would fail the case.
    for (const Case& c : cases) {
        CardClient client;
        ASSERT_TRUE(client.Connect(SocketPath())) << c.what;
        if (c.helloFirst) {
            ASSERT_TRUE(client.Call(c.helloOp, 0)) << c.what;
        }
        ASSERT_TRUE(client.SendRaw(c.message)) << c.what;
        EXPECT_TRUE(client.ClosedByPeer()) << c.what;

        // A new connection that completes its hello shows that the daemon itself outlived the bad
        // message.
        CardClient other;
        ASSERT_TRUE(other.Connect(SocketPath()));
        auto hello = other.Call(kOpHelloCmd, 0);
        ASSERT_TRUE(hello) << "daemon after " << c.what;
        EXPECT_EQ(hello->header.status, kCardOk);
    }
}

}  // namespace

namespace {

// Lays out the payload of a bounded transmit: the TransmitBounds structure first, then the command
// bytes. An empty apdu leaves the bounds alone, which one of the cases below needs.
std::vector<BYTE> Bounded(std::uint32_t capacity, std::uint64_t deadlineNs, std::vector<BYTE> apdu) {
    TransmitBounds bounds{capacity, 0, deadlineNs};
    std::vector<BYTE> payload(sizeof bounds + apdu.size());
    std::memcpy(payload.data(), &bounds, sizeof bounds);
    std::copy(apdu.begin(), apdu.end(), payload.begin() + sizeof bounds);
    return payload;
}

// A negative offset works through unsigned wraparound: -1 becomes 2^64 - 1, and multiplying by
// 1000000 gives -1000000 modulo 2^64, so the sum is one millisecond before now.
std::uint64_t MonotonicNs(int fromNowMs) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec) +
           static_cast<std::uint64_t>(fromNowMs) * 1000000u;
}

// The order of the cases matters. The five refused transmits come first and must leave the record
// in place, the sixth uses it, and the seventh finds no record left and gets a two-byte status
// word.
TEST_F(CardSide, ABoundedTransmitIsPerformedOnlyInTimeAndWhenItsResponseFits) {
    LoadCard(0, {0x3B, 0x00});
    // The response is five bytes long including 90 00, so a capacity of 4 is refused and a
    // capacity of 5 fits exactly.
    std::vector<BYTE> record = DriverCommandRecord{0, 5, {0x01, 0x02, 0x03, 0x90, 0x00}}.Build();
    ASSERT_EQ(CDriverCom().InsertCommand(record.data(), static_cast<DWORD>(record.size())), 0);
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    CardClient card;
    ASSERT_TRUE(card.Connect(SocketPath()));
    ASSERT_TRUE(card.Call(kOpHelloCmd, 0));
    const std::vector<BYTE> apdu{0x00, 0xB0, 0x00, 0x00, 0x05};
    // Deadlines are fixed when this table is built, so all the calls have to finish within about
    // three seconds of it. A deadline 50 ms ahead is already treated as expired, which means the
    // daemon wants some margin to answer.
    struct Case {
        const char* what;
        std::vector<BYTE> payload;
        std::uint32_t status;
    } cases[] = {
        {"deadline passed", Bounded(1024, MonotonicNs(-1), apdu), kCardExpired},
        {"deadline too close to answer in time", Bounded(1024, MonotonicNs(50), apdu), kCardExpired},
        {"buffer too small for the record", Bounded(4, MonotonicNs(3000), apdu), kCardTooLong},
        {"no command after the bounds", Bounded(1024, MonotonicNs(3000), {}), kCardBadRequest},
        {"bounds cut short", std::vector<BYTE>(8, 0), kCardBadRequest},
        {"in time and fits", Bounded(5, MonotonicNs(3000), apdu), kCardOk},  // uses the record
        {"outside a record: the status word fits", Bounded(2, MonotonicNs(3000), apdu), kCardOk},
    };
    for (const Case& c : cases) {
        auto reply = card.Call(kOpTransmitBounded, 0, c.payload);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->header.op, kOpTransmitBounded) << c.what;
        EXPECT_EQ(reply->header.status, c.status) << c.what;
    }
    // Monitoring is stopped before the reports are read, so the queue closes with an end report.
    // Exactly one command report must precede it; a refused transmit that had been performed would
    // put another in between.
    ASSERT_EQ(com.StopMonitor(), 0);
    std::vector<BYTE> report;
    ASSERT_EQ(com.ReadReport(&report), 0);
    EXPECT_EQ(DriverReport::Parse(report)->cmdId, 5u);  // performed once
    ASSERT_EQ(com.ReadReport(&report), 0);
    EXPECT_EQ(DriverReport::Parse(report)->kind, static_cast<DWORD>(ReportEnd));
}

TEST_F(CardSide, InsertCommandRefusesDataLongerThanAHostCanReceive) {
    // Both sides of the limit are tried: kMaxApdu bytes must be accepted and one more refused. The
    // expectation compares two truth values, so one line covers both outcomes.
    for (std::size_t size : {std::size_t{kMaxApdu}, std::size_t{kMaxApdu} + 1}) {
        std::vector<BYTE> record = DriverCommandRecord{0, 1, std::vector<BYTE>(size, 0x90)}.Build();
        EXPECT_EQ(CDriverCom().InsertCommand(record.data(), static_cast<DWORD>(record.size())) == 0, size <= kMaxApdu)
            << size;
    }
}

}  // namespace
