// Monitoring through the manager's window: Start hands the records to the
// driver, the worker marks what the driver reports, Stop logs the totals.
// The real zelvscd answers the main paths; a scripted control device plays
// the reports that the real driver never sends.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "MonitorFixture.h"
#include "driver/CDriverCom.h"
#include "res/resource.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

using namespace zelvsc::test::monitor;
using zelvsc::test::CardClient;
using zelvsc::test::Daemon;
using zelvsc::test::TempDeviceDir;

namespace {

const std::u16string kProcess = u"Process";
const std::u16string kPending = u"Not process";
const std::u16string kLoaded = u"Data load";

std::vector<std::u16string> Tail(const std::vector<std::u16string>& all, std::size_t n) {
    return {all.end() - static_cast<long>(std::min(n, all.size())), all.end()};
}

class RealDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_daemon.Start(m_dir.path(), {"--readers", "2"}));
        m_manager = std::make_unique<Manager>(2);
        ASSERT_TRUE(m_manager->Window().Started());
    }
    void TearDown() override { m_manager.reset(); }

    // Inserts a card into reader 0 and opens a request connection to it, as
    // the reader plugin does for pcscd.
    std::unique_ptr<CardClient> Card() {
        std::vector<BYTE> load = LoadCardRequest{0, {0x3B, 0x02, 0x14, 0x50}}.Build();
        EXPECT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
        auto card = std::make_unique<CardClient>();
        EXPECT_TRUE(card->Connect(m_dir.File(zelvsc::card::kSocketName)));
        auto hello = card->Call(zelvsc::card::kOpHelloCmd, 0);
        EXPECT_TRUE(hello && hello->header.status == zelvsc::card::kCardOk);
        return card;
    }
    std::vector<BYTE> Transmit(CardClient& card) {
        const std::vector<BYTE> select = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
        auto reply = card.Transmit(0, select);
        return reply ? reply->payload : std::vector<BYTE>{};
    }

    TempStateRoot m_root;
    TempDeviceDir m_dir;
    Daemon m_daemon;
    std::unique_ptr<Manager> m_manager;
};

TEST_F(RealDriver, ThreeRecordsAreHandedOverReportedAndCounted) {
    Manager& m = *m_manager;
    m.Load({{1, {0x90, 0x00}}, {2, {0x61, 0x10}}, {3, {0x6A, 0x82}}});
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    EXPECT_EQ(Tail(m.History(), 2),
              (std::vector<std::u16string>{u"Nr. items inserted 3. Operation finish with success.",
                                           u"Monitor start with success."}));
    EXPECT_EQ(m.Statuses(), (std::vector<std::u16string>{kPending, kPending, kPending}));
    EXPECT_TRUE(m.Doc().IsMonitoring());
    // Editing is off while monitoring runs; the card commands stay available.
    EXPECT_FALSE(m.Command(ID_FILE_NEW));
    EXPECT_FALSE(m.Command(ID_OPERATION_START));

    auto card = Card();
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x90, 0x00}));
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x61, 0x10}));
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x6A, 0x82}));
    EXPECT_TRUE(m.WaitUntil([&] { return m.Statuses() == std::vector<std::u16string>(3, kProcess); }));

    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));
    EXPECT_EQ(Tail(m.History(), 2),
              (std::vector<std::u16string>{u"Total commands executed 3", u"Monitor stop with success."}));
    EXPECT_FALSE(m.Doc().IsMonitoring());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(m.Doc().GetCommand(i)->readerIndex, 0);
}

