// The plugin's card link against the real zelvscd.

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "plugin/card_channel.h"
#include "plugin/card_link.h"
#include "vdriver/card_frame.h"
#include "vdriver/card_ring.h"
#include "vdriver/control_records.h"

using zelvsc::plugin::CardLink;
using zelvsc::plugin::LinkResult;
using zelvsc::test::Daemon;
using zelvsc::test::TempDeviceDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

void Insert(DWORD reader, DWORD cmdId, Bytes data) {
    Bytes record = DriverCommandRecord{reader, cmdId, std::move(data)}.Build();
    ASSERT_EQ(CDriverCom().InsertCommand(record.data(), static_cast<DWORD>(record.size())), 0);
}

struct Reported {
    DWORD cmdId;
    Bytes command;
    bool operator==(const Reported&) const = default;
};

std::vector<Reported> FullReportsAfterStop(CDriverCom& com) {
    EXPECT_EQ(com.StopMonitor(), 0);
    std::vector<Reported> reports;
    for (;;) {
        Bytes bytes;
        if (com.ReadReport(&bytes) != 0) break;
        auto report = DriverReport::Parse(bytes);
        if (!report || report->kind == ReportEnd) break;
        EXPECT_EQ(report->kind, static_cast<DWORD>(ReportPerformed));
        reports.push_back({report->cmdId, report->extra});
    }
    return reports;
}

std::vector<DWORD> ReportsAfterStop(CDriverCom& com) {
    std::vector<DWORD> ids;
    for (const Reported& report : FullReportsAfterStop(com)) ids.push_back(report.cmdId);
    return ids;
}

// A card with the ATR 3B 00 in reader.
void LoadCard(DWORD reader) {
    Bytes load = LoadCardRequest{reader, {0x3B, 0x00}}.Build();
    ASSERT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
}

Bytes Command(int n) { return {0x00, 0xB0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0x02}; }
Bytes Answer(int n) { return {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0x90, 0x00}; }
const Bytes kNoRecord{0x6F, 0x00};

// A daemon with one reader and a card, and a plugin link to it.
class RingLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_daemon.Start(m_dir.path()));
        ASSERT_NO_FATAL_FAILURE(LoadCard(0));
        m_link = NewLink();
    }
    std::unique_ptr<CardLink> NewLink() {
        auto link = std::make_unique<CardLink>(m_dir.File(zelvsc::card::kSocketName), 0);
        Bytes atr;
        EXPECT_EQ(link->PowerUp(atr), LinkResult::Ok);  // a powered card's link asks for its ring
        return link;
    }
    // The daemon fills the rings after each message it takes, once its answer
    // is sent: a link can have its answer before the ring holds what that
    // message left (the next record, or the answer of a reader no run holds).
    // Once the daemon has answered a later request, it does. Before the
    // daemon is stopped for the ring alone to answer, this is waited for.
    static void RingFilled() {
        std::u16string version;
        ASSERT_EQ(CDriverCom().QueryVersion(&version), 0);
    }
    static Bytes Transmit(CardLink& link, int n, LinkResult expected = LinkResult::Ok) {
        const Bytes apdu = Command(n);
        Bytes response;
        EXPECT_EQ(link.Transmit(apdu.data(), apdu.size(), 65548, response), expected) << n;
        return response;
    }

    TempDeviceDir m_dir;
    Daemon m_daemon;
    std::unique_ptr<CardLink> m_link;
};

TEST_F(RingLink, TheRingAnswersWithoutTheDaemonAndReportsStayOnePerCommandInOrder) {
    // Short records come from the ring; a long one in between is the
    // daemon's to answer, and the order holds across both.
    std::vector<Bytes> data = {Answer(1), Answer(2), Bytes(300, 0x33), Answer(4), Answer(5)};
    for (std::size_t i = 0; i < data.size(); ++i) Insert(0, static_cast<DWORD>(i + 1), data[i]);
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);

    // With the daemon stopped, only the ring can answer.
    ASSERT_EQ(::kill(m_daemon.pid(), SIGSTOP), 0);
    EXPECT_EQ(Transmit(*m_link, 1), data[0]);
    EXPECT_EQ(Transmit(*m_link, 2), data[1]);
    ASSERT_EQ(::kill(m_daemon.pid(), SIGCONT), 0);
    for (int n = 3; n <= 5; ++n) EXPECT_EQ(Transmit(*m_link, n), data[n - 1]);
    EXPECT_EQ(Transmit(*m_link, 6), kNoRecord);

    std::vector<Reported> expected;
    for (int n = 1; n <= 5; ++n) expected.push_back({static_cast<DWORD>(n), Command(n)});
    EXPECT_EQ(FullReportsAfterStop(com), expected);
}

