#include "driver_state.h"

#include <malloc.h>

#include <algorithm>

#include "vdriver/control_wire.h"
#include "vdriver/control_records.h"
#include "log.h"
#include "vdriver/card_wire.h"

namespace zelvsc::daemon {
namespace {

// Memory is given back once this much was queued and the queues are empty.
constexpr std::size_t kReleaseAfterBytes = 4u << 20;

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

DriverState::DriverState(ReaderCallback cardChanged, std::function<void()> reportsChanged)
    : m_cardChanged(std::move(cardChanged)),
      m_reportsChanged(std::move(reportsChanged)),
      m_endReport(DriverReport{0, ReportEnd, {}}.Build()) {}

void DriverState::SetReaderCount(unsigned count) {
    const std::size_t before = m_readers.size();
    for (std::size_t r = count; r < before; ++r) {
        m_queuedRecords -= m_readers[r].records.size();
        for (const Record& record : m_readers[r].records) m_queuedRecordBytes -= record.data.size();
    }
    m_readers.resize(count);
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

DWORD DriverState::InsertCommand(std::span<const std::uint8_t> input, pid_t owner) {
    auto record = DriverCommandRecord::Parse(input);
    if (!record) return ERROR_INVALID_PARAMETER;
    return QueueRecord(record->readerIndex, record->cmdId, record->data, owner);
}

DWORD DriverState::QueueRecord(std::uint32_t reader, std::uint32_t cmdId, std::span<const std::uint8_t> data,
                               pid_t owner) {
    if (!HasReader(reader)) return ERROR_DEVICE_NOT_CONNECTED;
    // A response longer than pcsc-lite carries could never reach a host.
    if (data.empty() || data.size() > card::kMaxApdu) return ERROR_INVALID_PARAMETER;
    if (m_queuedRecords + m_reports.size() >= kMaxQueuedEntries ||
        m_queuedRecordBytes + data.size() > kMaxQueuedRecordBytes)
        return ERROR_NOT_ENOUGH_MEMORY;
    m_queuedRecordBytes += data.size();
    m_queuedSinceRelease += data.size();
    ++m_queuedRecords;
    ZLOG("reader %u: record %u queued, %zu data bytes", reader, cmdId, data.size());
    m_readers[reader].records.push_back({cmdId, std::vector<std::uint8_t>(data.begin(), data.end()), owner});
    return ERROR_SUCCESS;
}

DWORD DriverState::StartMonitor(std::span<const std::uint8_t> input) {
    if (!IsFlag(input, 1)) return ERROR_INVALID_PARAMETER;
    // Reports an earlier run left unread do not belong to this one.
    m_reports.clear();
    m_queuedReportBytes = 0;
    ReleaseIfEmptied();
    m_monitoring = true;
    ++m_runId;
    ZLOG("monitoring started");
    return ERROR_SUCCESS;
}

DWORD DriverState::StopMonitor(std::span<const std::uint8_t> input) {
    if (!IsFlag(input, 0)) return ERROR_INVALID_PARAMETER;
    m_monitoring = false;
    DropRecords();
    ZLOG("monitoring stopped, %zu reports still to read", m_reports.size());
    ReleaseIfEmptied();
    m_reportsChanged();
    return ERROR_SUCCESS;
}

void DriverState::AbandonRun(pid_t owner) {
    m_monitoring = false;
    std::size_t dropped = 0;
    for (Reader& reader : m_readers) {
        auto& records = reader.records;
        for (auto it = records.begin(); it != records.end();) {
            if (it->owner != owner) {
                ++it;
                continue;
            }
            m_queuedRecordBytes -= it->data.size();
            --m_queuedRecords;
            ++dropped;
            it = records.erase(it);
        }
    }
    ZLOG("monitoring ended: its owner %d has gone, %zu of its records dropped", static_cast<int>(owner), dropped);
    ReleaseIfEmptied();
    m_reportsChanged();
}

DWORD DriverState::QueryVersion(std::span<const std::uint8_t> input, DWORD capacity,
                                std::vector<std::uint8_t>& output) {
    if (!input.empty()) return ERROR_INVALID_PARAMETER;
    return PutText(DriverVersionText(), capacity, output);
}

void DriverState::ConsumeReports(std::size_t count) {
    count = std::min(count, m_reports.size());
    for (std::size_t i = 0; i < count; ++i) m_queuedReportBytes -= ReportCost(m_reports[i]);
    m_reports.erase(m_reports.begin(), m_reports.begin() + static_cast<std::ptrdiff_t>(count));
    if (m_reports.empty()) ReleaseIfEmptied();
}

void DriverState::GiveBack(std::vector<std::vector<std::uint8_t>> reports) {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
        m_queuedReportBytes += ReportCost(*it);
        m_reports.push_front(std::move(*it));
    }
    if (!reports.empty()) m_reportsChanged();
}

std::vector<std::uint8_t> DriverState::Transmit(std::uint32_t reader, std::span<const std::uint8_t> apdu) {
    std::vector<std::uint8_t> noRecord(std::begin(kNoRecordStatusWord), std::end(kNoRecordStatusWord));
    if (!HasReader(reader) || !m_monitoring || m_readers[reader].records.empty()) return noRecord;
    Record record = std::move(m_readers[reader].records.front());
    m_readers[reader].records.pop_front();
    --m_queuedRecords;
    m_queuedRecordBytes -= record.data.size();

    DriverReport report;
    report.cmdId = record.cmdId;
    report.kind = ReportPerformed;
    report.extra.assign(apdu.begin(), apdu.end());
    m_reports.push_back(report.Build());
    m_queuedReportBytes += ReportCost(m_reports.back());
    m_queuedSinceRelease += ReportCost(m_reports.back());
    ZLOG("reader %u: record %u consumed", reader, record.cmdId);
    m_reportsChanged();
    return std::move(record.data);
}

std::size_t DriverState::NextResponseSize(std::uint32_t reader) const {
    return WouldPerform(reader) ? m_readers[reader].records.front().data.size() : sizeof kNoRecordStatusWord;
}

bool DriverState::Eject(std::uint32_t reader) {
    if (!HasReader(reader) || !m_readers[reader].card.present) return false;
    CardState& card = m_readers[reader].card;
    card.present = false;
    card.atr.clear();
    ++card.generation;
    ZLOG("reader %u: card ejected", reader);
    m_cardChanged(reader);
    return true;
}

void DriverState::DropRecords() {
    for (Reader& reader : m_readers) reader.records.clear();
    m_queuedRecords = 0;
    m_queuedRecordBytes = 0;
}

bool DriverState::WouldPerform(std::uint32_t reader) const {
    return HasReader(reader) && m_monitoring && !m_readers[reader].records.empty();
}

bool DriverState::CanQueueReport() const {
    return m_queuedReportBytes + m_heldReportBytes + DriverReport::kMaxSize + kReportEntryOverhead <=
           kMaxQueuedReportBytes;
}

bool DriverState::HoldReportRoom() {
    if (!CanQueueReport()) return false;
    m_heldReportBytes += DriverReport::kMaxSize + kReportEntryOverhead;
    return true;
}

void DriverState::ReleaseReportRoom(std::size_t count) {
    m_heldReportBytes -= std::min(m_heldReportBytes, count * (DriverReport::kMaxSize + kReportEntryOverhead));
}

std::optional<std::span<const std::uint8_t>> DriverState::RecordData(std::uint32_t reader, std::size_t index) const {
    if (!HasReader(reader) || !m_monitoring || index >= m_readers[reader].records.size()) return std::nullopt;
    return std::span<const std::uint8_t>(m_readers[reader].records[index].data);
}

void DriverState::ReleaseIfEmptied() {
    if (m_queuedSinceRelease < kReleaseAfterBytes || !m_reports.empty()) return;
    // A deque keeps its blocks and malloc its freed pages: both go back.
    std::deque<std::vector<std::uint8_t>>().swap(m_reports);
    for (Reader& reader : m_readers)
        if (reader.records.empty()) std::deque<Record>().swap(reader.records);
    ::malloc_trim(0);
    m_queuedSinceRelease = 0;
    ZLOG("queues empty: memory given back");
}

}  // namespace zelvsc::daemon
