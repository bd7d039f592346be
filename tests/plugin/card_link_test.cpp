// The plugin's link to zelvscd, against a small card-socket server.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeCardDaemon.h"
#include "zelvsc_test/TempDir.h"
#include "plugin/card_link.h"
#include "plugin/link_table.h"

using namespace std::chrono;
using zelvsc::plugin::CardLink;
using zelvsc::plugin::LinkResult;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The member order matters: socket is built from dir, and daemon from socket. Destruction runs the
// other way, so the server has stopped before its folder is removed.
class CardLinkTest : public ::testing::Test {
protected:
    zelvsc::test::TempDir dir;
    std::string socket = dir.File("ZelVirtualSmartCard.card");
    FakeCardDaemon daemon{socket};
};

template <typename F>
long ElapsedMs(F&& f) {
    // The steady clock does not jump when the system time is set, which would spoil the limits
    // checked below.
    auto start = steady_clock::now();
    f();
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

}  // namespace

TEST_F(CardLinkTest, PowersUpAndTransmitsToTheCard) {
    daemon.AddReader(1);
    daemon.SetCard(1, {0x3B, 0x00});
    daemon.Start();
    CardLink link(socket, 1);

    EXPECT_TRUE(link.IsCardPresent());
    Bytes atr;
    ASSERT_EQ(link.PowerUp(atr), LinkResult::Ok);
    EXPECT_EQ(atr, (Bytes{0x3B, 0x00}));
    EXPECT_EQ(link.GetLastAtr(), atr);

    Bytes response;
    const Bytes apdu{0x00, 0xA4, 0x04};
    ASSERT_EQ(link.Transmit(apdu.data(), apdu.size(), 258, response), LinkResult::Ok);
    // The fake server answers with the command reversed, followed by 90 00.
    EXPECT_EQ(response, (Bytes{0x04, 0xA4, 0x00, 0x90, 0x00}));
    EXPECT_EQ(daemon.Transmits(), std::vector<Bytes>{apdu});

    // The response needs five bytes and only four are allowed. The earlier response must not be
    // left in the buffer.
    EXPECT_EQ(link.Transmit(apdu.data(), apdu.size(), 4, response), LinkResult::TooSmall);
    EXPECT_TRUE(response.empty());

    EXPECT_EQ(link.PowerDown(), LinkResult::Ok);
    EXPECT_TRUE(link.GetLastAtr().empty());
}

// The daemon runs and serves the reader, so the answer must be NoCard and not NoDaemon.
TEST_F(CardLinkTest, ReaderWithoutCard) {
    daemon.AddReader(0);
    daemon.Start();
    CardLink link(socket, 0);
    Bytes atr, response;
    const Bytes apdu{0x00, 0xB0, 0x00, 0x00, 0x02};
    EXPECT_FALSE(link.IsCardPresent());
    EXPECT_EQ(link.PowerUp(atr), LinkResult::NoCard);
    EXPECT_TRUE(atr.empty());
    EXPECT_EQ(link.Transmit(apdu.data(), apdu.size(), 258, response), LinkResult::NoCard);
}

TEST_F(CardLinkTest, DaemonAwayThenBackThenRestarted) {
    // Built before any daemon listens: the link connects when it is used, not when it is created.
    CardLink link(socket, 0);
    Bytes atr, response;
    const Bytes apdu{0x00, 0x84, 0x00, 0x00, 0x08};
    EXPECT_FALSE(link.IsCardPresent());
    EXPECT_EQ(link.PowerUp(atr), LinkResult::NoDaemon);
    EXPECT_EQ(link.Transmit(apdu.data(), apdu.size(), 258, response), LinkResult::NoDaemon);
    // Without a daemon the wait must still last about its timeout, or a polling loop around it
    // would spin. The lower limit of 120 for a wait of 150 leaves room for timer inaccuracy.
    long waited = ElapsedMs([&] { link.WaitForEvent(150); });
    EXPECT_GE(waited, 120);
    EXPECT_LT(waited, 2000);

    daemon.AddReader(0);
    daemon.SetCard(0, {0x3B, 0x8F});
    daemon.Start();
    EXPECT_TRUE(link.IsCardPresent());

    // A daemon that restarts finds the plugin's next request on a new connection.
    daemon.Stop();
    EXPECT_FALSE(link.IsCardPresent());
    // The fake keeps its readers and cards across Stop, so the same card is served again.
    daemon.Start();
    ASSERT_EQ(link.PowerUp(atr), LinkResult::Ok);
    daemon.Stop();
    daemon.Start();
    // The connection used by PowerUp died with the old server. Transmit has to notice this,
    // connect again and succeed within one call.
    EXPECT_EQ(link.Transmit(apdu.data(), apdu.size(), 258, response), LinkResult::Ok);
}

// A daemon that refuses the reader looks like no daemon to the caller. The refusal must not stick:
// the same link works once the reader has been added.
TEST_F(CardLinkTest, ReaderTheDaemonDoesNotServeYet) {
    daemon.Start();
    CardLink link(socket, 3);
    Bytes atr;
    EXPECT_EQ(link.PowerUp(atr), LinkResult::NoDaemon);
    EXPECT_FALSE(link.IsCardPresent());
    daemon.AddReader(3);
    daemon.SetCard(3, {0x3B, 0x01, 0x02});
    EXPECT_TRUE(link.IsCardPresent());
}

