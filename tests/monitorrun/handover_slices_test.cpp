// CMonitorRun's hand-over over a channel that takes many records per
// request: slices, the stop at a record refused inside a batch, a hand-over
// ended from the slice function, and no Start nested in it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "driver/CDriverCom.h"
#include "monitor/CMonitorRun.h"
#include "vdriver/control_records.h"

namespace {

// Drives CMonitorRun::Start with 1300 records over a fake batch channel and checks where the
// hand-over ends and in what state it leaves the records. Start gets its channels from the
// fixture's factory, and each BatchChannel writes its counts into the test's one BatchDriver,
// which the test reads after Start has returned. refuseAt has to be set before Start, because
// InsertCommands compares it with the running total over all batches, not with a position inside
// one batch.
struct BatchDriver {
    std::mutex mutex;
    std::vector<std::size_t> batchSizes;  // records per InsertCommands call
    std::size_t queued = 0;
    std::size_t singles = 0;                              // InsertCommand calls
    std::size_t refuseAt = static_cast<std::size_t>(-1);  // n-th record (from 0) refused
    int starts = 0, stops = 0;
};

class BatchChannel : public CDriverCom {
public:
    explicit BatchChannel(BatchDriver& driver) : m_driver(driver) {}
    LONG InsertCommands(std::span<const DriverCommandRecord> records, std::size_t* pAccepted) override {
        std::lock_guard lock(m_driver.mutex);
        m_driver.batchSizes.push_back(records.size());
        std::size_t accepted = 0;
        for (; accepted < records.size(); ++accepted) {
            // The refused record is not counted, so queued stays equal to refuseAt and a further
            // batch would be refused at its first record.
            if (m_driver.queued == m_driver.refuseAt) break;
            ++m_driver.queued;
        }
        *pAccepted = accepted;
        // A partly taken batch reports failure, yet *pAccepted still holds the number taken before
        // the refusal; the expected count of 1000 depends on both.
        if (accepted == records.size()) return DriverOk;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return DriverReadFailed;
    }
    LONG InsertCommand(const BYTE*, DWORD) override {
        std::lock_guard lock(m_driver.mutex);
        ++m_driver.singles;
        return DriverReadFailed;
    }
    LONG StartMonitor() override { return ++m_driver.starts, DriverOk; }
    LONG StopMonitor() override { return ++m_driver.stops, DriverOk; }
    // The first read already returns the end report, so the worker can finish without waiting for
    // a Stop.
    LONG ReadReport(std::vector<BYTE>* pReport) override {
        *pReport = DriverReport{0, ReportEnd, {}}.Build();
        return DriverOk;
    }

private:
    BatchDriver& m_driver;
};

struct Queued : CMonitorObserver {
    std::vector<CommandRecord*> records;
    void OnRecordQueued(CommandRecord* pRecord) override { records.push_back(pRecord); }
};

class HandOverSlices : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZELVSC_DEVDIR", "/nonexistent-zelvsc-devdir", 1);
        for (std::uint32_t i = 0; i < 1300; ++i) {
            auto record = std::make_unique<CommandRecord>();
            record->cmdId = i + 1;
            // The record at index 700 has no data, so it is reached but not handed over. From
            // there on the list index runs one ahead of the count of records sent: the record with
            // count 1000 sits at index 1001.
            if (i != 700) record->data = {0x90, 0x00};
            commands.push_back(std::move(record));
        }
    }

    BatchDriver driver;
    CommandList commands;
    Queued queued;
    // Declared after driver, so it is destroyed first; its channels hold references to driver.
    CMonitorRun run{[this] { return std::make_unique<BatchChannel>(driver); }};
};

TEST_F(HandOverSlices, ARecordRefusedInsideABatchEndsTheHandOverAsASingleInsertWould) {
    driver.refuseAt = 1000;  // the 1001st record with data: list position 1001
    std::vector<std::size_t> slices;
    const CMonitorRun::StartOutcome outcome =
        run.Start(commands, 3, 0, &queued, [&](std::size_t reached, std::size_t total) {
            EXPECT_EQ(total, 1300u);
            slices.push_back(reached);
            return true;
        });
    EXPECT_EQ(outcome.inserted, 1000);
    EXPECT_FALSE(outcome.insertedOk);
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(driver.stops, 1);     // what the driver took is withdrawn
    EXPECT_EQ(driver.singles, 0u);  // a refusal is not retried one by one
    // The slice function ran once, after the first slice. The second slice holds the refusal and
    // is not announced.
    EXPECT_EQ(slices, (std::vector<std::size_t>{CMonitorRun::kSliceRecords}));
    for (std::size_t size : driver.batchSizes) EXPECT_LE(size, CMonitorRun::kSliceRecords);
    // 1000 accepted records, the empty one at index 700 and the refused one itself make 1002.
    ASSERT_EQ(queued.records.size(), 1002u);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const bool reached = i <= 1001;
        if (reached) {
            EXPECT_EQ(queued.records[i], commands[i].get());
        }
        EXPECT_EQ(commands[i]->status, reached ? StatusPending : StatusLoaded) << i;
        EXPECT_EQ(commands[i]->readerIndex, reached ? 3 : -1) << i;
    }
}

TEST_F(HandOverSlices, TheSliceFunctionEndsTheHandOverAndNoStartNestsInIt) {
    CommandList other;
    other.push_back(std::make_unique<CommandRecord>());
    other.back()->data = {0x90, 0x00};
    bool nestedRefused = false;
    const CMonitorRun::StartOutcome outcome = run.Start(commands, 0, 0, &queued, [&](std::size_t, std::size_t) {
        EXPECT_TRUE(run.IsHandingOver());
        const CMonitorRun::StartOutcome nested = run.Start(other, 0, 0, nullptr);
        nestedRefused = !nested.started && nested.inserted == 0 && other.back()->status == StatusLoaded;
        // Returning false ends the hand-over after the first slice but is no failure: Start still
        // goes on to StartMonitor with what the driver has.
        return false;
    });
    EXPECT_TRUE(nestedRefused);
    EXPECT_FALSE(run.IsHandingOver());
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.insertedOk);
    // Holds only while a slice is at most 700 records, since the empty record at index 700 would
    // otherwise lower the count.
    EXPECT_EQ(outcome.inserted, static_cast<int>(CMonitorRun::kSliceRecords));
    EXPECT_EQ(queued.records.size(), CMonitorRun::kSliceRecords);
    EXPECT_EQ(commands[CMonitorRun::kSliceRecords]->status, StatusLoaded);
    EXPECT_EQ(driver.starts, 1);
    EXPECT_TRUE(run.Stop().stopDelivered);
}

}  // namespace
