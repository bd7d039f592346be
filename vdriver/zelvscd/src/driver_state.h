#pragma once
// What the virtual reader driver holds: its readers (each a ReaderService
// with a card, a queue of command records, the run that holds it, its ring
// holder and its relay), the monitoring runs and the reports they have not
// read yet. No I/O here; the server turns requests into
// these calls and pushes what the callbacks announce.
//
// A reader's next records may also sit in a record ring, which a plugin
// answers from on its own. Whatever changes a reader's card, its queue other
// than at the end, or the run that holds it first asks for the reader's ring
// back (the takeBack callback, before anything changes): that rule is kept
// here, in every call that makes such a change, and by no caller.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "monitor_run.h"
#include "platform/wintypes.h"
#include "reader_service.h"

namespace zelvsc::daemon {

// The answer a card gives to a command APDU it holds no record for
// ("no precise diagnosis").
inline constexpr std::uint8_t kNoRecordStatusWord[2] = {0x6F, 0x00};

// Upper bounds on what the queues hold, so that a runaway client cannot eat
// the machine: records plus unread reports, and the bytes of queued records.
inline constexpr std::size_t kMaxQueuedEntries = 1u << 20;
inline constexpr std::size_t kMaxQueuedRecordBytes = 256u << 20;
// The memory the unread reports of one run may take by default, each counted
// with its bookkeeping: a transmit that would queue a report beyond it is not
// performed.
inline constexpr std::size_t kMaxQueuedReportBytes = 64u << 20;
inline constexpr std::size_t kReportEntryOverhead = 64;
// Memory is given back once this much was queued (counted as it costs) and a
// queue has emptied.
inline constexpr std::size_t kReleaseAfterBytes = 4u << 20;

class DriverState {
public:
    using ReaderCallback = std::function<void(std::uint32_t reader)>;
    // The readers (a mask) whose rings must be taken back now.
    using TakeBackCallback = std::function<void(std::uint32_t readerMask)>;

    // cardChanged: a reader's card was inserted or removed, or the reader
    // went away. reportsChanged: a report or the end of monitoring waits for
    // reads of the control device. reportBytes: the bound of each run's
    // unread reports.
    DriverState(ReaderCallback cardChanged, std::function<void()> reportsChanged, TakeBackCallback takeBack,
                std::size_t reportBytes = kMaxQueuedReportBytes);

    void SetReaderCount(unsigned count);
    unsigned ReaderCount() const { return static_cast<unsigned>(m_readers.size()); }
    bool HasReader(std::uint32_t reader) const { return reader < m_readers.size(); }
    std::uint32_t AllReadersMask() const;
    const CardState* Card(std::uint32_t reader) const;
    // The reader's service, for the ring and the relay the server keeps in
    // it; nullptr for a reader not served.
    ReaderService* Service(std::uint32_t reader) { return HasReader(reader) ? &m_readers[reader] : nullptr; }
    std::vector<ReaderService>& Services() { return m_readers; }
    std::size_t QueuedRecords(std::uint32_t reader) const;

    // Control device requests, for the process caller (0 when unknown). Each
    // gives a Win32 error (0 on success) and fills output within capacity
    // bytes where it answers with data.
    DWORD LoadCard(std::span<const std::uint8_t> input);
    DWORD QueryReaderName(std::span<const std::uint8_t> input, DWORD capacity, std::vector<std::uint8_t>& output);
    DWORD InsertCommand(std::span<const std::uint8_t> input, pid_t caller = 0);
    // A DriverCommandBatch: its records are queued in order, each as
    // InsertCommand queues one, up to the first refused; output gets the
    // DriverBatchReply (capacity at least its 8 bytes, else nothing is
    // queued). ERROR_INVALID_PARAMETER, with nothing queued, only for a batch
    // that breaks its layout. In insert_batch.cpp.
    DWORD InsertCommands(std::span<const std::uint8_t> input, DWORD capacity, std::vector<std::uint8_t>& output,
                         pid_t caller = 0);
    // START_MONITOR (every reader) and START_MONITOR_READERS (a set): the
    // caller's run, replacing one it had. ERROR_BUSY when another process's
    // run holds a reader asked for.
    DWORD StartMonitor(std::span<const std::uint8_t> input, pid_t caller = 0);
    DWORD StartMonitorReaders(std::span<const std::uint8_t> input, pid_t caller = 0);
    // Stops the caller's run and drops the records of its readers. A caller
    // without a running run drops the records it queued itself (a start that
    // failed withdraws them so) and touches no other process's run.
    DWORD StopMonitor(std::span<const std::uint8_t> input, pid_t caller = 0);
    // The run's owner has gone: the run stops as with StopMonitor, but only
    // the records that owner queued are dropped; those other processes queued
    // stay for a run still to come.
    void AbandonRun(MonitorRun& run);
    DWORD QueryVersion(std::span<const std::uint8_t> input, DWORD capacity, std::vector<std::uint8_t>& output);
    // MATCH_COMMANDS: the reader's run answers by command from now on; the
    // patterns go to the queued records from position first on.
    // ERROR_ACCESS_DENIED unless the caller's running run holds the reader.
    DWORD MatchCommands(std::span<const std::uint8_t> input, pid_t caller = 0);
    bool Matching(std::uint32_t reader) const { return HasReader(reader) && m_readers[reader].unmatchedStatus; }
    // QUERY_MONITOR_HOLDER. name gives a process's name for its pid.
    DWORD QueryMonitorHolder(std::span<const std::uint8_t> input, DWORD capacity, std::vector<std::uint8_t>& output,
                             const std::function<std::string(pid_t)>& name) const;

