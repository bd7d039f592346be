// platform/pcsc against a private pcscd with the virtual readers.

#include <gtest/gtest.h>

#include <chrono>

#include "CLab.h"
#include "driver/CDriverCom.h"
#include "platform/pcsc.h"
#include "vdriver/control_records.h"

using namespace zelvsc::pcsc;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds the request for one reader and expects the driver to answer 0. A failed ASSERT in a
// helper leaves the helper only, so the calling test goes on and its later checks fail too.
void LoadCard(DWORD reader, Bytes atr) {
    LoadCardRequest request{reader, std::move(atr)};
    std::vector<BYTE> bytes = request.Build();
    CDriverCom driver;
    ASSERT_EQ(driver.LoadCard(bytes.data(), static_cast<DWORD>(bytes.size())), 0);
}

// Gives a test its own lab with two readers and its own context. TearDown runs before the members
// are destroyed, so the context is released while the lab still exists.
class PcscLab : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but not TearDown, which is why the context
        // starts at 0.
        ASSERT_TRUE(lab.IsReady());
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
        ASSERT_NE(context, 0u);
    }
    void TearDown() override {
        // A test that releases the context itself sets it to 0, so that it is not released twice.
        if (context) SCardReleaseContext(context);
    }
    CLab lab{2};
    SCARDCONTEXT context = 0;
};

}  // namespace

// A full pcscd name maps to itself, and a driver name maps to the entry that adds two hex groups
// to it. No match gives an empty string. Reader 10 stands first in the list on purpose: "Reader 1"
// is a prefix of it, so a plain prefix search would pick the wrong reader.
TEST(ReaderNameMapping, DriverNameToPcscdName) {
    const std::vector<std::u16string> names{u"Zelnora Virtual Card Reader 10 00 00",
                                            u"Zelnora Virtual Card Reader 1 01 00", u"Other Reader 1 0a 00",
                                            u"Exact Name"};
    struct Case {
        std::u16string name, expected;
    } cases[] = {
        {u"Zelnora Virtual Card Reader 1", u"Zelnora Virtual Card Reader 1 01 00"},
        {u"Zelnora Virtual Card Reader 10", u"Zelnora Virtual Card Reader 10 00 00"},
        {u"Zelnora Virtual Card Reader 1 01 00", u"Zelnora Virtual Card Reader 1 01 00"},
        {u"Exact Name", u"Exact Name"},
        {u"Zelnora Virtual Card Reader", u""},  // the number is part of the name
        {u"Zelnora Virtual Card Reader 2", u""},
        {u"Other Reader 1", u""},  // pcscd writes upper-case hex
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchReaderName(c.name, names), c.expected);
}

// Comparing whole vectors checks the number and the order of the readers as well as their names.
TEST_F(PcscLab, ListsTheVirtualReadersUnderPcscdNames) {
    std::vector<std::u16string> readers;
    ASSERT_EQ(SCardListReadersW(context, &readers), SCARD_S_SUCCESS);
    EXPECT_EQ(readers, (std::vector<std::u16string>{u"Zelnora Virtual Card Reader 0 00 00",
                                                    u"Zelnora Virtual Card Reader 1 01 00"}));
}