// A matching run: the ring's head slot answers the command it was recorded
// for, without the daemon; any other command goes to the daemon, which finds
// its record further on, and the ring goes on from the queue's new front.
TEST_F(RingLink, AMatchingRunsRingAnswersOnlyTheHeadRecordsCommand) {
    for (int n = 1; n <= 4; ++n) Insert(0, static_cast<DWORD>(n), Answer(n));
    CDriverCom com;
    const DWORD reader0[] = {0};
    ASSERT_EQ(com.StartMonitorReaders(reader0), 0);
    std::vector<CommandPattern> patterns;
    for (int n = 1; n <= 4; ++n) {
        const Bytes command = Command(n);
        patterns.push_back({command, Bytes(command.size(), 0xFF), false});
    }
    ASSERT_EQ(com.MatchCommands(0, 0x6D00, patterns), 0);

    RingFilled();
    ASSERT_EQ(::kill(m_daemon.pid(), SIGSTOP), 0);
    EXPECT_EQ(Transmit(*m_link, 1), Answer(1));  // the head record's command: the ring
    ASSERT_EQ(::kill(m_daemon.pid(), SIGCONT), 0);
    EXPECT_EQ(Transmit(*m_link, 3), Answer(3));  // further on: the daemon
    EXPECT_EQ(Transmit(*m_link, 9), (Bytes{0x6D, 0x00}));
    EXPECT_EQ(Transmit(*m_link, 2), Answer(2));
    RingFilled();
    ASSERT_EQ(::kill(m_daemon.pid(), SIGSTOP), 0);
    EXPECT_EQ(Transmit(*m_link, 4), Answer(4));  // the ring again, from the new front
    ASSERT_EQ(::kill(m_daemon.pid(), SIGCONT), 0);

    EXPECT_EQ(com.StopMonitor(), 0);
    std::vector<std::pair<DWORD, DWORD>> reports;  // cmdId, kind
    for (;;) {
        Bytes bytes;
        if (com.ReadReport(&bytes) != 0) break;
        auto report = DriverReport::Parse(bytes);
        if (!report || report->kind == ReportEnd) break;
        reports.emplace_back(report->cmdId, report->kind);
    }
    const std::vector<std::pair<DWORD, DWORD>> expected = {
        {1, ReportPerformed}, {3, ReportPerformed}, {0, ReportUnmatched}, {2, ReportPerformed}, {4, ReportPerformed}};
    EXPECT_EQ(reports, expected);
}

TEST_F(RingLink, WithoutARunThePluginGivesTheFixedAnswerItselfUntilARunOrTheCardChangesIt) {
    // Nothing holds the reader: with the daemon stopped the plugin still
    // answers, with the fixed answer, and nothing is reported.
    EXPECT_EQ(Transmit(*m_link, 1), kNoRecord);
    ASSERT_NO_FATAL_FAILURE(RingFilled());
    ASSERT_EQ(::kill(m_daemon.pid(), SIGSTOP), 0);
    EXPECT_EQ(Transmit(*m_link, 2), kNoRecord);
    EXPECT_EQ(Transmit(*m_link, 3), kNoRecord);
    ASSERT_EQ(::kill(m_daemon.pid(), SIGCONT), 0);
    // A run that takes the reader ends it before its start is answered.
    Insert(0, 7, Answer(7));
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    EXPECT_EQ(Transmit(*m_link, 4), Answer(7));
    EXPECT_EQ(Transmit(*m_link, 5), kNoRecord);  // a run without records: the daemon answers
    EXPECT_EQ(ReportsAfterStop(com), std::vector<DWORD>{7});
    // After the run the plugin answers alone again...
    EXPECT_EQ(Transmit(*m_link, 6), kNoRecord);
    ASSERT_NO_FATAL_FAILURE(RingFilled());
    ASSERT_EQ(::kill(m_daemon.pid(), SIGSTOP), 0);
    EXPECT_EQ(Transmit(*m_link, 7), kNoRecord);
    ASSERT_EQ(::kill(m_daemon.pid(), SIGCONT), 0);
    // ...until the card goes: then there is nothing to answer.
    Bytes out;
    ASSERT_EQ(m_link->Control(zelvsc::card::kCtlEject, nullptr, 0, 0, out), LinkResult::Ok);
    EXPECT_EQ(Transmit(*m_link, 8, LinkResult::NoCard), Bytes{});
}

