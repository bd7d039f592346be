// CMonitorRun without a window: the hand-over, the marking of records with
// the consuming command, the worker's end, and the bounded stop, over a
// substitute channel that records what it is asked and can stall.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "driver/CDriverCom.h"
#include "monitor/CMonitorRun.h"
#include "vdriver/control_records.h"

namespace {

// What all channels of one test share: the driver's side.
struct FakeDriver {
    std::mutex mutex;
    // ReadReport and a stalled StopMonitor both wait here, possibly from different channels and
    // with different conditions. A change to reports, readsEnd or a channel's m_cancelled
    // therefore needs notify_all; waking a single waiter could pick one whose condition is still
    // false.
    std::condition_variable changed;
    std::deque<std::vector<BYTE>> reports;
    std::vector<DriverCommandRecord> inserted;
    int refuseInsertAt = -1;  // the n-th InsertCommand (from 0) is refused
    bool refuseStart = false;
    bool stallStop = false;  // StopMonitor blocks until cancelled
    bool readsEnd = false;   // every read fails from now on
    int starts = 0, stops = 0;

    void Push(std::vector<BYTE> report) {
        std::lock_guard lock(mutex);
        reports.push_back(std::move(report));
        changed.notify_all();
    }
};

class FakeChannel : public CDriverCom {
public:
    explicit FakeChannel(FakeDriver& driver) : m_driver(driver) {}
    LONG InsertCommand(const BYTE* pRecord, DWORD nLength) override {
        std::lock_guard lock(m_driver.mutex);
        // The number of records kept so far serves as the index of this insertion: with
        // refuseInsertAt 1, one record is taken and the next refused. The reset to -1 makes the
        // refusal happen once, so a Start that wrongly carried on would get its later records
        // accepted and fail the expectations.
        if (static_cast<int>(m_driver.inserted.size()) == m_driver.refuseInsertAt) {
            m_driver.refuseInsertAt = -1;
            return DriverReadFailed;
        }
        m_driver.inserted.push_back(*DriverCommandRecord::Parse({pRecord, nLength}));
        return DriverOk;
    }
    LONG StartMonitor() override {
        std::lock_guard lock(m_driver.mutex);
        ++m_driver.starts;
        return m_driver.refuseStart ? DriverMonitorFailed : DriverOk;
    }
    // A stalled stop returns only after CancelPending on this same channel, and it leaves the
    // inserted records in place. A normal stop drops them and queues an end report behind any
    // reports still unread, so the worker reads those first.
    LONG StopMonitor() override {
        std::unique_lock lock(m_driver.mutex);
        ++m_driver.stops;
        if (m_driver.stallStop) {
            m_driver.changed.wait(lock, [this] { return m_cancelled; });
            return DriverMonitorFailed;
        }
        m_driver.inserted.clear();
        m_driver.reports.push_back(DriverReport{0, ReportEnd, {}}.Build());
        m_driver.changed.notify_all();
        return DriverOk;
    }
    LONG ReadReport(std::vector<BYTE>* pReport) override {
        std::unique_lock lock(m_driver.mutex);
        m_driver.changed.wait(lock, [this] { return m_cancelled || m_driver.readsEnd || !m_driver.reports.empty(); });
        // Cancellation and readsEnd win over reports still in the queue, so a test that wants a
        // report processed must see it processed before it sets either.
        if (m_cancelled || m_driver.readsEnd) return DriverReadFailed;
        *pReport = std::move(m_driver.reports.front());
        m_driver.reports.pop_front();
        return DriverOk;
    }
    // The flag belongs to one channel and is not reset, so later reads on this channel fail too,
    // while waiters on other channels wake, check their own flag and go back to waiting.
    void CancelPending() override {
        std::lock_guard lock(m_driver.mutex);
        m_cancelled = true;
        m_driver.changed.notify_all();
    }

private:
    FakeDriver& m_driver;
    bool m_cancelled = false;  // under m_driver.mutex
};

// consumed grows while the test polls Count(), hence the lock on both sides. queued is filled
// during Start and read only after Start has returned, so it goes without one.
struct Seen : CMonitorObserver {
    std::mutex mutex;
    std::vector<CommandRecord*> queued;
    std::vector<std::pair<std::uint32_t, std::vector<BYTE>>> consumed;
    void OnRecordQueued(CommandRecord* pRecord) override { queued.push_back(pRecord); }
    void OnRecordConsumed(CommandRecord* pRecord, std::vector<BYTE> command) override {
        std::lock_guard lock(mutex);
        consumed.emplace_back(pRecord->cmdId, std::move(command));
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return consumed.size();
    }
};

class MonitorRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The channels' own device is never there: every real operation fails.
        setenv("ZELVSC_DEVDIR", "/nonexistent-zelvsc-devdir", 1);
    }
    // The returned pointer stays good while the list grows, because the list owns each record
    // through a unique_ptr. It dangles after commands.clear().
    CommandRecord* Add(std::uint32_t id, std::vector<BYTE> data) {
        auto record = std::make_unique<CommandRecord>();
        record->cmdId = id;
        record->data = std::move(data);
        commands.push_back(std::move(record));
        return commands.back().get();
    }
    std::vector<BYTE> Performed(std::uint32_t id, std::vector<BYTE> apdu) {
        return DriverReport{id, ReportPerformed, std::move(apdu)}.Build();
    }
    // Polls on the test's thread every millisecond and gives up after about 5 s, so a worker that
    // never gets there fails the test instead of hanging it.
    bool WaitFor(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    FakeDriver driver;
    CommandList commands;
    Seen seen;
    // Declared last and so destroyed first, while the driver, the records and the observer it uses
    // still exist.
    CMonitorRun run{[this] { return std::make_unique<FakeChannel>(driver); }};
};

