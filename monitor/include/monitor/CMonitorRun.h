#pragma once
// One monitoring run over a command list: Start hands every record to the
// driver for one reader and starts the worker that reads the driver's
// reports; each report marks the first record of its id as processed; Stop
// ends the run within a bounded time whatever the driver does. The object
// may run one monitoring at a time, any number of times after another.
//
// Threads: Start and Stop run on the owner's thread. While a run goes on the
// worker writes the records' status and the report count, and the owner
// leaves the command list alone; the count is read after Stop (or once
// WorkerDone is signalled). The worker never waits for the owner's thread:
// whatever its observer does with a report must not wait for it either.
// The owner's waits go through a wait function of its choice, so that a
// user-interface thread can keep handling its events meanwhile.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/sync.h"
#include "platform/wintypes.h"
#include "util/CommandRecord.h"
#include "vdriver/control_records.h"

class CDriverCom;

class CMonitorObserver {
public:
    virtual ~CMonitorObserver() = default;
    // Start set the record's status to StatusPending (whether or not it was
    // handed over). On the owner's thread.
    virtual void OnRecordQueued(CommandRecord* pRecord) { (void)pRecord; }
    // A report marked the record as processed; command holds the report's
    // bytes after its 8-byte header (the command APDU that consumed the
    // record, as much as the report carries). On the worker thread.
    virtual void OnRecordConsumed(CommandRecord* pRecord, std::vector<BYTE> command) {
        (void)pRecord;
        (void)command;
    }
    // In a matching run (CDriverCom::MatchCommands), the host sent a command
    // no record matched; command holds its bytes (as much as the report
    // carries). On the worker thread.
    virtual void OnUnmatchedCommand(std::vector<BYTE> command) { (void)command; }
};

class CMonitorRun {
public:
    using DriverFactory = std::function<std::unique_ptr<CDriverCom>()>;
    // Waits until done is signalled or timeoutMs passed (INFINITE: no limit);
    // true when signalled.
    using WaitFunction = std::function<bool(zelvsc::Event& done, DWORD timeoutMs)>;

    // How long Stop lets the driver take to answer StopMonitor, and how long
    // it then lets the worker take to see the end report, before it ends the
    // worker's read itself. The driver answers both at once; only a stalled
    // driver comes near these.
    static constexpr DWORD kStopReplyLimitMs = 3000;
    static constexpr DWORD kWorkerEndLimitMs = 3000;

    // factory gives a new channel to the driver for each use (the worker
    // keeps its own for its whole run).
    explicit CMonitorRun(DriverFactory factory);
    CMonitorRun(const CMonitorRun&) = delete;
    CMonitorRun& operator=(const CMonitorRun&) = delete;
    // Ends a worker that still runs (as EndWorker does).
    ~CMonitorRun();

    struct StartOutcome {
        int inserted = 0;        // records the driver accepted
        bool insertedOk = true;  // the last insertion (if any) was accepted
        bool started = false;    // monitoring runs and the worker reads
        // Refused because another process monitors a reader this start
        // needs: holder names it (pid 0 when it ended meanwhile).
        bool readerHeld = false;
        MonitorHolderReply holder;
    };
    // The readers the next Starts monitor: all of them (the default, an
    // empty set), or only these, so that other processes may monitor the
    // others meanwhile.
    void SetReaderSet(std::vector<DWORD> readers) { m_readerSet = std::move(readers); }
    // Hands the records of commands, in list order, to the driver's reader
    // driverReader: each record's readerIndex becomes listReader, a record
    // with data goes over (one without data does not), and each record
    // reached becomes StatusPending; the first refused insertion ends the
    // hand-over. Then StartMonitor and the worker. A
    // start that fails withdraws what the driver took with StopMonitor, so
    // that the queued records cannot answer the next run's commands. A stop
    // that could not reach the driver earlier is sent first. Nothing happens
    // while a run goes on (started false, inserted 0). commands must not
    // change until Stop.
    //
    // The records go over in slices of kSliceRecords, each in as few
    // requests as the channel allows (CDriverCom::InsertCommands). A channel
    // that cannot take many records at once (not open, an older driver that
    // does not know the request, a reply that cannot be read) gets the rest
    // of the list one InsertCommand at a time, with the same outcome. After
    // each slice slice(reached, total) is called, when given: reached
    // records of total were handed over or passed (and are StatusPending);
    // it may handle events, and returning false ends the hand-over there,
    // as if the list ended after the records reached (monitoring then
    // starts with them). The hand-over does not nest: a Start from within
    // slice does nothing.
    using SliceFunction = std::function<bool(std::size_t reached, std::size_t total)>;
    static constexpr std::size_t kSliceRecords = 512;
    StartOutcome Start(CommandList& commands, std::int32_t listReader, DWORD driverReader, CMonitorObserver* pObserver,
                       const SliceFunction& slice = {});
    // Start is handing the records over (its slice function runs).
    bool IsHandingOver() const { return m_bHandingOver; }

    struct StopOutcome {
        bool stopDelivered = false;  // the driver took StopMonitor
        bool workerEnded = false;    // the worker ended by itself
        DWORD executed = 0;          // reports handled in the run
    };
    // Sends StopMonitor within kStopReplyLimitMs and waits for the worker
    // (ending its read after kWorkerEndLimitMs); every wait goes through
    // wait. Without a running monitoring it does nothing and gives the
    // count of the last run.
    StopOutcome Stop(const WaitFunction& wait = PlainWait);

    bool IsRunning() const { return m_bRunning; }
    // Signalled whenever no worker runs: also when the worker ended by
    // itself (end report, failed read, short report) before Stop.
    zelvsc::Event& WorkerDone() { return m_hWorkerDone; }
    // Reports handled since the last Start; read it after Stop or once
    // WorkerDone is signalled.
    DWORD Executed() const { return m_nExecuted; }

    // One report: 0 to go on reading; 6 for a short report (under 8 bytes)
    // and 8 for the end report, which end the worker. Counts every other
    // report and marks the first record of its id, if any (while no run
    // goes on, the first of the list last started). On the worker thread.
    LONG OnDriverReport(std::vector<BYTE> report);

    // The plain wait, which handles nothing meanwhile.
    static bool PlainWait(zelvsc::Event& done, DWORD timeoutMs);

private:
    // The hand-over of Start; gives the last insertion's result.
    LONG HandOver(CDriverCom& driver, CommandList& commands, std::int32_t listReader, DWORD driverReader,
                  CMonitorObserver* pObserver, const SliceFunction& slice, int* pInserted);
    void Worker();
    LONG SendStopMonitor(const WaitFunction& wait);
    bool AwaitWorkerEnd(bool stopDelivered, const WaitFunction& wait);
    void CancelWorkerRead();

    DriverFactory m_factory;
    CommandList* m_pCommands = nullptr;
    CMonitorObserver* m_pObserver = nullptr;
    bool m_bRunning = false;
    bool m_bHandingOver = false;
    DWORD m_nExecuted = 0;
    zelvsc::ManualResetEvent m_hWorkerDone{true};
    std::thread m_worker;
    // The last Stop could not deliver StopMonitor; the next Start sends it.
    bool m_bStopOwed = false;
    // The worker's channel while it runs, for CancelWorkerRead.
    std::mutex m_workerDriverMutex;
    CDriverCom* m_pWorkerDriver = nullptr;  // under m_workerDriverMutex
    bool m_bWorkerCancelled = false;        // under m_workerDriverMutex
    std::vector<DWORD> m_readerSet;
    // The first record of each id, built when monitoring starts.
    std::unordered_map<std::uint32_t, CommandRecord*> m_firstById;
};