TEST_F(RealDriver, ARecordWithoutDataIsNotHandedOverButMarkedPending) {
    Manager& m = *m_manager;
    m.Load({{1, {0x90, 0x00}}, {2, {}}, {3, {0x6A, 0x82}}});
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    EXPECT_EQ(Tail(m.History(), 2),
              (std::vector<std::u16string>{u"Nr. items inserted 2. Operation finish with success.",
                                           u"Monitor start with success."}));
    EXPECT_EQ(m.Statuses(), (std::vector<std::u16string>{kPending, kPending, kPending}));

    auto card = Card();
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x90, 0x00}));
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x6A, 0x82}));
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x6F, 0x00}));  // nothing left to answer with
    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));
    EXPECT_EQ(Tail(m.History(), 2),
              (std::vector<std::u16string>{u"Total commands executed 2", u"Monitor stop with success."}));
    EXPECT_EQ(m.Statuses(), (std::vector<std::u16string>{kProcess, kPending, kProcess}));
}

// A record the channel refuses (its data exceed what one request carries)
// ends the start after the first was accepted. The accepted record must not
// stay queued: the next run's first command gets the next run's own data.
TEST_F(RealDriver, AFailedStartLeavesNothingQueued) {
    Manager& m = *m_manager;
    m.Load({{1, {0x90, 0x00}}, {2, std::vector<BYTE>(200 * 1024, 0x61)}, {3, {0x6A, 0x82}}});
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    EXPECT_EQ(Tail(m.History(), 2), (std::vector<std::u16string>{u"Nr. items inserted 1. Operation finish with error.",
                                                                 u"Monitor start with error."}));
    EXPECT_EQ(m.Statuses(), (std::vector<std::u16string>{kPending, kPending, kLoaded}));
    ASSERT_FALSE(m.Doc().IsMonitoring());

    ASSERT_TRUE(m.Command(ID_FILE_NEW));
    m.Load({{7, {0x63, 0xC1}}});
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    ASSERT_EQ(m.History().back(), u"Monitor start with success.");
    auto card = Card();
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x63, 0xC1}));
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x6F, 0x00}));
    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));
    EXPECT_EQ(Tail(m.History(), 2),
              (std::vector<std::u16string>{u"Total commands executed 1", u"Monitor stop with success."}));
}

// Stop may come before the worker has read anything; it must wait for the
// worker, and a new run must then start cleanly.
TEST_F(RealDriver, StopRightAfterStartWaitsForTheWorker) {
    Manager& m = *m_manager;
    m.Load({{1, {0x90, 0x00}}});
    for (int run = 0; run < 10; ++run) {
        ASSERT_TRUE(m.Command(ID_OPERATION_START)) << run;
        ASSERT_TRUE(m.Command(ID_OPERATION_STOP)) << run;
        ASSERT_EQ(Tail(m.History(), 3),
                  (std::vector<std::u16string>{u"Monitor start with success.", u"Total commands executed 0",
                                               u"Monitor stop with success."}))
            << run;
        ASSERT_FALSE(m.Doc().IsMonitoring());
    }
}