TEST_F(MonitorRun, HandsOverRecordsWithDataAndMarksTheFirstOfEachIdWithItsCommand) {
    CommandRecord* first = Add(7, {0x90, 0x00});
    CommandRecord* empty = Add(8, {});
    CommandRecord* twin = Add(7, {0x6A, 0x82});
    // The two reader numbers differ on purpose: 2 is written into the records of the list, 5 goes
    // to the driver inside each inserted record.
    const CMonitorRun::StartOutcome started = run.Start(commands, 2, 5, &seen);
    EXPECT_TRUE(started.started);
    EXPECT_TRUE(started.insertedOk);
    EXPECT_EQ(started.inserted, 2);
    ASSERT_EQ(driver.inserted.size(), 2u);
    EXPECT_EQ(driver.inserted[0].readerIndex, 5u);
    EXPECT_EQ(driver.inserted[1].data, (std::vector<BYTE>{0x6A, 0x82}));
    EXPECT_EQ(seen.queued, (std::vector<CommandRecord*>{first, empty, twin}));
    for (const auto& record : commands) {
        EXPECT_EQ(record->status, StatusPending);
        EXPECT_EQ(record->readerIndex, 2);
    }

    driver.Push(Performed(7, {0x00, 0xA4, 0x04, 0x00}));
    driver.Push(Performed(7, {0x00, 0xB0}));
    driver.Push(Performed(99, {0x01}));  // counted, marks nothing
    driver.Push(Performed(8, {}));
    // Four reports but three callbacks, since id 99 matches no record. The report for id 8 was
    // pushed last, so the third callback also means that the other reports have been read.
    ASSERT_TRUE(WaitFor([&] { return seen.Count() == 3; }));
    const CMonitorRun::StopOutcome stopped = run.Stop();
    EXPECT_TRUE(stopped.stopDelivered);
    EXPECT_TRUE(stopped.workerEnded);
    EXPECT_EQ(stopped.executed, 4u);
    EXPECT_FALSE(run.IsRunning());
    EXPECT_EQ(first->status, StatusProcessed);
    EXPECT_EQ(twin->status, StatusPending);  // the first record of the id takes every report
    // Marking goes by id alone: this record had no data and was not handed over, yet a report with
    // its id marks it.
    EXPECT_EQ(empty->status, StatusProcessed);
    ASSERT_EQ(seen.consumed.size(), 3u);
    EXPECT_EQ(seen.consumed[0], (std::pair<std::uint32_t, std::vector<BYTE>>{7, {0x00, 0xA4, 0x04, 0x00}}));
    EXPECT_EQ(seen.consumed[1].second, (std::vector<BYTE>{0x00, 0xB0}));
    EXPECT_EQ(seen.consumed[2], (std::pair<std::uint32_t, std::vector<BYTE>>{8, {}}));
}

