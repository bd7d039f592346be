// The monitoring run. No lock guards the command list: while a run goes on
// the owner leaves it alone, the worker only writes the records' status and
// m_nExecuted, and the owner reads m_nExecuted only after m_hWorkerDone,
// which the worker signals as its last act on the run.

#include "monitor/CMonitorRun.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "driver/CDriverCom.h"
#include "util/CUtil.h"
#include "vdriver/control_records.h"

CMonitorRun::CMonitorRun(DriverFactory factory) : m_factory(std::move(factory)) {}

CMonitorRun::~CMonitorRun() {
    if (m_worker.joinable()) {
        (void)AwaitWorkerEnd(SendStopMonitor(PlainWait) == DriverOk, PlainWait);
        m_bRunning = false;
    }
}

bool CMonitorRun::PlainWait(zelvsc::Event& done, DWORD timeoutMs) { return done.Wait(timeoutMs) == WAIT_OBJECT_0; }

CMonitorRun::StartOutcome CMonitorRun::Start(CommandList& commands, std::int32_t listReader, DWORD driverReader,
                                             CMonitorObserver* pObserver, const SliceFunction& slice) {
    StartOutcome outcome;
    if (m_bRunning || m_bHandingOver) return outcome;
    std::unique_ptr<CDriverCom> driver = m_factory();
    // A Stop that could not reach the driver left its run going there, with
    // its records queued: end it before handing over new ones.
    if (m_bStopOwed && driver->StopMonitor() == DriverOk) m_bStopOwed = false;
    // The index of the records by item number is made beside the hand-over,
    // on a thread of its own: a million records take it about 100 ms, which
    // the owner's thread would spend without a slice. That thread reads
    // only the records' item numbers, which nothing changes during Start.
    std::unordered_map<std::uint32_t, CommandRecord*> firstById;
    LONG last = DriverOk;
    {
        std::jthread indexer([&commands, &firstById](std::stop_token stop) {
            firstById.reserve(commands.size());
            std::size_t n = 0;
            for (const std::unique_ptr<CommandRecord>& record : commands) {
                // A refused hand-over starts no run: the index is not needed.
                if ((++n & 4095) == 0 && stop.stop_requested()) return;
                firstById.try_emplace(record->cmdId, record.get());
            }
        });
        m_bHandingOver = true;
        last = HandOver(*driver, commands, listReader, driverReader, pObserver, slice, &outcome.inserted);
        m_bHandingOver = false;
        if (last != DriverOk) indexer.request_stop();
    }
    outcome.insertedOk = last == DriverOk;

    const LONG start = last != DriverOk      ? last
                       : m_readerSet.empty() ? driver->StartMonitor()
                                             : driver->StartMonitorReaders(m_readerSet);
    if (start != DriverOk && GetLastError() == ERROR_BUSY) {
        // Another process monitors the reader: say which one.
        outcome.readerHeld = true;
        std::vector<DWORD> asked = m_readerSet;
        if (asked.empty()) {
            // Every reader was asked for: the list's own first.
            asked.push_back(driverReader);
            for (DWORD reader = 0; reader < MonitorReaderSet::kMaxReaders; ++reader) asked.push_back(reader);
        }
        for (DWORD reader : asked)
            if (driver->QueryMonitorHolder(reader, &outcome.holder) == DriverOk && outcome.holder.pid != 0) break;
    }
    if (start == DriverOk) {
        m_pCommands = &commands;
        m_pObserver = pObserver;
        m_firstById.swap(firstById);
        m_bRunning = true;
        m_nExecuted = 0;
        m_hWorkerDone.Reset();
        try {
            m_worker = std::thread(&CMonitorRun::Worker, this);
            outcome.started = true;
        } catch (const std::system_error&) {
            // No worker will signal: the event is set again here, and the
            // driver told that monitoring is off once more (below).
            m_hWorkerDone.Set();
            m_bRunning = false;
        }
    }
    // A start that fails (a refused insertion, a refused StartMonitor, no
    // worker) must not leave the records the driver took queued: they would
    // answer the next run's commands. StopMonitor drops them.
    if (!outcome.started) driver->StopMonitor();
    return outcome;
}