TEST_F(CardLinkTest, HelloWithoutAnswerAndMalformedReply) {
    daemon.AddReader(0);
    daemon.SetCard(0, {0x3B, 0x00});
    // The hello is accepted but not answered, and the first PowerUp must succeed all the same.
    daemon.SetAnswerHello(false);
    daemon.Start();
    CardLink link(socket, 0);
    Bytes atr;
    ASSERT_EQ(link.PowerUp(atr), LinkResult::Ok);

    daemon.CorruptNextReply();
    // The reply with the wrong magic fails this call and drops the remembered ATR, but the next
    // call works again.
    EXPECT_EQ(link.PowerUp(atr), LinkResult::Failed);
    EXPECT_TRUE(link.GetLastAtr().empty());
    EXPECT_EQ(link.PowerUp(atr), LinkResult::Ok);
}

TEST_F(CardLinkTest, ControlIsForwardedWithItsCode) {
    daemon.AddReader(0);
    daemon.SetCard(0, {0x3B, 0x00});
    daemon.Start();
    CardLink link(socket, 0);
    Bytes out;
    // The first code ejects the card, so the second, another eject code, finds the reader empty.
    // The third is unknown to the server, yet it was forwarded and recorded like the others.
    EXPECT_EQ(link.Control(0x00312EE4, nullptr, 0, 4, out), LinkResult::Ok);
    EXPECT_FALSE(link.IsCardPresent());
    EXPECT_EQ(link.Control(0x42000BB9, nullptr, 0, 4, out), LinkResult::NoCard);
    EXPECT_EQ(link.Control(0x42000001, nullptr, 0, 4, out), LinkResult::NotSupported);
    EXPECT_EQ(daemon.ControlCodes(), (std::vector<std::uint32_t>{0x00312EE4, 0x42000BB9, 0x42000001}));
}

TEST_F(CardLinkTest, EventWaitEndsOnCardEventWakeAndDaemonExit) {
    daemon.AddReader(0);
    daemon.Start();
    CardLink link(socket, 0);
    link.WaitForEvent(1000);  // opens the event connection and returns at once
    // Makes sure the event connection stands before the card is inserted, so that the insertion
    // reaches the link as an event.
    ASSERT_EQ(daemon.EventConnections(), 1);

    std::thread inserter([&] {
        // Gives the main thread time to enter the wait. Ending far below the 10000 ms timeout
        // proves that the event ended it.
        std::this_thread::sleep_for(50ms);
        daemon.SetCard(0, {0x3B, 0x00});
    });
    long waited = ElapsedMs([&] { link.WaitForEvent(10000); });
    inserter.join();
    EXPECT_LT(waited, 2000);
    EXPECT_TRUE(link.IsCardPresent());

    // The stop function is a one-shot wake-up: it ends one wait, not the next.
    link.Wake();
    // Wake came before this wait and must still end it; the wait after it then runs for its full
    // time.
    EXPECT_LT(ElapsedMs([&] { link.WaitForEvent(10000); }), 2000);
    EXPECT_GE(ElapsedMs([&] { link.WaitForEvent(200); }), 150);

    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        // Stop closes the event connection, and that alone must end the wait.
        daemon.Stop();
    });
    waited = ElapsedMs([&] { link.WaitForEvent(10000); });
    stopper.join();
    EXPECT_LT(waited, 2000);
    EXPECT_FALSE(link.IsCardPresent());
}

TEST_F(CardLinkTest, ExchangedCardIsReportedRemovedForOneRound) {
    daemon.AddReader(0);
    daemon.SetCard(0, {0x3B, 0x00});
    daemon.Start();
    CardLink link(socket, 0);
    ASSERT_TRUE(link.IsCardPresent());
    daemon.ExchangeCard(0, {0x3B, 0x02, 0x14, 0x50});
    // A card is present before and after the exchange, so only the changed generation gives it
    // away. The link reports one removal, so that its user drops the old card before meeting the
    // new one.
    EXPECT_FALSE(link.IsCardPresent());
    EXPECT_FALSE(link.IsCardPresent());  // pcscd looks twice in one round
    // The polling thread looks again at once and finds the new card.
    EXPECT_LT(ElapsedMs([&] { link.WaitForEvent(10000); }), 2000);
    EXPECT_TRUE(link.IsCardPresent());
    EXPECT_TRUE(link.IsCardPresent());
    Bytes atr;
    ASSERT_EQ(link.PowerUp(atr), LinkResult::Ok);
    EXPECT_EQ(atr, (Bytes{0x3B, 0x02, 0x14, 0x50}));
}

// Accepts the exact lower-case prefix and a plain decimal number up to 65535. Signs, blanks and a
// missing number are refused, and so is "0000012", although its value would fit. A null name gives
// no number either.
TEST(DeviceName, OnlyZelvscAndANumber) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {"zelvsc:0", 0u}, {"zelvsc:15", 15u}, {"zelvsc:65535", 65535u}, {"zelvsc:65536", {}},
        {"zelvsc:", {}},  {"zelvsc:-1", {}},  {"zelvsc:1 ", {}},        {"zelvsc: 1", {}},
        {"ZELVSC:1", {}}, {"usb:1", {}},      {"zelvsc:0000012", {}},   {nullptr, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zelvsc::plugin::ParseDeviceName(c.text), c.number) << (c.text ? c.text : "null");
}
