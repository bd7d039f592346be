// Monitoring runs against the real daemon, driven from the card socket.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "daemon_harness.h"
#include "driver/CDriverCom.h"
#include "platform/devio.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

using namespace zelvsc::test;
using namespace zelvsc::card;

namespace {

class Monitoring : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_daemon.Start(m_dir.path(), {"--readers", "2"}));
        for (DWORD reader : {0u, 1u}) {
            std::vector<BYTE> load = LoadCardRequest{reader, {0x3B, 0x02, 0x14, 0x50}}.Build();
            ASSERT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
        }
    }

    void Insert(DWORD reader, DWORD cmdId, std::vector<BYTE> data) {
        CommandRecord record;
        record.cmdId = cmdId;
        record.data = std::move(data);
        std::vector<BYTE> bytes = CUtil().ToDriverRecord(reader, &record);
        ASSERT_EQ(CDriverCom().InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())), 0);
    }

    // A request connection to the reader's card.
    std::unique_ptr<CardClient> Card(std::uint32_t reader) {
        auto client = std::make_unique<CardClient>();
        EXPECT_TRUE(client->Connect(m_dir.File(kSocketName)));
        auto hello = client->Call(kOpHelloCmd, reader);
        EXPECT_TRUE(hello && hello->header.status == kCardOk);
        return client;
    }

    std::vector<BYTE> Transmit(CardClient& card, std::vector<BYTE> apdu) {
        auto reply = card.Transmit(0, apdu);
        EXPECT_TRUE(reply && reply->header.status == kCardOk);
        return reply ? reply->payload : std::vector<BYTE>{};
    }

    static DriverReport Read(CDriverCom& com) {
        std::vector<BYTE> bytes;
        EXPECT_EQ(com.ReadReport(&bytes), 0);
        return DriverReport::Parse(bytes).value_or(DriverReport{0xDEAD, 0xDEAD, {}});
    }

    TempDeviceDir m_dir;
    Daemon m_daemon;
};

const std::vector<BYTE> kSelect = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
const std::vector<BYTE> kNoRecord = {0x6F, 0x00};

TEST_F(Monitoring, RecordsAnswerCommandsAndTheirReportsArriveInOrder) {
    Insert(0, 7, {0x61, 0x10});
    Insert(0, 8, {0x90, 0x00});
    Insert(1, 9, {0x6A, 0x82});
    auto card0 = Card(0);
    auto card1 = Card(1);

    // Outside monitoring no record is used and nothing is reported.
    EXPECT_EQ(Transmit(*card0, kSelect), kNoRecord);

    CDriverCom monitor;
    ASSERT_EQ(monitor.StartMonitor(), 0);
    EXPECT_EQ(Transmit(*card0, kSelect), Bytes({0x61, 0x10}));
    EXPECT_EQ(Transmit(*card1, {0x00, 0xB0, 0x00, 0x00}), Bytes({0x6A, 0x82}));
    EXPECT_EQ(Transmit(*card0, {0x00, 0xC0, 0x00, 0x00, 0x10}), Bytes({0x90, 0x00}));
    EXPECT_EQ(Transmit(*card0, kSelect), kNoRecord);  // reader 0 has no record left

    DriverReport first = Read(monitor);
    EXPECT_EQ(first.cmdId, 7u);
    EXPECT_EQ(first.kind, ReportPerformed);
    EXPECT_EQ(first.extra, kSelect);
    EXPECT_EQ(Read(monitor).cmdId, 9u);

    ASSERT_EQ(CDriverCom().StopMonitor(), 0);
    // The report not yet read comes first, then the end, on every later read.
    DriverReport last = Read(monitor);
    EXPECT_EQ(last.cmdId, 8u);
    EXPECT_EQ(last.extra, Bytes({0x00, 0xC0, 0x00, 0x00, 0x10}));
    EXPECT_EQ(Read(monitor).kind, ReportEnd);
    EXPECT_EQ(Read(monitor).kind, ReportEnd);
}