// The driver stops answering (SIGSTOP) while monitoring runs: Stop must end
// within its bounded time all the same, say "error", keep the records, and
// leave a manager that runs again once the driver continues (without the
// stalled run's records still queued there). Takes about 5 s: the open of
// the stalled device waits that long for its greeting.
TEST_F(RealDriver, StopEndsInBoundedTimeWhenTheDriverStalls) {
    Manager& m = *m_manager;
    m.Load({{1, {0x90, 0x00}}, {2, {0x61, 0x10}}});
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    ASSERT_EQ(m.History().back(), u"Monitor start with success.");
    // One report seen: the worker has its channel and waits in its read.
    {
        auto card = Card();
        EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x90, 0x00}));
        ASSERT_TRUE(m.WaitUntil([&] { return m.Statuses() == std::vector<std::u16string>{kProcess, kPending}; }));
    }
    ASSERT_EQ(::kill(m_daemon.pid(), SIGSTOP), 0);
    // Without a bound the old Stop never came back: fail instead of hanging.
    std::atomic<bool> stopped{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!stopped) {
            std::fprintf(stderr, "Stop did not end within 30 s\n");
            ::kill(m_daemon.pid(), SIGCONT);
            std::abort();
        }
    });
    const auto begin = std::chrono::steady_clock::now();
    const bool ran = m.Command(ID_OPERATION_STOP);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    stopped = true;
    watchdog.join();
    ::kill(m_daemon.pid(), SIGCONT);
    ASSERT_TRUE(ran);
    EXPECT_LT(seconds, 15.0);
    EXPECT_EQ(Tail(m.History(), 2),
              (std::vector<std::u16string>{u"Total commands executed 1", u"Monitor stop with error."}));
    EXPECT_FALSE(m.Doc().IsMonitoring());
    ASSERT_EQ(m.Doc().GetCommands().size(), 2u);
    EXPECT_EQ(m.Statuses(), (std::vector<std::u16string>{kProcess, kPending}));

    // The driver continues: the list starts again, with only its own records.
    ASSERT_TRUE(m.Command(ID_FILE_NEW));
    m.Load({{7, {0x63, 0xC1}}});
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    ASSERT_EQ(m.History().back(), u"Monitor start with success.");
    auto card = Card();
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x63, 0xC1}));
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x6F, 0x00}));
    EXPECT_TRUE(m.WaitUntil([&] { return m.Statuses() == std::vector<std::u16string>{kProcess}; }));
    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));
    EXPECT_EQ(Tail(m.History(), 2),
              (std::vector<std::u16string>{u"Total commands executed 1", u"Monitor stop with success."}));
}

TEST_F(RealDriver, ClosingTheWindowWhileMonitoringLogsTheStopFirst) {
    Manager& m = *m_manager;
    m.Load({{1, {0x90, 0x00}}, {2, {0x90, 0x00}}});
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    auto card = Card();
    EXPECT_EQ(Transmit(*card), (std::vector<BYTE>{0x90, 0x00}));

    CZelVirtualSmartCardDoc* doc = &m.Doc();
    doc->m_bAutoDelete = FALSE;  // kept past the close, to read its history
    m.Frame().OnClose();
    // The history keeps only what the history view took, so the messages
    // were logged before the window went.
    std::vector<std::u16string> history;
    for (const auto& entry : doc->GetHistory()) history.push_back(entry->text);
    EXPECT_EQ(Tail(history, 2),
              (std::vector<std::u16string>{u"Total commands executed 1", u"Monitor stop with success."}));
    EXPECT_FALSE(doc->IsMonitoring());
    delete doc;
}

TEST(NoDriver, StartFailsOnTheFirstRecordWithData) {
    TempStateRoot root;
    TempDeviceDir dir;  // nobody serves the control device here
    {
        Manager m(1);
        m.Load({{1, {0x90, 0x00}}, {2, {0x90, 0x00}}, {3, {0x90, 0x00}}});
        ASSERT_TRUE(m.Command(ID_OPERATION_START));
        EXPECT_EQ(Tail(m.History(), 2),
                  (std::vector<std::u16string>{u"Nr. items inserted 0. Operation finish with error.",
                                               u"Monitor start with error."}));
        // The record that failed was reached; the ones after it keep their status.
        EXPECT_EQ(m.Statuses(), (std::vector<std::u16string>{kPending, kLoaded, kLoaded}));
        EXPECT_FALSE(m.Doc().IsMonitoring());
        EXPECT_FALSE(m.Command(ID_OPERATION_STOP));
    }
    {
        Manager m(1);
        m.Load({{1, {}}});
        ASSERT_TRUE(m.Command(ID_OPERATION_START));
        EXPECT_EQ(Tail(m.History(), 2),
                  (std::vector<std::u16string>{u"Nr. items inserted 0. Operation finish with success.",
                                               u"Monitor start with error."}));
    }
}

