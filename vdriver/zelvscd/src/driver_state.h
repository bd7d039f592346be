#pragma once
// What the virtual reader driver holds: its readers, each with a card and a
// queue of command records, the monitoring state and the reports not yet
// read. No I/O here; the server turns requests into these calls and pushes
// what the callbacks announce.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace zelvsc::daemon {

// The answer a card gives to a command APDU it holds no record for
// ("no precise diagnosis").
inline constexpr std::uint8_t kNoRecordStatusWord[2] = {0x6F, 0x00};

// Upper bounds on what the queues hold, so that a runaway client cannot eat
// the machine: records plus unread reports, and the bytes of queued records.
inline constexpr std::size_t kMaxQueuedEntries = 1u << 20;
inline constexpr std::size_t kMaxQueuedRecordBytes = 256u << 20;
// The memory unread reports may take, each counted with its bookkeeping:
// a transmit that would queue a report beyond it is not performed.
inline constexpr std::size_t kMaxQueuedReportBytes = 64u << 20;
inline constexpr std::size_t kReportEntryOverhead = 64;

struct CardState {
    bool present = false;
    std::vector<std::uint8_t> atr;
    std::uint32_t generation = 0;  // bumped by every insertion and removal
};

class DriverState {
public:
    using ReaderCallback = std::function<void(std::uint32_t reader)>;

    // cardChanged: a reader's card was inserted or removed, or the reader
    // went away. reportQueued: a report or the end of monitoring waits for
    // readers of the control device.
    DriverState(ReaderCallback cardChanged, std::function<void()> reportsChanged);

    void SetReaderCount(unsigned count);
    unsigned ReaderCount() const { return static_cast<unsigned>(m_readers.size()); }
    bool HasReader(std::uint32_t reader) const { return reader < m_readers.size(); }
    const CardState* Card(std::uint32_t reader) const;
    bool Monitoring() const { return m_monitoring; }
    std::size_t QueuedRecords(std::uint32_t reader) const;

    // Control device requests. Each gives a Win32 error (0 on success) and
    // fills output within capacity bytes where it answers with data.
    DWORD LoadCard(std::span<const std::uint8_t> input);
    DWORD QueryReaderName(std::span<const std::uint8_t> input, DWORD capacity, std::vector<std::uint8_t>& output);
    // owner: the process that queued the record (0 when unknown).
    DWORD InsertCommand(std::span<const std::uint8_t> input, pid_t owner = 0);
    // A DriverCommandBatch: its records are queued in order, each as
    // InsertCommand queues one, up to the first refused; output gets the
    // DriverBatchReply (capacity at least its 8 bytes, else nothing is
    // queued). ERROR_INVALID_PARAMETER, with nothing queued, only for a batch
    // that breaks its layout. In insert_batch.cpp.
    DWORD InsertCommands(std::span<const std::uint8_t> input, DWORD capacity, std::vector<std::uint8_t>& output,
                         pid_t owner = 0);
    DWORD StartMonitor(std::span<const std::uint8_t> input);
    DWORD StopMonitor(std::span<const std::uint8_t> input);
    // The run's owner has gone: monitoring stops as with StopMonitor, but
    // only the records that owner queued are dropped; those other processes
    // queued stay for a run still to come.
    void AbandonRun(pid_t owner);
    DWORD QueryVersion(std::span<const std::uint8_t> input, DWORD capacity, std::vector<std::uint8_t>& output);

    // Reports not yet read, oldest first. While monitoring does not run and
    // none is left, a read gets EndReport() instead (it is never used up).
    const std::deque<std::vector<std::uint8_t>>& Reports() const { return m_reports; }
    const std::vector<std::uint8_t>& EndReport() const { return m_endReport; }
    void ConsumeReports(std::size_t count);
    // Puts reports a reader took but never handed out back in front.
    void GiveBack(std::vector<std::vector<std::uint8_t>> reports);
    // Changes with every StartMonitor: reports handed out in an earlier run
    // are not taken back.
    std::uint64_t RunId() const { return m_runId; }

    // Whether a transmit may be performed now: false while the unread
    // reports fill their bound (a record would be used up and its report
    // would have no room). Room held for records in a ring counts as used.
    bool CanQueueReport() const;
    // Holds room for the report of a record put in a ring (false when there
    // is none), and gives room held back.
    bool HoldReportRoom();
    void ReleaseReportRoom(std::size_t count);
    // The data of the reader's record at position index of its queue (0 is
    // the next), while monitoring runs; nothing beyond the queue's end.
    std::optional<std::span<const std::uint8_t>> RecordData(std::uint32_t reader, std::size_t index) const;
    // Whether a transmit to the reader now would use up a record.
    bool WouldPerform(std::uint32_t reader) const;

    // Card side. Transmit answers a command APDU: with the data of the
    // reader's next record while monitoring runs (queueing its report), else
    // with kNoRecordStatusWord. The card must be present.
    std::vector<std::uint8_t> Transmit(std::uint32_t reader, std::span<const std::uint8_t> apdu);
    // The length of the response Transmit would give the reader now.
    std::size_t NextResponseSize(std::uint32_t reader) const;
    // Removes the reader's card; false when there was none.
    bool Eject(std::uint32_t reader);

private:
    struct Record {
        std::uint32_t cmdId;
        std::vector<std::uint8_t> data;
        pid_t owner = 0;
    };
    struct Reader {
        CardState card;
        std::deque<Record> records;
    };

    // One record's checks and queueing, shared by InsertCommand and
    // InsertCommands: a Win32 error, 0 when queued.
    DWORD QueueRecord(std::uint32_t reader, std::uint32_t cmdId, std::span<const std::uint8_t> data, pid_t owner);
    void DropRecords();
    // Gives memory back to the system once the queues have emptied after
    // holding much.
    void ReleaseIfEmptied();
    static std::size_t ReportCost(const std::vector<std::uint8_t>& report) {
        return report.size() + kReportEntryOverhead;
    }

    ReaderCallback m_cardChanged;
    std::function<void()> m_reportsChanged;
    std::vector<Reader> m_readers;
    bool m_monitoring = false;
    std::uint64_t m_runId = 0;
    std::deque<std::vector<std::uint8_t>> m_reports;
    std::vector<std::uint8_t> m_endReport;
    std::size_t m_queuedRecords = 0;
    std::size_t m_queuedRecordBytes = 0;
    std::size_t m_queuedReportBytes = 0;
    std::size_t m_heldReportBytes = 0;  // room held for records in rings
    // Bytes queued since memory was last given back.
    std::size_t m_queuedSinceRelease = 0;
};

std::u16string DriverVersionText();

}  // namespace zelvsc::daemon