TEST_F(Monitoring, StopDropsRecordsNotConsumed) {
    Insert(0, 1, {0x90, 0x00});
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    ASSERT_EQ(com.StopMonitor(), 0);
    ASSERT_EQ(com.StartMonitor(), 0);
    auto card = Card(0);
    EXPECT_EQ(Transmit(*card, kSelect), kNoRecord);
}

TEST_F(Monitoring, StartDiscardsReportsAnEarlierRunLeftUnread) {
    Insert(0, 1, {0x90, 0x00});
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    auto card = Card(0);
    Transmit(*card, kSelect);
    ASSERT_EQ(com.StopMonitor(), 0);
    ASSERT_EQ(com.StartMonitor(), 0);
    Insert(0, 2, {0x90, 0x00});
    Transmit(*card, kSelect);
    EXPECT_EQ(Read(com).cmdId, 2u);
}

TEST_F(Monitoring, BlockedReadOnOneHandleEndsWithStopOnAnother) {
    CDriverCom worker;
    ASSERT_EQ(worker.StartMonitor(), 0);
    auto pending = std::async(std::launch::async, [&worker] {
        std::vector<BYTE> report;
        LONG result = worker.ReadReport(&report);
        return std::make_pair(result, report);
    });
    // The read waits while monitoring runs and nothing was performed.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ASSERT_EQ(CDriverCom().StopMonitor(), 0);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [result, report] = pending.get();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(report, Bytes({0, 0, 0, 0, 3, 0, 0, 0}));
}

TEST_F(Monitoring, ReportsGoToWhicheverReaderAsksFirstAndWakeBlockedReads) {
    CDriverCom worker;
    ASSERT_EQ(worker.StartMonitor(), 0);
    auto pending = std::async(std::launch::async, [&worker] { return Read(worker).cmdId; });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    Insert(0, 42, {0x90, 0x00});
    auto card = Card(0);
    Transmit(*card, kSelect);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(pending.get(), 42u);
}

TEST_F(Monitoring, LongCommandIsCutSoTheReportFits) {
    Insert(0, 3, {0x90, 0x00});
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    std::vector<BYTE> apdu(2000);
    for (std::size_t i = 0; i < apdu.size(); ++i) apdu[i] = static_cast<BYTE>(i);
    auto card = Card(0);
    Transmit(*card, apdu);
    std::vector<BYTE> report;
    ASSERT_EQ(com.ReadReport(&report), 0);
    ASSERT_EQ(report.size(), 1024u);
    EXPECT_EQ(std::vector<BYTE>(report.begin() + 8, report.end()),
              std::vector<BYTE>(apdu.begin(), apdu.begin() + 1016));
}

