#include "driver_state.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "vdriver/control_wire.h"
#include "vdriver/control_records.h"
#include "log.h"
#include "vdriver/card_wire.h"

namespace zelvsc::daemon {
namespace {

constexpr const char16_t* kVendorName = u"Zelnora";
constexpr const char16_t* kTypeName = u"Virtual Card Reader";

DWORD PutText(const std::u16string& text, DWORD capacity, std::vector<std::uint8_t>& output) {
    const std::size_t bytes = (text.size() + 1) * 2;
    if (capacity < bytes) return ERROR_INSUFFICIENT_BUFFER;
    output.assign(bytes, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        output[2 * i] = static_cast<std::uint8_t>(text[i]);
        output[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    return ERROR_SUCCESS;
}

bool IsFlag(std::span<const std::uint8_t> input, DWORD value) {
    return input.size() == 4 && driver::GetU32LE(input.data()) == value;
}

}  // namespace

std::u16string DriverVersionText() {
    std::u16string text = u"ZelVirtualSmartCard driver zelvscd ";
    for (const char* p = ZELVSC_VERSION; *p; ++p) text.push_back(static_cast<char16_t>(*p));
    return text;
}

DriverState::DriverState(ReaderCallback cardChanged, std::function<void()> reportsChanged, TakeBackCallback takeBack,
                         std::size_t reportBytes)
    : m_cardChanged(std::move(cardChanged)),
      m_reportsChanged(std::move(reportsChanged)),
      m_takeBack(std::move(takeBack)),
      m_reportBound(reportBytes),
      m_endReport(DriverReport{0, ReportEnd, {}}.Build()) {}

std::uint32_t DriverState::AllReadersMask() const {
    return m_readers.size() >= 32 ? ~0u : (1u << m_readers.size()) - 1u;
}

void DriverState::SetReaderCount(unsigned count) {
    const std::size_t before = m_readers.size();
    m_takeBack(AllReadersMask());
    for (std::size_t r = count; r < before; ++r) {
        m_queuedRecords -= m_readers[r].records.size();
        for (const Record& record : m_readers[r].records) m_queuedRecordBytes -= record.data.size();
    }
    m_readers.resize(count);
    // A run of every reader holds the new ones too, and a run on a set holds
    // its readers again when they come back.
    for (std::size_t r = before; r < count; ++r)
        for (const auto& run : m_runs)
            if (run->Active() && run->Holds(static_cast<std::uint32_t>(r))) m_readers[r].run = run.get();
    // Connections bound to a reader that went away hear of it.
    for (std::size_t r = count; r < before; ++r) m_cardChanged(static_cast<std::uint32_t>(r));
    ZLOG("serving %u readers (was %zu)", count, before);
}

const CardState* DriverState::Card(std::uint32_t reader) const {
    return HasReader(reader) ? &m_readers[reader].card : nullptr;
}

std::size_t DriverState::QueuedRecords(std::uint32_t reader) const {
    return HasReader(reader) ? m_readers[reader].records.size() : 0;
}

DWORD DriverState::LoadCard(std::span<const std::uint8_t> input) {
    auto request = LoadCardRequest::Parse(input);
    if (!request) return ERROR_INVALID_PARAMETER;
    if (!HasReader(request->readerIndex)) return ERROR_DEVICE_NOT_CONNECTED;
    if (request->atr.size() > kDriverMaxAtr) return ERROR_INVALID_PARAMETER;
    m_takeBack(1u << request->readerIndex);
    CardState& card = m_readers[request->readerIndex].card;
    card.present = true;
    card.atr = std::move(request->atr);
    ++card.generation;
    ZLOG_BYTES("card inserted, ATR", card.atr.data(), card.atr.size());
    m_cardChanged(request->readerIndex);
    return ERROR_SUCCESS;
}

DWORD DriverState::QueryReaderName(std::span<const std::uint8_t> input, DWORD capacity,
                                   std::vector<std::uint8_t>& output) {
    auto query = ReaderNameQuery::Parse(input);
    if (!query) return ERROR_INVALID_PARAMETER;
    if (!HasReader(query->readerIndex)) return ERROR_DEVICE_NOT_CONNECTED;
    switch (query->selector) {
    case 0: return PutText(kVendorName, capacity, output);
    case 1: return PutText(kTypeName, capacity, output);
    case 2:
        if (capacity < 4) return ERROR_INSUFFICIENT_BUFFER;
        output.assign(4, 0);
        driver::PutU32LE(output.data(), query->readerIndex);
        return ERROR_SUCCESS;
    default: return ERROR_INVALID_PARAMETER;
    }
}

DWORD DriverState::InsertCommand(std::span<const std::uint8_t> input, pid_t caller) {
    auto record = DriverCommandRecord::Parse(input);
    if (!record) return ERROR_INVALID_PARAMETER;
    return QueueRecord(record->readerIndex, record->cmdId, record->data, caller);
}

DWORD DriverState::QueueRecord(std::uint32_t reader, std::uint32_t cmdId, std::span<const std::uint8_t> data,
                               pid_t owner) {
    if (!HasReader(reader)) return ERROR_DEVICE_NOT_CONNECTED;
    // A response longer than pcsc-lite carries could never reach a host.
    if (data.empty() || data.size() > card::kMaxApdu) return ERROR_INVALID_PARAMETER;
    // Another process's run would answer its host with this record.
    if (const MonitorRun* run = m_readers[reader].run; run && run->Owner() != owner) return ERROR_BUSY;
    if (m_queuedRecords + m_unreadReports >= kMaxQueuedEntries ||
        m_queuedRecordBytes + data.size() > kMaxQueuedRecordBytes)
        return ERROR_NOT_ENOUGH_MEMORY;
    m_queuedRecordBytes += data.size();
    m_queuedSinceRelease += Record::Cost(data.size());
    ++m_queuedRecords;
    ZLOG("reader %u: record %u queued, %zu data bytes", reader, cmdId, data.size());
    m_readers[reader].records.push_back({cmdId, std::vector<std::uint8_t>(data.begin(), data.end()), owner, nullptr});
    return ERROR_SUCCESS;
}

DWORD DriverState::StartMonitor(std::span<const std::uint8_t> input, pid_t caller) {
    if (!IsFlag(input, 1)) return ERROR_INVALID_PARAMETER;
    return Start(caller, true, AllReadersMask());
}

DWORD DriverState::StartMonitorReaders(std::span<const std::uint8_t> input, pid_t caller) {
    auto set = MonitorReaderSet::Parse(input);
    if (!set) return ERROR_INVALID_PARAMETER;
    std::uint32_t mask = 0;
    for (DWORD reader : set->readers) {
        if (!HasReader(reader)) return ERROR_DEVICE_NOT_CONNECTED;
        mask |= 1u << reader;
    }
    return Start(caller, false, mask);
}

DWORD DriverState::Start(pid_t caller, bool allReaders, std::uint32_t mask) {
    for (const auto& run : m_runs)
        if (run->Active() && run->Owner() != caller && (allReaders || run->AllReaders() || (run->ReaderMask() & mask)))
            return ERROR_BUSY;
    // The caller's earlier run goes, and with it the reports it left unread;
    // so do the reports a stopped run left on the readers this one takes.
    std::uint32_t changed = mask;
    for (const auto& run : m_runs)
        if (run->Owner() == caller && run->Active()) changed |= run->ReaderMask() & AllReadersMask();
    m_takeBack(changed);
    for (std::size_t i = m_runs.size(); i-- > 0;) {
        MonitorRun& run = *m_runs[i];
        if (run.Owner() == caller || (!run.Active() && (allReaders || run.AllReaders() || (run.ReaderMask() & mask))))
            Forget(&run);
    }
    auto run = std::make_unique<MonitorRun>(++m_lastRunId, caller, allReaders, mask);
    for (std::uint32_t r = 0; r < m_readers.size(); ++r)
        if (run->Holds(r)) {
            m_readers[r].run = run.get();
            m_readers[r].unmatchedStatus.reset();  // a run starts strict
        }
    m_runs.push_back(std::move(run));
    ReleaseIfEmptied();
    ZLOG("monitoring run %llu started by pid %d on %s", static_cast<unsigned long long>(m_lastRunId),
         static_cast<int>(caller), allReaders ? "every reader" : "a reader set");
    return ERROR_SUCCESS;
}

DWORD DriverState::StopMonitor(std::span<const std::uint8_t> input, pid_t caller) {
    if (!IsFlag(input, 0)) return ERROR_INVALID_PARAMETER;
    MonitorRun* own = nullptr;
    for (const auto& run : m_runs)
        if (run->Active() && run->Owner() == caller) own = run.get();
    if (!own) {
        // Nothing runs for the caller: what it queued goes (a start that
        // failed withdraws its records so); other runs go on.
        std::uint32_t mask = 0;
        for (std::uint32_t r = 0; r < m_readers.size(); ++r)
            for (const Record& record : m_readers[r].records)
                if (record.owner == caller) {
                    mask |= 1u << r;
                    break;
                }
        if (mask) {
            m_takeBack(mask);
            DropRecords(mask, [caller](const Record& record) { return record.owner != caller; });
        }
        ReleaseIfEmptied();
        m_reportsChanged();
        return ERROR_SUCCESS;
    }
    const std::uint32_t mask = own->ReaderMask() & AllReadersMask();
    m_takeBack(mask);
    Unlink(*own);
    DropRecords(mask, [](const Record&) { return false; });
    ZLOG("monitoring run %llu stopped, %zu reports still to read", static_cast<unsigned long long>(own->Id()),
         own->Reports().size());
    ReleaseIfEmptied();
    m_reportsChanged();
    return ERROR_SUCCESS;
}

void DriverState::AbandonRun(MonitorRun& run) {
    if (!run.Active()) return;
    const pid_t owner = run.Owner();
    m_takeBack(AllReadersMask());
    Unlink(run);
    const std::size_t before = m_queuedRecords;
    DropRecords(AllReadersMask(), [owner](const Record& record) { return record.owner != owner; });
    ZLOG("monitoring ended: its owner %d has gone, %zu of its records dropped", static_cast<int>(owner),
         before - m_queuedRecords);
    ReleaseIfEmptied();
    m_reportsChanged();
}

void DriverState::Unlink(MonitorRun& run) {
    run.Stop();
    run.heldBytes = 0;
    for (ReaderService& reader : m_readers)
        if (reader.run == &run) {
            reader.run = nullptr;
            reader.unmatchedStatus.reset();
        }
}

void DriverState::Forget(MonitorRun* run) {
    auto it = std::find_if(m_runs.begin(), m_runs.end(), [run](const auto& r) { return r.get() == run; });
    if (it == m_runs.end()) return;
    Unlink(*run);
    m_unreadReports -= run->Reports().size();
    m_runs.erase(it);
}

void DriverState::ForgetStoppedRuns(pid_t owner) {
    for (std::size_t i = m_runs.size(); i-- > 0;)
        if (!m_runs[i]->Active() && !m_runs[i]->AllReaders() && m_runs[i]->Owner() == owner) Forget(m_runs[i].get());
    ReleaseIfEmptied();
}

MonitorRun* DriverState::FindRun(std::uint64_t id) {
    for (const auto& run : m_runs)
        if (run->Id() == id) return run.get();
    return nullptr;
}

MonitorRun* DriverState::RunOf(std::uint32_t reader) const {
    return HasReader(reader) ? m_readers[reader].run : nullptr;
}

MonitorRun* DriverState::RunReadBy(pid_t reader) {
    MonitorRun* shared = nullptr;
    for (auto it = m_runs.rbegin(); it != m_runs.rend(); ++it) {
        if ((*it)->Owner() == reader) return it->get();
        if ((*it)->AllReaders() && !shared) shared = it->get();
    }
    return shared;
}

DWORD DriverState::QueryVersion(std::span<const std::uint8_t> input, DWORD capacity,
                                std::vector<std::uint8_t>& output) {
    if (!input.empty()) return ERROR_INVALID_PARAMETER;
    return PutText(DriverVersionText(), capacity, output);
}

DWORD DriverState::QueryMonitorHolder(std::span<const std::uint8_t> input, DWORD capacity,
                                      std::vector<std::uint8_t>& output,
                                      const std::function<std::string(pid_t)>& name) const {
    if (input.size() != 4) return ERROR_INVALID_PARAMETER;
    const std::uint32_t reader = driver::GetU32LE(input.data());
    if (!HasReader(reader)) return ERROR_DEVICE_NOT_CONNECTED;
    if (capacity < MonitorHolderReply::kSize) return ERROR_INSUFFICIENT_BUFFER;
    MonitorHolderReply reply;
    reply.readerIndex = reader;
    if (const MonitorRun* run = RunOf(reader)) {
        reply.pid = static_cast<DWORD>(run->Owner());
        reply.name = name(run->Owner());
    }
    output = reply.Build();
    return ERROR_SUCCESS;
}

void DriverState::ConsumeReports(MonitorRun& run, std::size_t count) {
    auto& reports = run.Reports();
    count = std::min(count, reports.size());
    for (std::size_t i = 0; i < count; ++i) run.reportBytes -= ReportCost(reports[i]);
    reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(count));
    m_unreadReports -= count;
    if (reports.empty()) ReleaseIfEmptied();
}

void DriverState::GiveBack(MonitorRun& run, std::vector<std::vector<std::uint8_t>> reports) {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
        run.reportBytes += ReportCost(*it);
        run.Reports().push_front(std::move(*it));
        ++m_unreadReports;
    }
    if (!reports.empty()) m_reportsChanged();
}

std::optional<std::size_t> DriverState::Answering(std::uint32_t reader, std::span<const std::uint8_t> apdu) const {
    if (!HasReader(reader) || !m_readers[reader].run) return std::nullopt;
    const ReaderService& service = m_readers[reader];
    return engine::AnsweringRecord(service.records, {service.unmatchedStatus}, apdu);
}

std::vector<std::uint8_t> DriverState::Transmit(std::uint32_t reader, std::span<const std::uint8_t> apdu) {
    std::vector<std::uint8_t> noRecord(std::begin(kNoRecordStatusWord), std::end(kNoRecordStatusWord));
    if (!WouldPerform(reader, apdu)) return noRecord;
    ReaderService& service = m_readers[reader];
    MonitorRun& run = *service.run;
    DriverReport report;
    report.extra.assign(apdu.begin(), apdu.end());
    engine::CardAnswer answer = engine::Answer(service.records, {service.unmatchedStatus}, apdu);
    if (!answer.cmdId) {
        // A matching run's command no record answers: the run's status word,
        // and the command reported for the run to list.
        report.cmdId = 0;
        report.kind = ReportUnmatched;
        ZLOG_BYTES("unmatched command", apdu.data(), apdu.size());
    } else {
        --m_queuedRecords;
        m_queuedRecordBytes -= answer.response.size();
        report.cmdId = *answer.cmdId;
        report.kind = ReportPerformed;
        ZLOG("reader %u: record %u consumed", reader, *answer.cmdId);
    }
    run.Reports().push_back(report.Build());
    ++m_unreadReports;
    run.reportBytes += ReportCost(run.Reports().back());
    m_queuedSinceRelease += ReportCost(run.Reports().back());
    m_reportsChanged();
    return std::move(answer.response);
}

std::size_t DriverState::NextResponseSize(std::uint32_t reader, std::span<const std::uint8_t> apdu) const {
    if (!WouldPerform(reader, apdu)) return sizeof kNoRecordStatusWord;
    const std::optional<std::size_t> index = Answering(reader, apdu);
    return index ? m_readers[reader].records[*index].data.size() : 2;
}

DWORD DriverState::MatchCommands(std::span<const std::uint8_t> input, pid_t caller) {
    auto request = MatchCommandsRequest::Parse(input);
    if (!request) return ERROR_INVALID_PARAMETER;
    if (!HasReader(request->readerIndex)) return ERROR_DEVICE_NOT_CONNECTED;
    ReaderService& service = m_readers[request->readerIndex];
    if (!service.run || service.run->Owner() != caller) return ERROR_ACCESS_DENIED;
    if (request->first > service.records.size() || request->patterns.size() > service.records.size() - request->first)
        return ERROR_INVALID_PARAMETER;
    // What a ring answered so far was answered in order; from now on the
    // daemon answers every command of the reader itself.
    m_takeBack(1u << request->readerIndex);
    service.unmatchedStatus = static_cast<std::uint16_t>(request->statusWord);
    for (std::size_t i = 0; i < request->patterns.size(); ++i)
        service.records[request->first + i].pattern =
            std::make_shared<const CommandPattern>(std::move(request->patterns[i]));
    ZLOG("reader %u: %zu records match by command from position %u", request->readerIndex, request->patterns.size(),
         request->first);
    return ERROR_SUCCESS;
}

bool DriverState::Eject(std::uint32_t reader) {
    if (!HasReader(reader) || !m_readers[reader].card.present) return false;
    m_takeBack(1u << reader);
    CardState& card = m_readers[reader].card;
    card.present = false;
    card.atr.clear();
    ++card.generation;
    ZLOG("reader %u: card ejected", reader);
    m_cardChanged(reader);
    return true;
}

void DriverState::DropRecords(std::uint32_t mask, const std::function<bool(const Record&)>& keep) {
    for (std::uint32_t r = 0; r < m_readers.size(); ++r) {
        if (!(mask >> r & 1u)) continue;
        auto& records = m_readers[r].records;
        std::deque<Record> kept;
        for (Record& record : records)
            if (keep(record)) kept.push_back(std::move(record));
        records.swap(kept);
    }
    Recount();
}

void DriverState::Recount() {
    m_queuedRecords = 0;
    m_queuedRecordBytes = 0;
    for (const ReaderService& reader : m_readers) {
        m_queuedRecords += reader.records.size();
        for (const Record& record : reader.records) m_queuedRecordBytes += record.data.size();
    }
}

bool DriverState::WouldPerform(std::uint32_t reader, std::span<const std::uint8_t> apdu) const {
    (void)apdu;  // a matching run reports every command, matched or not
    if (!HasReader(reader) || !m_readers[reader].run) return false;
    return engine::Performs(m_readers[reader].records, {m_readers[reader].unmatchedStatus});
}

bool DriverState::CanQueueReport(std::uint32_t reader) const {
    const MonitorRun* run = RunOf(reader);
    return !run || run->reportBytes + run->heldBytes + DriverReport::kMaxSize + kReportEntryOverhead <= m_reportBound;
}

bool DriverState::HoldReportRoom(std::uint32_t reader) {
    MonitorRun* run = RunOf(reader);
    if (!run || !CanQueueReport(reader)) return false;
    run->heldBytes += DriverReport::kMaxSize + kReportEntryOverhead;
    return true;
}

void DriverState::ReleaseReportRoom(std::uint32_t reader, std::size_t count) {
    MonitorRun* run = RunOf(reader);
    if (!run) return;
    run->heldBytes -= std::min(run->heldBytes, count * (DriverReport::kMaxSize + kReportEntryOverhead));
}

std::optional<std::span<const std::uint8_t>> DriverState::RecordData(std::uint32_t reader, std::size_t index) const {
    if (!HasReader(reader) || !m_readers[reader].run || index >= m_readers[reader].records.size()) return std::nullopt;
    return std::span<const std::uint8_t>(m_readers[reader].records[index].data);
}

const CommandPattern* DriverState::RecordPattern(std::uint32_t reader, std::size_t index) const {
    if (!HasReader(reader) || index >= m_readers[reader].records.size()) return nullptr;
    return m_readers[reader].records[index].pattern.get();
}

void DriverState::ReleaseIfEmptied() {
    // Called where a queue may have emptied: once enough went through the
    // queues, what the emptied ones hold goes back.
    if (m_queuedSinceRelease < kReleaseAfterBytes) return;
    // A deque keeps its blocks and malloc its freed pages: both go back.
    for (const auto& run : m_runs)
        if (run->Reports().empty()) std::deque<std::vector<std::uint8_t>>().swap(run->Reports());
    for (ReaderService& reader : m_readers)
        if (reader.records.empty()) std::deque<Record>().swap(reader.records);
    ::malloc_trim(0);
    m_queuedSinceRelease = 0;
    ZLOG("queues emptied: memory given back");
}

}  // namespace zelvsc::daemon