// Every record went over but the driver refused StartMonitor: the start
// fails, and the records it took are withdrawn with one StopMonitor.
TEST(RefusedStart, WithdrawsTheRecordsTheDriverTook) {
    TempStateRoot root;
    TempDeviceDir dir;
    ScriptedDevice device(dir.path(), {});
    device.Refuse(IOCTL_ZELVSC_START_MONITOR);
    Manager m(1);
    m.Load({{1, {0x90, 0x00}}, {2, {0x61, 0x10}}});
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    EXPECT_EQ(Tail(m.History(), 2),
              (std::vector<std::u16string>{u"Nr. items inserted 2. Operation finish with success.",
                                           u"Monitor start with error."}));
    EXPECT_FALSE(m.Doc().IsMonitoring());
    EXPECT_EQ(device.Calls(IOCTL_ZELVSC_INSERT_COMMAND).size(), 2u);
    EXPECT_EQ(device.Calls(IOCTL_ZELVSC_STOP_MONITOR).size(), 1u);
}

TEST(NoReaderSelected, StartAsksForAReader) {
    TempStateRoot root;
    TempDeviceDir dir;
    Daemon daemon;
    ASSERT_TRUE(daemon.Start(dir.path()));
    Manager m(1);
    m.Load({{1, {0x90, 0x00}}});
    m.Window().Tree()->GetTreeCtrl().SelectItem(nullptr);
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    EXPECT_EQ(m.History().back(), u"Please select the reader!");
    EXPECT_EQ(m.Statuses(), (std::vector<std::u16string>{kLoaded}));
    EXPECT_FALSE(m.Doc().IsMonitoring());
}

// Reports as a driver might send them, one run each: the records, the
// scripted reports (after which the read fails), the record statuses and
// the count that Stop logs.
struct ReportCase {
    const char* name;
    std::vector<Rec> records;
    std::vector<std::vector<BYTE>> reports;
    std::vector<std::uint32_t> statuses;
    int executed;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ScriptedReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ScriptedReports, MarkAndCountAsTheDriverSays) {
    const ReportCase& c = GetParam();
    TempStateRoot root;
    TempDeviceDir dir;
    ScriptedDevice device(dir.path(), c.reports);
    Manager m(1);
    m.Load(c.records);
    ASSERT_TRUE(m.Command(ID_OPERATION_START));
    ASSERT_EQ(m.History().back(), u"Monitor start with success.");
    ASSERT_TRUE(m.Command(ID_OPERATION_STOP));
    CString total;
    total.Format(u"Total commands executed %d", c.executed);
    EXPECT_EQ(Tail(m.History(), 2), (std::vector<std::u16string>{total, u"Monitor stop with success."}));
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
        EXPECT_EQ(m.Doc().GetCommand(i)->status, c.statuses[i]) << "record " << i;
    EXPECT_EQ(device.Calls(IOCTL_ZELVSC_INSERT_COMMAND).size(), c.records.size());
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ScriptedReports,
    ::testing::Values(ReportCase{"SameIdTwice", {{2, {0x90, 0x00}}}, {Report(2), Report(2)}, {StatusProcessed}, 2},
                      ReportCase{"TwoRecordsOfOneId",
                                 {{5, {0x90, 0x00}}, {5, {0x61, 0x10}}},
                                 {Report(5)},
                                 {StatusProcessed, StatusPending},
                                 1},
                      ReportCase{"UnknownIdStillCounts", {{1, {0x90, 0x00}}}, {Report(9)}, {StatusPending}, 1},
                      ReportCase{"EndReportEndsTheWorker",
                                 {{1, {0x90, 0x00}}, {2, {0x90, 0x00}}},
                                 {Report(1), Report(2, ReportEnd), Report(2)},
                                 {StatusProcessed, StatusPending},
                                 1},
                      ReportCase{"ShortReportEndsTheWorkerUncounted",
                                 {{1, {0x90, 0x00}}, {2, {0x90, 0x00}}},
                                 {Report(1, 0, 4), Report(2)},
                                 {StatusPending, StatusPending},
                                 0},
                      ReportCase{
                          "BytesPastTheKindAreIgnored", {{5, {0x90, 0x00}}}, {Report(5, 0, 12)}, {StatusProcessed}, 1}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace
