// The relay of a reader's card to a control client, against the real daemon:
// the host's side is the card socket as the reader plugin speaks it, the
// relaying client is CDriverCom.

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "vdriver/control_records.h"

using namespace zelvsc::test;
using namespace zelvsc::card;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<BYTE> kAtr = {0x3B, 0x8A, 0x80, 0x01, 0x80, 0x31, 0x80, 0x65, 0xB0, 0x85, 0x03, 0x00, 0xEF};

class Relay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_daemon.Start(m_dir.path(), {"--readers", "2"})); }

    std::string SocketPath() const { return m_dir.File(kSocketName); }

    // A host connection bound to reader.
    std::unique_ptr<CardClient> Host(std::uint32_t reader) {
        auto host = std::make_unique<CardClient>();
        EXPECT_TRUE(host->Connect(SocketPath()));
        auto hello = host->Call(kOpHelloCmd, reader);
        EXPECT_TRUE(hello && hello->header.status == kCardOk);
        return host;
    }

    // A bounded transmit as the plugin sends it: capacity and a deadline 3 s on.
    static std::vector<std::uint8_t> Bounded(std::vector<std::uint8_t> apdu, std::uint32_t capacity = 65538) {
        TransmitBounds bounds{};
        bounds.capacity = capacity;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        bounds.deadlineNs = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                            static_cast<std::uint64_t>(now.tv_nsec) + 3'000'000'000u;
        std::vector<std::uint8_t> payload(sizeof bounds + apdu.size());
        std::memcpy(payload.data(), &bounds, sizeof bounds);
        std::copy(apdu.begin(), apdu.end(), payload.begin() + sizeof bounds);
        return payload;
    }

    // ReadRelayCommand, given up after 3 s (then -1): a command that never
    // comes fails the test instead of hanging it.
    static LONG ReadCommand(CDriverCom& relay, RelayCommandReport* command) {
        auto read = std::async(std::launch::async, [&] { return relay.ReadRelayCommand(command); });
        if (read.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return read.get();
        relay.CancelPending();
        read.wait();
        return -1;
    }

    static CardEvent EventOf(const CardReply& reply) {
        CardEvent event{0xFFFF, 0xFFFF};
        if (reply.payload.size() == sizeof event) std::memcpy(&event, reply.payload.data(), sizeof event);
        return event;
    }

    TempDeviceDir m_dir;
    Daemon m_daemon;
};

TEST_F(Relay, CommandsGoToTheRelayingClientAndItsAnswersToTheHost) {
    CDriverCom relay;
    ASSERT_EQ(relay.StartRelay(0, kAtr), DriverOk);
    auto host = Host(0);
    auto atr = host->Call(kOpPowerUp, 0);
    ASSERT_TRUE(atr);
    EXPECT_EQ(atr->header.status, kCardOk);
    EXPECT_EQ(atr->payload, kAtr);

    // A short and an extended command; numbering goes on.
    std::vector<std::uint8_t> extended = {0x00, 0xD6, 0x00, 0x00, 0x00, 0x08, 0x00};
    extended.resize(7 + 0x800, 0x5A);
    const std::vector<std::vector<std::uint8_t>> commands = {
        {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x04}, extended};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        ASSERT_TRUE(host->Send(kOpTransmitBounded, 0, Bounded(commands[i])));
        RelayCommandReport command;
        ASSERT_EQ(ReadCommand(relay, &command), DriverOk);
        EXPECT_EQ(command.seq, i + 1);
        EXPECT_EQ(command.readerIndex, 0u);
        EXPECT_EQ(command.apdu, commands[i]);
        std::vector<BYTE> answer = {static_cast<BYTE>(i), 0x90, 0x00};
        ASSERT_EQ(relay.SendRelayResponse(0, command.seq, answer), DriverOk);
        auto response = host->Receive();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->header.op, kOpTransmitBounded);
        EXPECT_EQ(response->header.status, kCardOk);
        EXPECT_EQ(response->payload, answer);
        // A second answer to the same command is refused.
        EXPECT_EQ(relay.SendRelayResponse(0, command.seq, answer), DriverRelayRefused);
    }

    // The longest answer pcsc-lite carries goes through whole.
    ASSERT_TRUE(host->Send(kOpTransmitBounded, 0, Bounded({0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00}, 65548)));
    RelayCommandReport longRead;
    ASSERT_EQ(ReadCommand(relay, &longRead), DriverOk);
    std::vector<BYTE> longAnswer(65548, 0xA5);
    ASSERT_EQ(relay.SendRelayResponse(0, longRead.seq, longAnswer), DriverOk);
    auto longResponse = host->Receive();
    ASSERT_TRUE(longResponse);
    EXPECT_EQ(longResponse->payload, longAnswer);

    // No answer bytes: the host's transmit fails; then the relay's own stop
    // removes the card and ends the client's reads.
    ASSERT_TRUE(host->Send(kOpTransmitBounded, 0, Bounded({0x00, 0x20, 0x00, 0x81})));
    RelayCommandReport command;
    ASSERT_EQ(ReadCommand(relay, &command), DriverOk);
    ASSERT_EQ(relay.SendRelayResponse(0, command.seq, {}), DriverOk);
    EXPECT_EQ(host->Receive()->header.status, kCardNoCard);
    ASSERT_EQ(relay.StopRelay(0), DriverOk);
    EXPECT_EQ(host->Call(kOpPowerUp, 0)->header.status, kCardNoCard);
    EXPECT_EQ(ReadCommand(relay, &command), DriverRelayEnded);
}