// Follows one card through its life in reader 1: empty reader, card loaded, connect, transmit,
// eject, empty reader again.
TEST_F(PcscLab, ConnectByDriverNameTransmitAndEject) {
    SCARDHANDLE card = 0;
    std::uint32_t protocol = 0;
    // The reader exists but is empty, which must be told apart from reader 7 below, which the lab
    // does not have.
    EXPECT_EQ(SCardConnectW(context, u"Zelnora Virtual Card Reader 1", SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(card, 0u);
    EXPECT_EQ(SCardConnectW(context, u"Zelnora Virtual Card Reader 7", SCARD_SHARE_SHARED, 3, &card, &protocol),
              SCARD_E_UNKNOWN_READER);

    LoadCard(1, {0x3B, 0x02, 0x14, 0x50});
    std::vector<ReaderStateW> states{{u"Zelnora Virtual Card Reader 1"}};
    ASSERT_EQ(SCardGetStatusChangeW(context, 2000, &states), SCARD_S_SUCCESS);
    // The first call may have reported the state from before the card was noticed. Handing that
    // state back as the known one makes a second call wait for a change from it instead of
    // reporting the same state again.
    states[0].currentState = states[0].eventState;
    if (!(states[0].eventState & SCARD_STATE_PRESENT)) {
        ASSERT_EQ(SCardGetStatusChangeW(context, 2000, &states), SCARD_S_SUCCESS);
    }
    EXPECT_TRUE(states[0].eventState & SCARD_STATE_PRESENT);
    EXPECT_EQ(states[0].atr, (Bytes{0x3B, 0x02, 0x14, 0x50}));

    ASSERT_EQ(SCardConnectW(context, u"Zelnora Virtual Card Reader 1", SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_NE(protocol, 0u);
    const Bytes apdu{0x00, 0xA4, 0x04, 0x00, 0x00};
    std::uint8_t response[258];
    // Holds the buffer's size going in and the response's length coming out. Two bytes is the
    // least a card can answer, as a response ends with its two status bytes.
    std::uint32_t length = sizeof(response);
    ASSERT_EQ(SCardTransmit(card, protocol, apdu.data(), static_cast<std::uint32_t>(apdu.size()), response, &length),
              SCARD_S_SUCCESS);
    EXPECT_GE(length, 2u);

    std::uint32_t word = 0, returned = 4;
    // This control code ejects the card. The disconnect that follows leaves the card alone, so the
    // empty reader seen below can only come from the eject.
    EXPECT_EQ(SCardControl(card, 0x00312EE4, nullptr, 0, &word, sizeof(word), &returned), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);

    // Claims a present card as the known state, so the call returns once the reader is empty, even
    // if that happened before the call.
    states[0].currentState = SCARD_STATE_PRESENT;
    ASSERT_EQ(SCardGetStatusChangeW(context, 2000, &states), SCARD_S_SUCCESS);
    EXPECT_TRUE(states[0].eventState & SCARD_STATE_EMPTY);
    EXPECT_EQ(SCardConnectW(context, u"Zelnora Virtual Card Reader 1", SCARD_SHARE_SHARED, 3, &card, &protocol),
              SCARD_E_NO_SMARTCARD);
}

TEST_F(PcscLab, ReleasedContextAndBadArguments) {
    SCARDHANDLE card = 0;
    EXPECT_NE(SCardConnectW(context, nullptr, SCARD_SHARE_SHARED, 3, &card, nullptr), SCARD_S_SUCCESS);
    // A name that is no UTF-16 text (a lone surrogate) matches no reader.
    const char16_t broken[] = {u'Z', 0xD800, 0};
    EXPECT_EQ(SCardConnectW(context, broken, SCARD_SHARE_SHARED, 3, &card, nullptr), SCARD_E_UNKNOWN_READER);
    std::vector<ReaderStateW> none;
    // An empty list is refused as a bad argument, although the timeout of 0 would not have made
    // the call wait.
    EXPECT_EQ(SCardGetStatusChangeW(context, 0, &none), SCARD_E_INVALID_PARAMETER);

    ASSERT_EQ(SCardReleaseContext(context), SCARD_S_SUCCESS);
    // Uses the released context value on purpose. Only failure is checked here, not which error it
    // is.
    EXPECT_NE(SCardConnectW(context, u"Zelnora Virtual Card Reader 0", SCARD_SHARE_SHARED, 3, &card, nullptr),
              SCARD_S_SUCCESS);
    std::vector<std::u16string> readers;
    EXPECT_NE(SCardListReadersW(context, &readers), SCARD_S_SUCCESS);
    context = 0;
}

TEST(PcscWithoutLab, NoServiceGivesNoContext) {
    CLab::UseProcessSocket();  // leads nowhere while no lab runs
    // Starts from a value other than 0, so the check below proves that a failed call overwrites
    // it.
    SCARDCONTEXT context = 12345;
    EXPECT_NE(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    EXPECT_EQ(context, 0u);
}

TEST(PcscWithoutLab, ReaderListIsEmptyWithoutReaders) {
    CLab lab(0);
    ASSERT_TRUE(lab.IsReady());
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    // The old entry shows that a successful call replaces the list instead of adding to it, and
    // that no readers at all still counts as success.
    std::vector<std::u16string> readers{u"stale"};
    EXPECT_EQ(SCardListReadersW(context, &readers), SCARD_S_SUCCESS);
    EXPECT_TRUE(readers.empty());
    SCardReleaseContext(context);
}