namespace {

// The batch request failed for a reason that says nothing about the records:
// the channel is not open, the driver does not know the request, or its reply
// could not be read. One InsertCommand per record then gives the answer. A
// record the driver refused (or one no request can carry) is not retried.
bool BatchUnavailable(LONG result, DWORD reason) {
    return result == DriverNotOpen || reason == ERROR_INVALID_FUNCTION || reason == ERROR_NOT_SUPPORTED ||
           reason == ERROR_INVALID_DATA;
}

}  // namespace

// Gives the same outcome as handing the records over one InsertCommand at a
// time in list order: every record up to and including the first refused
// one becomes StatusPending (those without data are not sent), and the
// count is the records the driver queued.
LONG CMonitorRun::HandOver(CDriverCom& driver, CommandList& commands, std::int32_t listReader, DWORD driverReader,
                           CMonitorObserver* pObserver, const SliceFunction& slice, int* pInserted) {
    CUtil util;
    const std::size_t total = commands.size();
    bool single = false;  // the channel takes one record per request
    std::vector<DriverCommandRecord> batch;
    std::vector<std::size_t> batchAt;  // list position of each batch record
    batch.reserve(kSliceRecords);
    batchAt.reserve(kSliceRecords);
    std::size_t next = 0;
    while (next < total) {
        const std::size_t end = std::min(total, next + kSliceRecords);
        batch.clear();
        batchAt.clear();
        for (std::size_t i = next; i < end; ++i) {
            const CommandRecord* record = commands[i].get();
            if (!record->data.empty()) {
                batch.push_back(DriverCommandRecord{driverReader, record->cmdId, record->data});
                batchAt.push_back(i);
            }
        }
        // reached: the records passed in this slice (the refused one too).
        std::size_t reached = end;
        LONG result = DriverOk;
        std::size_t accepted = 0;
        if (!single && !batch.empty()) {
            result = driver.InsertCommands(batch, &accepted);
            if (result != DriverOk && BatchUnavailable(result, GetLastError())) single = true;
            else if (result != DriverOk) reached = batchAt[accepted] + 1;
        }
        if (single) {
            result = DriverOk;
            for (std::size_t j = accepted; j < batch.size(); ++j) {
                std::vector<BYTE> built = util.ToDriverRecord(driverReader, commands[batchAt[j]].get());
                result = driver.InsertCommand(built.data(), static_cast<DWORD>(built.size()));
                if (result != DriverOk) {
                    reached = batchAt[j] + 1;
                    break;
                }
                ++accepted;
            }
        }
        *pInserted += static_cast<int>(accepted);
        for (std::size_t i = next; i < reached; ++i) {
            commands[i]->readerIndex = listReader;
            commands[i]->status = StatusPending;
            if (pObserver) pObserver->OnRecordQueued(commands[i].get());
        }
        if (result != DriverOk) return result;
        next = reached;
        if (slice && !slice(next, total)) break;
    }
    return DriverOk;
}

void CMonitorRun::Worker() {
    std::unique_ptr<CDriverCom> driver = m_factory();
    {
        std::lock_guard lock(m_workerDriverMutex);
        m_pWorkerDriver = driver.get();
        if (m_bWorkerCancelled) driver->CancelPending();
    }
    for (;;) {
        std::vector<BYTE> report;
        if (driver->ReadReport(&report) != DriverOk) break;
        if (OnDriverReport(std::move(report)) != 0) break;
    }
    {
        std::lock_guard lock(m_workerDriverMutex);
        m_pWorkerDriver = nullptr;
    }
    m_hWorkerDone.Set();
}