TEST_F(RingLink, StopEjectAndANewRunTakeBackWhatTheRingHeld) {
    for (int n = 1; n <= 6; ++n) Insert(0, n, Answer(n));
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    EXPECT_EQ(Transmit(*m_link, 1), Answer(1));

    // An ejected card answers nothing; the records wait for the next card.
    Bytes out;
    ASSERT_EQ(m_link->Control(zelvsc::card::kCtlEject, nullptr, 0, 0, out), LinkResult::Ok);
    Transmit(*m_link, 99, LinkResult::NoCard);
    ASSERT_NO_FATAL_FAILURE(LoadCard(0));
    Bytes atr;
    ASSERT_EQ(m_link->PowerUp(atr), LinkResult::Ok);
    EXPECT_EQ(Transmit(*m_link, 2), Answer(2));

    // Stop: nothing the ring held is answered after it, and a new run
    // starts from its own records.
    EXPECT_EQ(FullReportsAfterStop(com), (std::vector<Reported>{{1, Command(1)}, {2, Command(2)}}));
    EXPECT_EQ(Transmit(*m_link, 3), kNoRecord);
    Insert(0, 10, Answer(10));
    ASSERT_EQ(com.StartMonitor(), 0);
    EXPECT_EQ(Transmit(*m_link, 10), Answer(10));
    EXPECT_EQ(FullReportsAfterStop(com), (std::vector<Reported>{{10, Command(10)}}));
}

TEST_F(RingLink, TwoPluginsOnOneReaderShareItsQueue) {
    auto other = NewLink();
    for (int n = 1; n <= 40; ++n) Insert(0, n, Answer(n));
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    std::vector<Reported> expected;
    for (int n = 1; n <= 40; ++n) {
        // Runs of one, two and three on each side.
        CardLink& link = (n % 6 < 3) ? *m_link : *other;
        EXPECT_EQ(Transmit(link, n), Answer(n));
        expected.push_back({static_cast<DWORD>(n), Command(n)});
    }
    EXPECT_EQ(Transmit(*other, 41), kNoRecord);
    EXPECT_EQ(FullReportsAfterStop(com), expected);
}

TEST_F(RingLink, AStopDuringABurstLeavesNoAnsweredRecordUnreported) {
    constexpr int kRecords = 3000;
    for (int n = 1; n <= kRecords; ++n) Insert(0, n, Answer(n));
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    std::atomic<int> answered{0};
    std::vector<Bytes> responses;
    std::thread host([&] {
        for (int n = 1; n <= kRecords; ++n) {
            responses.push_back(Transmit(*m_link, n));
            answered = n;
        }
    });
    while (answered < 200) std::this_thread::yield();
    const std::vector<Reported> reports = FullReportsAfterStop(com);
    host.join();

    // The records answered are a prefix of the queue, every one of them
    // reported with its command, and after the first fixed answer no
    // record is answered again.
    std::size_t records = 0;
    while (records < responses.size() && responses[records] == Answer(static_cast<int>(records + 1))) ++records;
    EXPECT_GE(records, 200u);
    for (std::size_t i = records; i < responses.size(); ++i) ASSERT_EQ(responses[i], kNoRecord) << i;
    ASSERT_EQ(reports.size(), records);
    for (std::size_t i = 0; i < records; ++i)
        ASSERT_EQ(reports[i], (Reported{static_cast<DWORD>(i + 1), Command(static_cast<int>(i + 1))})) << i;
}

TEST_F(RingLink, ALinkThatClosesRightAfterARingAnswerLeavesItReportedAndUsedUp) {
    for (int n = 1; n <= 3; ++n) Insert(0, n, Answer(n));
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    // The link goes (pcscd closes the reader) before the daemon's timer has
    // come for the answer the ring gave.
    EXPECT_EQ(Transmit(*m_link, 1), Answer(1));
    m_link.reset();
    auto next = NewLink();
    EXPECT_EQ(Transmit(*next, 2), Answer(2));
    EXPECT_EQ(FullReportsAfterStop(com), (std::vector<Reported>{{1, Command(1)}, {2, Command(2)}}));
}