TEST_F(Relay, RequestsThatBreakTheRulesAreRefused) {
    CDriverCom relay;
    CDriverCom other;
    EXPECT_EQ(relay.StartRelay(2, kAtr), DriverRelayRefused);                         // no such reader
    EXPECT_EQ(relay.StartRelay(0, std::vector<BYTE>(34, 0x3B)), DriverRelayRefused);  // ATR too long
    EXPECT_EQ(relay.StartRelay(0, {}), DriverRelayRefused);                           // no ATR
    ASSERT_EQ(relay.StartRelay(0, kAtr), DriverOk);
    EXPECT_EQ(other.StartRelay(0, kAtr), DriverRelayRefused);  // relayed already
    EXPECT_EQ(relay.StartRelay(0, kAtr), DriverRelayRefused);
    EXPECT_EQ(other.StopRelay(0), DriverRelayRefused);  // not its relay
    EXPECT_EQ(relay.StopRelay(1), DriverRelayRefused);
    EXPECT_EQ(relay.SendRelayResponse(0, 1, {0x90, 0x00}), DriverRelayRefused);  // nothing asked

    auto host = Host(0);
    ASSERT_TRUE(host->Send(kOpTransmitBounded, 0, Bounded({0x00, 0xB0, 0x00, 0x00, 0x00}, 4)));
    RelayCommandReport command;
    ASSERT_EQ(ReadCommand(relay, &command), DriverOk);
    EXPECT_EQ(other.SendRelayResponse(0, command.seq, {0x90, 0x00}), DriverRelayRefused);  // not the owner
    EXPECT_EQ(relay.SendRelayResponse(0, command.seq + 1, {0x90, 0x00}), DriverRelayRefused);
    // An answer longer than the host can take is refused to both.
    EXPECT_EQ(relay.SendRelayResponse(0, command.seq, {1, 2, 3, 0x90, 0x00}), DriverRelayRefused);
    EXPECT_EQ(host->Receive()->header.status, kCardTooLong);

    // A host that gave up before the answer: the answer is refused, and the
    // reader serves a new host.
    ASSERT_TRUE(host->Send(kOpTransmitBounded, 0, Bounded({0x00, 0xB0, 0x00, 0x00, 0x00})));
    ASSERT_EQ(ReadCommand(relay, &command), DriverOk);
    host.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(relay.SendRelayResponse(0, command.seq, {0x90, 0x00}), DriverRelayRefused);
    auto again = Host(0);
    ASSERT_TRUE(again->Send(kOpTransmitBounded, 0, Bounded({0x00, 0xC0, 0x00, 0x00, 0x00})));
    ASSERT_EQ(ReadCommand(relay, &command), DriverOk);
    ASSERT_EQ(relay.SendRelayResponse(0, command.seq, {0x6A, 0x82}), DriverOk);
    EXPECT_EQ(again->Receive()->payload, (std::vector<std::uint8_t>{0x6A, 0x82}));
}