TEST_F(MonitorRun, AFailedStartWithdrawsWhatTheDriverTook) {
    struct Case {
        const char* name;
        int refuseInsertAt;
        bool refuseStart;
        int inserted;
        bool insertedOk;
    };
    // In the first case one record is taken and the second refused, so the third is not reached.
    // In the second case all three go over and only StartMonitor fails, which leaves insertedOk
    // true. Both must end in exactly one StopMonitor.
    for (const Case& c :
         {Case{"refused second insertion", 1, false, 1, false}, Case{"refused StartMonitor", -1, true, 3, true}}) {
        SCOPED_TRACE(c.name);
        FakeDriver fresh;
        CMonitorRun own{[&fresh] { return std::make_unique<FakeChannel>(fresh); }};
        fresh.refuseInsertAt = c.refuseInsertAt;
        fresh.refuseStart = c.refuseStart;
        commands.clear();
        Add(1, {0x01});
        Add(2, {0x02});
        Add(3, {0x03});
        const CMonitorRun::StartOutcome started = own.Start(commands, 0, 0, nullptr);
        EXPECT_FALSE(started.started);
        EXPECT_EQ(started.inserted, c.inserted);
        EXPECT_EQ(started.insertedOk, c.insertedOk);
        EXPECT_EQ(fresh.stops, 1);
        EXPECT_TRUE(fresh.inserted.empty());
        // The event must be set even though monitoring did not start, or a caller waiting on it
        // would block.
        EXPECT_TRUE(own.WorkerDone().IsSet());
        EXPECT_FALSE(own.IsRunning());
        // Records after the refused insertion keep their status.
        EXPECT_EQ(commands[2]->status, c.refuseInsertAt == 1 ? StatusLoaded : StatusPending);
    }
}

TEST_F(MonitorRun, TheWorkerEndsOnTheEndReportAShortReportOrAFailedRead) {
    for (int ending = 0; ending < 3; ++ending) {
        SCOPED_TRACE(ending);
        FakeDriver fresh;
        CMonitorRun own{[&fresh] { return std::make_unique<FakeChannel>(fresh); }};
        commands.clear();
        Add(1, {0x01});
        ASSERT_TRUE(own.Start(commands, 0, 0, nullptr).started);
        // Each ending comes after one performed report, so a count of 1 shows that neither the end
        // report, the short report nor the failed read is counted.
        fresh.Push(Performed(1, {}));
        if (ending == 0) {
            fresh.Push(DriverReport{0, ReportEnd, {}}.Build());
        } else if (ending == 1) {
            fresh.Push({0x01, 0x00, 0x00, 0x00});
        } else {
            // The report must be processed before readsEnd is set; otherwise the fake would fail
            // the read with the report still queued and the count would stay 0.
            ASSERT_TRUE(WaitFor([&] { return commands[0]->status == StatusProcessed; }));
            std::lock_guard lock(fresh.mutex);
            fresh.readsEnd = true;
            fresh.changed.notify_all();
        }
        EXPECT_EQ(own.WorkerDone().Wait(5000), WAIT_OBJECT_0);
        EXPECT_TRUE(own.IsRunning());  // until Stop
        EXPECT_EQ(own.Executed(), 1u);
        const CMonitorRun::StopOutcome stopped = own.Stop();
        EXPECT_EQ(stopped.executed, 1u);
        EXPECT_TRUE(stopped.workerEnded);
    }
}

// A driver that never answers StopMonitor: Stop ends within its limits, says
// so, and the next Start sends the stop that could not go out first.
TEST_F(MonitorRun, StopAgainstAStalledDriverEndsInBoundedTimeAndIsOwedToTheNextStart) {
    Add(1, {0x01});
    ASSERT_TRUE(run.Start(commands, 0, 0, nullptr).started);
    // Set only after Start, so that just the stop of this run stalls.
    driver.stallStop = true;
    const auto begin = std::chrono::steady_clock::now();
    const CMonitorRun::StopOutcome stopped = run.Stop();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(stopped.stopDelivered);
    EXPECT_FALSE(stopped.workerEnded);
    EXPECT_LT(took, std::chrono::milliseconds(CMonitorRun::kStopReplyLimitMs + 2000));
    // The event is set although workerEnded is false, so code that waits on it is not held up by a
    // driver that does not answer.
    EXPECT_TRUE(run.WorkerDone().IsSet());

    driver.stallStop = false;
    ASSERT_TRUE(run.Start(commands, 0, 0, nullptr).started);
    EXPECT_EQ(driver.stops, 2);  // the owed stop, before the new records went over
    // The stalled stop left the first run's record with the fake. The owed stop clears it and the
    // new run adds one, giving 1; without that stop there would be 2, and with the stop sent after
    // the insertion 0.
    EXPECT_EQ(driver.inserted.size(), 1u);
    EXPECT_TRUE(run.Stop().stopDelivered);
}

}  // namespace