    // The runs, running or stopped with reports left, oldest first.
    const std::vector<std::unique_ptr<MonitorRun>>& Runs() const { return m_runs; }
    MonitorRun* FindRun(std::uint64_t id);
    // The running run that holds the reader, if any.
    MonitorRun* RunOf(std::uint32_t reader) const;
    // The run whose reports a read of the process gets: its own, else the
    // run of START_MONITOR of another process (reads of any handle get its
    // reports, as they always did); none gives the end report at once.
    MonitorRun* RunReadBy(pid_t reader);
    // Forgets a stopped run on a reader set whose process has no handle left
    // to read what it left.
    void ForgetStoppedRuns(pid_t owner);
    const std::vector<std::uint8_t>& EndReport() const { return m_endReport; }
    void ConsumeReports(MonitorRun& run, std::size_t count);
    // Puts reports a reader took but never handed out back in front.
    void GiveBack(MonitorRun& run, std::vector<std::vector<std::uint8_t>> reports);

    // Whether a transmit to the reader may be performed now: false while the
    // unread reports of its run fill their bound (a record would be used up
    // and its report would have no room). Room held for records in a ring
    // counts as used.
    bool CanQueueReport(std::uint32_t reader) const;
    // Holds room for the report of a record of the reader put in a ring
    // (false when there is none), and gives room held back.
    bool HoldReportRoom(std::uint32_t reader);
    void ReleaseReportRoom(std::uint32_t reader, std::size_t count);
    // The data of the reader's record at position index of its queue (0 is
    // the next), while a run holds the reader; nothing beyond the queue's end.
    std::optional<std::span<const std::uint8_t>> RecordData(std::uint32_t reader, std::size_t index) const;
    // The pattern of that record in a matching run, nullptr when it has none.
    const CommandPattern* RecordPattern(std::uint32_t reader, std::size_t index) const;
    // Whether a transmit of apdu to the reader now would make a report (use
    // up a record, or in a matching run be reported as unmatched).
    bool WouldPerform(std::uint32_t reader, std::span<const std::uint8_t> apdu = {}) const;

    // Card side. Transmit answers a command APDU while a run holds the
    // reader: with the data of the record that answers it (the next one, or
    // in a matching run the first whose pattern matches), queueing its report
    // for that run; in a matching run a command no record matches gets the
    // run's status word and a report of kind 5. With no run: with
    // kNoRecordStatusWord. The card must be present.
    std::vector<std::uint8_t> Transmit(std::uint32_t reader, std::span<const std::uint8_t> apdu);
    // The length of the response Transmit would give apdu now.
    std::size_t NextResponseSize(std::uint32_t reader, std::span<const std::uint8_t> apdu = {}) const;
    // Removes the reader's card; false when there was none.
    bool Eject(std::uint32_t reader);

private:
    // The position of the record that answers apdu now, none when no record
    // does.
    std::optional<std::size_t> Answering(std::uint32_t reader, std::span<const std::uint8_t> apdu) const;
    // One record's checks and queueing, shared by InsertCommand and
    // InsertCommands: a Win32 error, 0 when queued.
    DWORD QueueRecord(std::uint32_t reader, std::uint32_t cmdId, std::span<const std::uint8_t> data, pid_t owner);
    DWORD Start(pid_t caller, bool allReaders, std::uint32_t mask);
    // Drops the queued records of the readers in mask that keep(record) does
    // not keep. Their rings must have been taken back.
    void DropRecords(std::uint32_t mask, const std::function<bool(const Record&)>& keep);
    void Unlink(MonitorRun& run);
    void Forget(MonitorRun* run);
    void Recount();
    // Gives memory back to the system once much was queued and freed.
    void ReleaseIfEmptied();
    static std::size_t ReportCost(const std::vector<std::uint8_t>& report) {
        return report.size() + kReportEntryOverhead;
    }

    ReaderCallback m_cardChanged;
    std::function<void()> m_reportsChanged;
    TakeBackCallback m_takeBack;
    std::size_t m_reportBound;
    std::vector<ReaderService> m_readers;
    std::vector<std::unique_ptr<MonitorRun>> m_runs;
    std::uint64_t m_lastRunId = 0;
    std::vector<std::uint8_t> m_endReport;
    std::size_t m_queuedRecords = 0;
    std::size_t m_queuedRecordBytes = 0;
    std::size_t m_unreadReports = 0;
    // What was queued (as it costs) since memory was last given back.
    std::size_t m_queuedSinceRelease = 0;
};

std::u16string DriverVersionText();

}  // namespace zelvsc::daemon