TEST_F(Relay, AClientThatGoesAwayEndsTheRelayAndTheHostsTransmitFailsAtOnce) {
    CardClient events;
    ASSERT_TRUE(events.Connect(SocketPath()));
    ASSERT_TRUE(events.Send(kOpHelloEvent, 0));
    ASSERT_EQ(EventOf(*events.Receive()).present, 0u);

    auto relay = std::make_unique<CDriverCom>();
    ASSERT_EQ(relay->StartRelay(0, kAtr), DriverOk);
    ASSERT_EQ(EventOf(*events.Receive()).present, 1u);
    auto host = Host(0);
    ASSERT_TRUE(host->Send(kOpTransmitBounded, 0, Bounded({0x00, 0xA4, 0x04, 0x00})));
    RelayCommandReport command;
    ASSERT_EQ(ReadCommand(*relay, &command), DriverOk);

    const auto gone = Clock::now();
    relay.reset();  // the relaying client ends without a word
    auto failed = host->Receive(1000);
    ASSERT_TRUE(failed);
    EXPECT_LT(Clock::now() - gone, std::chrono::seconds(1));
    EXPECT_EQ(failed->header.status, kCardNoCard);
    EXPECT_EQ(EventOf(*events.Receive()).present, 0u);
    EXPECT_EQ(host->Call(kOpPowerUp, 0)->header.status, kCardNoCard);
    // The reader is free for the next relay.
    CDriverCom next;
    EXPECT_EQ(next.StartRelay(0, kAtr), DriverOk);
}

TEST_F(Relay, MonitoringAnotherReaderGoesOnWhileARelayedTransmitWaits) {
    CDriverCom monitor;
    std::vector<BYTE> atr = {0x3B, 0x00};
    std::vector<BYTE> load = LoadCardRequest{1, atr}.Build();
    ASSERT_EQ(monitor.LoadCard(load.data(), static_cast<DWORD>(load.size())), DriverOk);
    std::vector<BYTE> record = DriverCommandRecord{1, 7, {0x90, 0x00}}.Build();
    ASSERT_EQ(monitor.InsertCommand(record.data(), static_cast<DWORD>(record.size())), DriverOk);
    ASSERT_EQ(monitor.StartMonitor(), DriverOk);

    CDriverCom relay;
    ASSERT_EQ(relay.StartRelay(0, kAtr), DriverOk);
    auto relayedHost = Host(0);
    ASSERT_TRUE(relayedHost->Send(kOpTransmitBounded, 0, Bounded({0x00, 0x84, 0x00, 0x00, 0x08})));
    RelayCommandReport command;
    ASSERT_EQ(ReadCommand(relay, &command), DriverOk);

    // Reader 1 is served while reader 0's host still waits for its answer.
    auto monitoredHost = Host(1);
    const auto start = Clock::now();
    auto served = monitoredHost->Call(kOpTransmitBounded, 1, Bounded({0x00, 0xA4, 0x00, 0x00}));
    ASSERT_TRUE(served);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(served->payload, (std::vector<std::uint8_t>{0x90, 0x00}));
    std::vector<BYTE> report;
    ASSERT_EQ(monitor.ReadReport(&report), DriverOk);
    auto parsed = DriverReport::Parse(report);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->cmdId, 7u);
    EXPECT_EQ(parsed->kind, static_cast<DWORD>(ReportPerformed));

    // The monitor never sees the relayed command; the relayed host gets its answer.
    ASSERT_EQ(relay.SendRelayResponse(0, command.seq, {0x11, 0x22, 0x90, 0x00}), DriverOk);
    EXPECT_EQ(relayedHost->Receive()->payload, (std::vector<std::uint8_t>{0x11, 0x22, 0x90, 0x00}));
    ASSERT_EQ(monitor.StopMonitor(), DriverOk);
    ASSERT_EQ(monitor.ReadReport(&report), DriverOk);
    EXPECT_EQ(DriverReport::Parse(report)->kind, static_cast<DWORD>(ReportEnd));
}

}  // namespace