TEST_F(Monitoring, ReadTooSmallForTheReportKeepsIt) {
    Insert(0, 5, {0x90, 0x00});
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    auto card = Card(0);
    Transmit(*card, kSelect);

    HANDLE device = CreateFileW(kDriverDevicePath, FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    BYTE small[8];
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(device, small, sizeof small, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(ReadFile(device, small, 0, &read, nullptr));  // a read of nothing completes at once
    EXPECT_EQ(read, 0u);
    CloseHandle(device);
    EXPECT_EQ(Read(com).cmdId, 5u);
}

TEST_F(Monitoring, ClosingAHandleWithAReadPendingLeavesTheReportForOthers) {
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    HANDLE device = CreateFileW(kDriverDevicePath, FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    auto pending = std::async(std::launch::async, [device] {
        BYTE buffer[1024];
        DWORD read = 0;
        return ReadFile(device, buffer, sizeof buffer, &read, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(CloseHandle(device));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(pending.get());

    Insert(0, 6, {0x90, 0x00});
    auto card = Card(0);
    Transmit(*card, kSelect);
    EXPECT_EQ(Read(com).cmdId, 6u);
}

TEST_F(Monitoring, ReportsReadAheadButNotHandedOutAreGivenBackAtClose) {
    for (DWORD id : {11u, 12u, 13u}) Insert(0, id, {0x90, 0x00});
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    auto card = Card(0);
    for (int i = 0; i < 3; ++i) Transmit(*card, kSelect);
    {
        CDriverCom first;
        EXPECT_EQ(Read(first).cmdId, 11u);  // 12 and 13 travelled along with it
    }
    // Stopped, a lost report would show as the end report at once.
    ASSERT_EQ(CDriverCom().StopMonitor(), 0);
    EXPECT_EQ(Read(com).cmdId, 12u);
    EXPECT_EQ(Read(com).cmdId, 13u);
    EXPECT_EQ(Read(com).kind, ReportEnd);
}

TEST_F(Monitoring, ReportsOfAnEarlierRunAreNotTakenBack) {
    for (DWORD id : {21u, 22u}) Insert(0, id, {0x90, 0x00});
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    auto card = Card(0);
    Transmit(*card, kSelect);
    Transmit(*card, kSelect);
    auto first = std::make_unique<CDriverCom>();
    EXPECT_EQ(Read(*first).cmdId, 21u);
    ASSERT_EQ(com.StopMonitor(), 0);
    ASSERT_EQ(com.StartMonitor(), 0);
    first.reset();  // gives 22 back, which belongs to the run that ended
    Insert(0, 23, {0x90, 0x00});
    Transmit(*card, kSelect);
    EXPECT_EQ(Read(com).cmdId, 23u);
}

}  // namespace

namespace {

// A manager in a child process: queues its records for reader 0, starts
// monitoring, opens its worker's handle and blocks in a read. The parent
// hears from the pipe when the read is about to go out.
// Without a worker it is killed between its Start and its worker's first
// read, with no handle open.
pid_t StartDyingManager(int ready, bool withWorker) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    {
        CDriverCom start;
        for (DWORD id : {101u, 102u}) {
            std::vector<BYTE> bytes = DriverCommandRecord{0, id, {0x55, 0x90, 0x00}}.Build();
            if (start.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())) != 0) ::_exit(1);
        }
        if (start.StartMonitor() != 0) ::_exit(1);
    }
    char byte = 1;
    if (!withWorker) {
        if (::write(ready, &byte, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    CDriverCom worker;
    if (::write(ready, &byte, 1) != 1) ::_exit(1);
    std::vector<BYTE> report;
    worker.ReadReport(&report);
    ::_exit(0);
}

TEST_F(Monitoring, AManagerThatDiesWhileMonitoringTakesItsRunAndItsRecordsWithIt) {
    for (bool withWorker : {true, false}) {
        SCOPED_TRACE(withWorker ? "killed in its worker's read" : "killed before its worker's handle opened");
        Insert(0, 7, {0x90, 0x00});  // this process's record for a run still to come
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        pid_t manager = StartDyingManager(pipeFds[1], withWorker);
        ASSERT_GT(manager, 0);
        char byte = 0;
        ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(manager, SIGKILL);
        ::waitpid(manager, nullptr, 0);

        // Monitoring has ended with its owner: an APDU now takes no record...
        ASSERT_TRUE(WaitForMonitoringEnd(m_dir.File("ZelVirtualSmartCard")));
        auto card = Card(0);
        EXPECT_EQ(Transmit(*card, kSelect), kNoRecord);
        // ...and the next run gets this process's record, not the dead one's.
        CDriverCom com;
        ASSERT_EQ(com.StartMonitor(), 0);
        EXPECT_EQ(Transmit(*card, kSelect), Bytes({0x90, 0x00}));
        EXPECT_EQ(Transmit(*card, kSelect), kNoRecord);
        EXPECT_EQ(Read(com).cmdId, 7u);
        ASSERT_EQ(com.StopMonitor(), 0);
    }
}

TEST_F(Monitoring, ARunSurvivesItsStartHandleClosingBeforeTheWorkersHandleOpens) {
    // The manager's own order: records and StartMonitor on one handle that is
    // closed, the worker's handle opened after it, maybe a moment later.
    Insert(0, 31, {0x61, 0x01});
    Insert(0, 32, {0x90, 0x00});
    ASSERT_EQ(CDriverCom().StartMonitor(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CDriverCom worker;
    auto card = Card(0);
    EXPECT_EQ(Transmit(*card, kSelect), Bytes({0x61, 0x01}));
    EXPECT_EQ(Read(worker).cmdId, 31u);
    // Another handle of the same process closing leaves the run alone.
    CDriverCom().QueryReaderName(0);
    EXPECT_EQ(Transmit(*card, kSelect), Bytes({0x90, 0x00}));
    EXPECT_EQ(Read(worker).cmdId, 32u);
}

TEST_F(Monitoring, RecordsTheOwnerQueuesForItsNextRunAfterItsReaderWentStay) {
    Insert(0, 51, {0x90, 0x00});
    CDriverCom start;
    ASSERT_EQ(start.StartMonitor(), 0);
    auto card = Card(0);
    {
        CDriverCom worker;
        EXPECT_EQ(Transmit(*card, kSelect), Bytes({0x90, 0x00}));
        EXPECT_EQ(Read(worker).cmdId, 51u);
        start.QueryReaderName(0);
    }  // the reader goes while another handle of this process is open
    CDriverCom next;
    std::vector<BYTE> bytes = DriverCommandRecord{0, 52, {0x62, 0x00}}.Build();
    ASSERT_EQ(next.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())), 0);
    {
        CDriverCom closing;  // handles of this process that read nothing come and go
        closing.QueryReaderName(0);
    }
    ASSERT_EQ(next.StartMonitor(), 0);
    EXPECT_EQ(Transmit(*card, kSelect), Bytes({0x62, 0x00}));
    EXPECT_EQ(Read(next).cmdId, 52u);
}

TEST_F(Monitoring, WhenTheLastHandleOfTheOwnerClosesAfterItsReadsTheRunEnds) {
    Insert(0, 41, {0x90, 0x00});
    Insert(0, 42, {0x90, 0x00});
    {
        CDriverCom start;
        ASSERT_EQ(start.StartMonitor(), 0);
        CDriverCom worker;
        auto card = Card(0);
        EXPECT_EQ(Transmit(*card, kSelect), Bytes({0x90, 0x00}));
        EXPECT_EQ(Read(worker).cmdId, 41u);
    }  // every handle of this process is closed while the run goes on
    ASSERT_TRUE(WaitForMonitoringEnd(m_dir.File("ZelVirtualSmartCard")));
    auto card = Card(0);
    EXPECT_EQ(Transmit(*card, kSelect), kNoRecord);
    ASSERT_EQ(CDriverCom().StartMonitor(), 0);
    EXPECT_EQ(Transmit(*card, kSelect), kNoRecord);  // 42 went with the run
}

}  // namespace

namespace {

// The bound is in bytes, so it takes that many full-size reports to reach
// it: the daemon runs with a bound of 1 MiB (the default of 64 MiB behaves
// the same, after about 62,000 reports).
TEST_F(Monitoring, UnreadReportBytesAreBoundedAndNoRecordIsUsedBeyondTheBound) {
    ASSERT_EQ(m_daemon.Stop(), 0);
    ASSERT_TRUE(m_daemon.Start(m_dir.path(), {"--readers", "2", "--max-report-bytes", "1048576"}));
    std::vector<BYTE> load = LoadCardRequest{0, {0x3B, 0x02, 0x14, 0x50}}.Build();
    ASSERT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
    const std::vector<BYTE> apdu(1100, 0x00);  // its report is cut to 1024 bytes
    const DWORD records = 4096;
    {
        CDriverCom com;
        for (DWORD id = 1; id <= records; ++id) {
            std::vector<BYTE> bytes = DriverCommandRecord{0, id, {0x90}}.Build();
            ASSERT_EQ(com.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())), 0);
        }
    }
    CDriverCom com;
    ASSERT_EQ(com.StartMonitor(), 0);
    auto card = Card(0);
    DWORD performed = 0;
    std::uint32_t status = kCardOk;
    while (performed < records) {
        auto reply = card->Transmit(0, apdu);
        ASSERT_TRUE(reply);
        status = reply->header.status;
        if (status != kCardOk) break;
        ++performed;
    }
    ASSERT_EQ(status, kCardBusy);
    // 1 MiB of reports of 1 KiB each, counted with their bookkeeping: a
    // transmit needs room for a full report, so 1048576 / (1024 + 64),
    // rounded down, fit.
    EXPECT_EQ(performed, 963u);

    // Reading makes room again; the record that was refused comes next.
    for (DWORD id = 1; id <= 100; ++id) ASSERT_EQ(Read(com).cmdId, id);
    auto reply = card->Transmit(0, apdu);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.status, kCardOk);
    for (DWORD id = 101; id <= performed + 1; ++id) {
        DriverReport report = Read(com);
        ASSERT_EQ(report.cmdId, id);
    }
    ASSERT_EQ(com.StopMonitor(), 0);
    EXPECT_EQ(Read(com).kind, ReportEnd);
}

}  // namespace

namespace {

// Another process that monitors a reader set: it queues one record {0x42,
// 0x90, 0x00} of id 900 + reader for each reader and starts its run, says
// on the pipe how the start went (1 byte: 0 started, 1 refused busy, 2 other
// failure), then reads one report and writes its cmdId (4 bytes), or 0 when
// the read got the end report. It stays until it is killed.
pid_t StartReaderSetRun(int pipeOut, std::vector<DWORD> readers) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    CDriverCom com;
    for (DWORD reader : readers) {
        std::vector<BYTE> bytes = DriverCommandRecord{reader, 900 + reader, {0x42, 0x90, 0x00}}.Build();
        if (com.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())) != 0) break;
    }
    const LONG started = com.StartMonitorReaders(readers);
    const char outcome = started == 0 ? 0 : GetLastError() == ERROR_BUSY ? 1 : 2;
    if (::write(pipeOut, &outcome, 1) != 1 || outcome != 0) {
        ::pause();
        ::_exit(0);
    }
    std::vector<BYTE> report;
    std::uint32_t id = 0;
    if (com.ReadReport(&report) == 0) {
        auto parsed = DriverReport::Parse(report);
        if (parsed && parsed->kind != ReportEnd) id = parsed->cmdId;
    }
    if (::write(pipeOut, &id, sizeof id) != sizeof id) ::_exit(1);
    ::pause();
    ::_exit(0);
}