TEST_F(RingLink, LinksThatComeAndGoHoldNoRoomForReportsOnceClosed) {
    // Every link that closes gives back the room its ring held for the
    // reports of its records; else the bound on unread reports fills with
    // room nobody holds and the card answers busy.
    for (int n = 1; n <= 200; ++n) Insert(0, n, Answer(n));
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    m_link.reset();
    for (int i = 0; i < 600; ++i) NewLink();
    auto last = NewLink();
    EXPECT_EQ(Transmit(*last, 1), Answer(1));
    EXPECT_EQ(ReportsAfterStop(com), std::vector<DWORD>{1});
}

TEST_F(RingLink, AKilledDaemonsRingAnswersNothing) {
    for (int n = 1; n <= 5; ++n) Insert(0, n, Answer(n));
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    EXPECT_EQ(Transmit(*m_link, 1), Answer(1));
    ASSERT_EQ(::kill(m_daemon.pid(), SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Transmit(*m_link, 2, LinkResult::NoDaemon);
}

TEST_F(RingLink, AfterTheDaemonRestartsTheLinkAnswersFromTheNewOnesRecordsOnly) {
    for (int n = 1; n <= 5; ++n) Insert(0, n, Answer(n));
    {
        CDriverCom com;
        ASSERT_EQ(com.StartMonitor(), 0);
        EXPECT_EQ(Transmit(*m_link, 1), Answer(1));
    }
    ASSERT_EQ(m_daemon.Stop(), 0);
    ASSERT_TRUE(m_daemon.Start(m_dir.path()));
    ASSERT_NO_FATAL_FAILURE(LoadCard(0));
    for (int n = 10; n <= 12; ++n) Insert(0, n, Answer(n));
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    // The host's next command comes before pcscd has powered the card again:
    // the ring of the daemon that stopped answers nothing.
    for (int n = 10; n <= 12; ++n) EXPECT_EQ(Transmit(*m_link, n), Answer(n));
    EXPECT_EQ(Transmit(*m_link, 13), kNoRecord);
    EXPECT_EQ(ReportsAfterStop(com), (std::vector<DWORD>{10, 11, 12}));
}

TEST_F(RingLink, ARelayedReaderAnswersFromItsClientNotFromTheRing) {
    for (int n = 1; n <= 5; ++n) Insert(0, n, Answer(n));
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    EXPECT_EQ(Transmit(*m_link, 1), Answer(1));

    CDriverCom relay;
    ASSERT_EQ(relay.StartRelay(0, {0x3B, 0x00}), DriverOk);
    Bytes atr;
    ASSERT_EQ(m_link->PowerUp(atr), LinkResult::Ok);
    auto answered = std::async(std::launch::async, [&] {
        RelayCommandReport command;
        if (relay.ReadRelayCommand(&command) != DriverOk) return Bytes{};
        EXPECT_EQ(relay.SendRelayResponse(0, command.seq, {0x90, 0x01}), DriverOk);
        return command.apdu;
    });
    EXPECT_EQ(Transmit(*m_link, 2), Bytes({0x90, 0x01}));
    EXPECT_EQ(answered.get(), Command(2));
    ASSERT_EQ(relay.StopRelay(0), DriverOk);
    EXPECT_EQ(FullReportsAfterStop(com), (std::vector<Reported>{{1, Command(1)}}));
}

std::size_t OpenDescriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

TEST(DaemonLink, ReportsOfTwoReadersKeepTheOrderTheirRingsAnswered) {
    // One host turns between two readers, each answered from its ring; a long
    // record (the daemon's to answer) on the second reader comes in between.
    TempDeviceDir dir;
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path(), {"--readers", "2"}));
    std::vector<std::unique_ptr<CardLink>> links;
    for (DWORD reader = 0; reader < 2; ++reader) {
        ASSERT_NO_FATAL_FAILURE(LoadCard(reader));
        links.push_back(std::make_unique<CardLink>(dir.File(zelvsc::card::kSocketName), reader));
        Bytes atr;
        ASSERT_EQ(links.back()->PowerUp(atr), LinkResult::Ok);
    }
    std::vector<Reported> expected;
    for (int n = 1; n <= 20; ++n) {
        const DWORD reader = n % 2 ? 0 : 1;
        Insert(reader, n, n == 10 ? Bytes(300, 0x44) : Answer(n));
        expected.push_back({static_cast<DWORD>(n), Command(n)});
    }
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    for (int n = 1; n <= 20; ++n) {
        const Bytes apdu = Command(n);
        Bytes response;
        ASSERT_EQ(links[n % 2 ? 0 : 1]->Transmit(apdu.data(), apdu.size(), 65548, response), LinkResult::Ok) << n;
        EXPECT_EQ(response, n == 10 ? Bytes(300, 0x44) : Answer(n)) << n;
    }
    EXPECT_EQ(FullReportsAfterStop(com), expected);
}