LONG CMonitorRun::OnDriverReport(std::vector<BYTE> report) {
    if (report.size() < DriverReport::kHeaderSize) return 6;
    if (zelvsc::driver::GetU32LE(report.data() + 4) == ReportEnd) return 8;
    if (zelvsc::driver::GetU32LE(report.data() + 4) == ReportUnmatched) {
        // No record was performed: the observer hears of the command.
        if (m_pObserver) {
            report.erase(report.begin(), report.begin() + DriverReport::kHeaderSize);
            m_pObserver->OnUnmatchedCommand(std::move(report));
        }
        return 0;
    }
    const std::uint32_t cmdId = zelvsc::driver::GetU32LE(report.data());
    CommandRecord* match = nullptr;
    if (m_bRunning) {
        auto found = m_firstById.find(cmdId);
        if (found != m_firstById.end()) match = found->second;
    } else if (m_pCommands) {
        for (const std::unique_ptr<CommandRecord>& record : *m_pCommands) {
            if (record->cmdId == cmdId) {
                match = record.get();
                break;
            }
        }
    }
    if (match) {
        match->status = StatusProcessed;
        if (m_pObserver) {
            report.erase(report.begin(), report.begin() + DriverReport::kHeaderSize);
            m_pObserver->OnRecordConsumed(match, std::move(report));
        }
    }
    ++m_nExecuted;
    return 0;
}

void CMonitorRun::CancelWorkerRead() {
    std::lock_guard lock(m_workerDriverMutex);
    m_bWorkerCancelled = true;
    if (m_pWorkerDriver) m_pWorkerDriver->CancelPending();
}

// StopMonitor on a thread of its own, so that a driver that stalls cannot
// hold the caller: after kStopReplyLimitMs the request is cancelled. Opening
// the device gives up by itself when the driver does not greet it (devio's
// welcome limit), so this returns within that limit and kStopReplyLimitMs.
LONG CMonitorRun::SendStopMonitor(const WaitFunction& wait) {
    struct Shared {
        std::mutex mutex;
        CDriverCom* driver = nullptr;
        bool cancelled = false;
        LONG result = DriverNotOpen;
        zelvsc::ManualResetEvent done{false};
    };
    auto shared = std::make_shared<Shared>();
    DriverFactory factory = m_factory;
    std::thread sender([factory, shared] {
        std::unique_ptr<CDriverCom> driver = factory();
        {
            std::lock_guard lock(shared->mutex);
            shared->driver = driver.get();
            if (shared->cancelled) driver->CancelPending();
        }
        const LONG result = driver->StopMonitor();
        {
            std::lock_guard lock(shared->mutex);
            shared->driver = nullptr;
            shared->result = result;
        }
        shared->done.Set();
    });
    if (!wait(shared->done, kStopReplyLimitMs)) {
        {
            std::lock_guard lock(shared->mutex);
            shared->cancelled = true;
            if (shared->driver) shared->driver->CancelPending();
        }
        wait(shared->done, INFINITE);
    }
    sender.join();
    return shared->result;
}

// Waits for the worker to end after StopMonitor went out (or could not).
// When the driver did not take the stop, no end report will come; otherwise
// the worker gets kWorkerEndLimitMs to read it. After that its read is ended
// from here. False when the worker had to be ended so.
bool CMonitorRun::AwaitWorkerEnd(bool stopDelivered, const WaitFunction& wait) {
    bool ended = stopDelivered && wait(m_hWorkerDone, kWorkerEndLimitMs);
    if (!ended && !m_hWorkerDone.IsSet()) {
        CancelWorkerRead();
        wait(m_hWorkerDone, INFINITE);
    } else {
        ended = true;
    }
    if (m_worker.joinable()) m_worker.join();
    m_bWorkerCancelled = false;
    return ended;
}

CMonitorRun::StopOutcome CMonitorRun::Stop(const WaitFunction& wait) {
    StopOutcome outcome;
    // The count is the worker's until it has been waited for.
    if (!m_bRunning) {
        outcome.executed = m_nExecuted;
        return outcome;
    }
    const LONG result = SendStopMonitor(wait);
    outcome.stopDelivered = result == DriverOk;
    outcome.workerEnded = AwaitWorkerEnd(outcome.stopDelivered, wait);
    m_bStopOwed = !outcome.stopDelivered;
    m_bRunning = false;
    m_firstById.clear();
    outcome.executed = m_nExecuted;
    return outcome;
}