struct Child {
    pid_t pid = -1;
    int pipe = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (pipe >= 0) ::close(pipe);
    }
    // What the child wrote next, within two seconds; nullopt when nothing came.
    template <typename T>
    std::optional<T> Next() {
        pollfd pfd{pipe, POLLIN, 0};
        T value{};
        if (::poll(&pfd, 1, 2000) != 1 || ::read(pipe, &value, sizeof value) != sizeof value) return std::nullopt;
        return value;
    }
};

// True once no run holds the reader (a killed owner's run ends when the
// daemon has seen it go), within two seconds.
bool WaitUntilNobodyMonitors(DWORD reader) {
    CDriverCom com;
    MonitorHolderReply holder;
    for (int i = 0; i < 200; ++i) {
        if (com.QueryMonitorHolder(reader, &holder) != 0) return false;
        if (holder.pid == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::unique_ptr<Child> RunOn(std::vector<DWORD> readers) {
    int fds[2];
    if (::pipe(fds) != 0) return nullptr;
    auto child = std::make_unique<Child>();
    child->pid = StartReaderSetRun(fds[1], std::move(readers));
    ::close(fds[1]);
    child->pipe = fds[0];
    return child;
}

TEST_F(Monitoring, RunsOnReaderSetsGoSideBySideEachReportReachesOnlyItsOwnRun) {
    auto other = RunOn({1});
    ASSERT_EQ(other->Next<char>(), char{0});
    // This process monitors reader 0 while the other monitors reader 1.
    Insert(0, 10, {0x90, 0x00});
    CDriverCom com;
    const DWORD mine[] = {0};
    ASSERT_EQ(com.StartMonitorReaders(mine), 0);
    auto card0 = Card(0);
    auto card1 = Card(1);
    EXPECT_EQ(Transmit(*card1, kSelect), Bytes({0x42, 0x90, 0x00}));
    EXPECT_EQ(Transmit(*card0, kSelect), Bytes({0x90, 0x00}));
    EXPECT_EQ(other->Next<std::uint32_t>(), 901u);
    EXPECT_EQ(Read(com).cmdId, 10u);
    // Each holder is named; a reader nobody monitors has none.
    MonitorHolderReply holder;
    ASSERT_EQ(com.QueryMonitorHolder(1, &holder), 0);
    EXPECT_EQ(holder.pid, static_cast<DWORD>(other->pid));
    EXPECT_EQ(holder.name, std::string("test_zelvscd"));
    ASSERT_EQ(com.QueryMonitorHolder(0, &holder), 0);
    EXPECT_EQ(holder.pid, static_cast<DWORD>(::getpid()));
    // This process's stop ends its own run only.
    ASSERT_EQ(com.StopMonitor(), 0);
    EXPECT_EQ(Read(com).kind, ReportEnd);
    ASSERT_EQ(com.QueryMonitorHolder(1, &holder), 0);
    EXPECT_EQ(holder.pid, static_cast<DWORD>(other->pid));
    ASSERT_EQ(com.QueryMonitorHolder(0, &holder), 0);
    EXPECT_EQ(holder.pid, 0u);
}

TEST_F(Monitoring, AStartOrARecordForAReaderAnotherRunHoldsIsRefusedUntilThatRunStops) {
    struct Case {
        const char* name;
        bool holderAll;            // the holder used StartMonitor (every reader)
        std::vector<DWORD> asked;  // what the other process asks for
    };
    const Case cases[] = {
        {"all readers held, one asked", true, {1}},
        {"one reader held, the same asked", false, {0}},
        {"one reader held, a set with it asked", false, {1, 0}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Insert(0, 5, {0x90, 0x00});
        CDriverCom com;
        const DWORD held[] = {0};
        ASSERT_EQ(test.holderAll ? com.StartMonitor() : com.StartMonitorReaders(held), 0);
        {
            auto refused = RunOn(test.asked);
            ASSERT_EQ(refused->Next<char>(), char{1});  // its record, or its start, was refused
            // Nothing of the refused process reached the holder's reader.
            auto card = Card(0);
            EXPECT_EQ(Transmit(*card, kSelect), Bytes({0x90, 0x00}));
            EXPECT_EQ(Transmit(*card, kSelect), kNoRecord);
            EXPECT_EQ(Read(com).cmdId, 5u);
        }
        ASSERT_EQ(com.StopMonitor(), 0);
        EXPECT_EQ(Read(com).kind, ReportEnd);
        {
            auto after = RunOn(test.asked);
            EXPECT_EQ(after->Next<char>(), char{0});
        }
        for (DWORD reader : test.asked) EXPECT_TRUE(WaitUntilNobodyMonitors(reader));
    }
}

TEST_F(Monitoring, AStopFromAProcessWithoutARunDropsOnlyItsOwnRecords) {
    Insert(1, 20, {0x90, 0x00});  // this process's, for a run still to come
    auto other = RunOn({0});
    ASSERT_EQ(other->Next<char>(), char{0});
    ASSERT_EQ(CDriverCom().StopMonitor(), 0);
    // The other run goes on with its record...
    auto card0 = Card(0);
    EXPECT_EQ(Transmit(*card0, kSelect), Bytes({0x42, 0x90, 0x00}));
    EXPECT_EQ(other->Next<std::uint32_t>(), 900u);
    // ...and this process's record went.
    const DWORD mine[] = {1};
    CDriverCom com;
    ASSERT_EQ(com.StartMonitorReaders(mine), 0);
    auto card1 = Card(1);
    EXPECT_EQ(Transmit(*card1, kSelect), kNoRecord);
}

TEST_F(Monitoring, TheOwnerOfAReaderSetRunDyingEndsThatRunOnly) {
    auto other = RunOn({1});
    ASSERT_EQ(other->Next<char>(), char{0});
    Insert(0, 30, {0x90, 0x00});
    Insert(0, 31, {0x90, 0x00});
    CDriverCom com;
    const DWORD mine[] = {0};
    ASSERT_EQ(com.StartMonitorReaders(mine), 0);
    ::kill(other->pid, SIGKILL);
    ::waitpid(other->pid, nullptr, 0);
    other->pid = -1;
    // Its reader is free again, its record gone; this run is untouched.
    EXPECT_TRUE(WaitUntilNobodyMonitors(1));
    auto card1 = Card(1);
    EXPECT_EQ(Transmit(*card1, kSelect), kNoRecord);
    auto card0 = Card(0);
    EXPECT_EQ(Transmit(*card0, kSelect), Bytes({0x90, 0x00}));
    EXPECT_EQ(Read(com).cmdId, 30u);
}

TEST_F(Monitoring, AReaderSetIsChecked) {
    CDriverCom com;
    struct Case {
        const char* name;
        std::vector<BYTE> input;
        DWORD error;
    };
    const Case cases[] = {
        {"no reader", MonitorReaderSet{}.Build(), ERROR_INVALID_PARAMETER},
        {"a reader twice", MonitorReaderSet{{1, 1}}.Build(), ERROR_INVALID_PARAMETER},
        {"a count beyond the readers", {2, 0, 0, 0, 1, 0, 0, 0}, ERROR_INVALID_PARAMETER},
        {"a reader not served", MonitorReaderSet{{0, 2}}.Build(), ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        HANDLE device = CreateFileW(u"\\\\.\\ZelVirtualSmartCard", FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        EXPECT_FALSE(DeviceIoControl(device, IOCTL_ZELVSC_START_MONITOR_READERS, test.input.data(),
                                     static_cast<DWORD>(test.input.size()), nullptr, 0, &returned, nullptr));
        EXPECT_EQ(GetLastError(), test.error);
        CloseHandle(device);
    }
    MonitorHolderReply holder;
    EXPECT_NE(com.QueryMonitorHolder(2, &holder), 0);
}

}  // namespace

namespace {

// The report bound holds per run: one run that fills it gets "busy" while a
// run of another process on another reader goes on.
TEST_F(Monitoring, EachRunHasItsOwnReportBound) {
    ASSERT_EQ(m_daemon.Stop(), 0);
    ASSERT_TRUE(m_daemon.Start(m_dir.path(), {"--readers", "2", "--max-report-bytes", "65536"}));
    for (DWORD reader : {0u, 1u}) {
        std::vector<BYTE> load = LoadCardRequest{reader, {0x3B, 0x02, 0x14, 0x50}}.Build();
        ASSERT_EQ(CDriverCom().LoadCard(load.data(), static_cast<DWORD>(load.size())), 0);
    }
    auto other = RunOn({1});
    ASSERT_EQ(other->Next<char>(), char{0});
    CDriverCom com;
    for (DWORD id = 1; id <= 100; ++id) {
        std::vector<BYTE> bytes = DriverCommandRecord{0, id, {0x90, 0x00}}.Build();
        ASSERT_EQ(com.InsertCommand(bytes.data(), static_cast<DWORD>(bytes.size())), 0);
    }
    const DWORD mine[] = {0};
    ASSERT_EQ(com.StartMonitorReaders(mine), 0);
    auto card0 = Card(0);
    const std::vector<BYTE> apdu(1100, 0x00);  // a full-size report each
    DWORD performed = 0;
    std::uint32_t status = kCardOk;
    while (performed < 100) {
        auto reply = card0->Transmit(0, apdu);
        ASSERT_TRUE(reply);
        status = reply->header.status;
        if (status != kCardOk) break;
        ++performed;
    }
    EXPECT_EQ(status, kCardBusy);
    EXPECT_EQ(performed, 60u);  // 65536 / (1024 + 64), rounded down
    // The other run is not held up by this one's unread reports.
    auto card1 = Card(1);
    EXPECT_EQ(Transmit(*card1, kSelect), Bytes({0x42, 0x90, 0x00}));
    EXPECT_EQ(other->Next<std::uint32_t>(), 901u);
}

}  // namespace

namespace {

CommandPattern Exact(std::vector<BYTE> bytes, bool anyRest = false) {
    CommandPattern pattern;
    pattern.mask.assign(bytes.size(), 0xFF);
    pattern.value = std::move(bytes);
    pattern.anyRest = anyRest;
    return pattern;
}

}  // namespace

// A matching run: each command takes the first unconsumed record whose
// pattern matches, wherever it stands; a command none matches gets the run's
// status word and a kind-5 report with its bytes; the run's stop makes the
// next run strict again.
TEST_F(Monitoring, MatchingRunAnswersByCommand) {
    const std::vector<BYTE> readBinary = {0x00, 0xB0, 0x00, 0x00, 0x04};
    const std::vector<BYTE> probe = {0x80, 0xCA, 0x9F, 0x7F, 0x00};
    Insert(0, 1, {0x90, 0x00});        // SELECT
    Insert(0, 2, {0x01, 0x90, 0x00});  // READ BINARY at any offset
    Insert(0, 3, {0x02, 0x90, 0x00});  // SELECT again
    CDriverCom control;
    // Only the process whose run holds the reader may make it match.
    std::vector<CommandPattern> patterns = {Exact(kSelect), Exact({0x00, 0xB0}, true), Exact(kSelect)};
    patterns[1].value.push_back(0x00);
    patterns[1].mask.push_back(0x00);  // "00 B0 ?? *"
    EXPECT_NE(control.MatchCommands(0, 0x6D00, patterns), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    const DWORD reader0[] = {0};
    ASSERT_EQ(control.StartMonitorReaders(reader0), 0);
    // Patterns beyond the queue are refused.
    std::vector<CommandPattern> tooMany(4, Exact(kSelect));
    EXPECT_NE(control.MatchCommands(0, 0x6D00, tooMany), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(control.MatchCommands(0, 0x6D00, patterns), 0);

    auto card = Card(0);
    EXPECT_EQ(Transmit(*card, readBinary), (std::vector<BYTE>{0x01, 0x90, 0x00}));
    EXPECT_EQ(Transmit(*card, probe), (std::vector<BYTE>{0x6D, 0x00}));
    EXPECT_EQ(Transmit(*card, kSelect), (std::vector<BYTE>{0x90, 0x00}));
    EXPECT_EQ(Transmit(*card, readBinary), (std::vector<BYTE>{0x6D, 0x00}));  // its record is used up
    EXPECT_EQ(Transmit(*card, kSelect), (std::vector<BYTE>{0x02, 0x90, 0x00}));
    struct Expected {
        DWORD cmdId, kind;
        std::vector<BYTE> command;
    };
    const Expected expected[] = {{2, ReportPerformed, readBinary},
                                 {0, ReportUnmatched, probe},
                                 {1, ReportPerformed, kSelect},
                                 {0, ReportUnmatched, readBinary},
                                 {3, ReportPerformed, kSelect}};
    for (const Expected& e : expected) {
        const DriverReport report = Read(control);
        EXPECT_EQ(report.cmdId, e.cmdId);
        EXPECT_EQ(report.kind, e.kind);
        EXPECT_EQ(report.extra, e.command);
    }
    ASSERT_EQ(control.StopMonitor(), 0);

    // The next run of the same process is strict: list order, 6F 00 once
    // the records are used up.
    Insert(0, 4, {0x04, 0x90, 0x00});
    ASSERT_EQ(control.StartMonitorReaders(reader0), 0);
    EXPECT_EQ(Transmit(*card, probe), (std::vector<BYTE>{0x04, 0x90, 0x00}));
    EXPECT_EQ(Transmit(*card, probe), kNoRecord);
    ASSERT_EQ(control.StopMonitor(), 0);
}