TEST(DaemonLink, RingsAPluginBreaksLeaveNoDescriptorInTheDaemon) {
    using namespace zelvsc::card;
    TempDeviceDir dir;
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path()));
    ASSERT_NO_FATAL_FAILURE(LoadCard(0));
    for (int n = 1; n <= 5; ++n) Insert(0, n, Answer(n));
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);

    zelvsc::plugin::CardChannel channel;
    zelvsc::plugin::CardMessage reply;
    ASSERT_TRUE(channel.Open(dir.File(kSocketName), 0, kOpHelloCmd));
    ASSERT_EQ(channel.Receive(reply, 2000), zelvsc::plugin::ReceiveResult::Ok);
    const std::size_t before = OpenDescriptors(daemon.pid());
    // A plugin that asks for a ring on its connection, breaks it (a word the
    // daemon never left), and asks again: each broken ring goes whole.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(channel.Send(kOpRingOpen, 0, nullptr, 0));
        ASSERT_EQ(channel.Receive(reply, 2000), zelvsc::plugin::ReceiveResult::Ok);
        ASSERT_EQ(reply.header.status, kCardOk);
        ASSERT_EQ(reply.fds.size(), 2u);
        void* mapped = ::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, reply.fds[0].Get(), 0);
        ASSERT_NE(mapped, MAP_FAILED);
        RingControl(*static_cast<RingShared*>(mapped)).store(~std::uint64_t{0} << 1);
        ::munmap(mapped, kRingBytes);
        const TransmitBounds bounds{kMaxApdu, 0, zelvsc::card::MonotonicNowNs() + 3'000'000'000ull};
        const Bytes apdu = Command(round);
        ASSERT_TRUE(channel.Send(kOpTransmitBounded, 0, zelvsc::card::PayloadBytes(bounds).data(), sizeof bounds,
                                 apdu.data(), apdu.size()));
        ASSERT_EQ(channel.Receive(reply, 2000), zelvsc::plugin::ReceiveResult::Ok);
        EXPECT_EQ(reply.header.status, kCardOk);
    }
    // One more round trip: the daemon has closed what it let go by then.
    ASSERT_TRUE(channel.Send(kOpPresence, 0, nullptr, 0));
    ASSERT_EQ(channel.Receive(reply, 2000), zelvsc::plugin::ReceiveResult::Ok);
    EXPECT_EQ(OpenDescriptors(daemon.pid()), before);
    EXPECT_EQ(ReportsAfterStop(com), (std::vector<DWORD>{1, 2, 3, 4, 5}));
}

// Takes more than the link's 3 s reply limit: that limit is what it is about.
TEST(DaemonLink, ATransmitTheHostGaveUpOnUsesNoRecordAndIsNotReported) {
    TempDeviceDir dir;
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path()));
    ASSERT_NO_FATAL_FAILURE(LoadCard(0));
    const Bytes first = zelvsc::test::LongerThanARing(0x61, 0x01);
    Insert(0, 1, first);
    Insert(0, 2, {0x90, 0x00});
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);

    CardLink link(dir.File(zelvsc::card::kSocketName), 0);
    Bytes atr;
    ASSERT_EQ(link.PowerUp(atr), LinkResult::Ok);
    const Bytes apdu{0x00, 0xB0, 0x00, 0x00, 0x02};
    Bytes response;

    // The daemon stalls past the link's reply limit: the host's transmit fails.
    ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
    EXPECT_NE(link.Transmit(apdu.data(), apdu.size(), 300, response), LinkResult::Ok);
    ASSERT_EQ(::kill(daemon.pid(), SIGCONT), 0);

    // The next command gets the first record, and only it is reported.
    ASSERT_EQ(link.Transmit(apdu.data(), apdu.size(), 300, response), LinkResult::Ok);
    EXPECT_EQ(response, first);
    EXPECT_EQ(ReportsAfterStop(com), std::vector<DWORD>{1});
}

}  // namespace
