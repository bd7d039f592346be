#include "vdriver/control_records.h"

#include <algorithm>

using zelvsc::driver::GetU32LE;
using zelvsc::driver::PutU32LE;

std::vector<BYTE> LoadCardRequest::Build() const {
    std::vector<BYTE> out(kHeaderSize + atr.size());
    PutU32LE(out.data(), readerIndex);
    std::copy(atr.begin(), atr.end(), out.begin() + kHeaderSize);
    return out;
}

std::optional<LoadCardRequest> LoadCardRequest::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() < kHeaderSize + 1) return std::nullopt;
    LoadCardRequest request;
    request.readerIndex = GetU32LE(bytes.data());
    request.atr.assign(bytes.begin() + kHeaderSize, bytes.end());
    return request;
}

std::vector<BYTE> ReaderNameQuery::Build() const {
    std::vector<BYTE> out(kSize);
    PutU32LE(out.data(), readerIndex);
    PutU32LE(out.data() + 4, selector);
    return out;
}

std::optional<ReaderNameQuery> ReaderNameQuery::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() != kSize) return std::nullopt;
    return ReaderNameQuery{GetU32LE(bytes.data()), GetU32LE(bytes.data() + 4)};
}

std::vector<BYTE> DriverCommandRecord::Build() const {
    std::vector<BYTE> out(kHeaderSize + data.size());
    PutU32LE(out.data(), static_cast<DWORD>(out.size()));
    PutU32LE(out.data() + 4, readerIndex);
    PutU32LE(out.data() + 8, cmdId);
    std::copy(data.begin(), data.end(), out.begin() + kHeaderSize);
    return out;
}

std::optional<DriverCommandRecord> DriverCommandRecord::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() < kHeaderSize + 1 || GetU32LE(bytes.data()) != bytes.size()) return std::nullopt;
    DriverCommandRecord record;
    record.readerIndex = GetU32LE(bytes.data() + 4);
    record.cmdId = GetU32LE(bytes.data() + 8);
    record.data.assign(bytes.begin() + kHeaderSize, bytes.end());
    return record;
}

std::vector<BYTE> DriverCommandBatch::Build() const {
    std::size_t size = kHeaderSize;
    for (const Entry& entry : entries) size += kEntryHeaderSize + entry.data.size();
    std::vector<BYTE> out(size);
    PutU32LE(out.data(), readerIndex);
    PutU32LE(out.data() + 4, static_cast<DWORD>(entries.size()));
    BYTE* at = out.data() + kHeaderSize;
    for (const Entry& entry : entries) {
        PutU32LE(at, static_cast<DWORD>(kEntryHeaderSize + entry.data.size()));
        PutU32LE(at + 4, entry.cmdId);
        std::copy(entry.data.begin(), entry.data.end(), at + kEntryHeaderSize);
        at += kEntryHeaderSize + entry.data.size();
    }
    return out;
}

std::optional<DriverCommandBatch> DriverCommandBatch::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    DriverCommandBatch batch;
    batch.readerIndex = GetU32LE(bytes.data());
    const DWORD count = GetU32LE(bytes.data() + 4);
    // Every entry takes at least its header: a count beyond that cannot match.
    if (count == 0 || count > (bytes.size() - kHeaderSize) / kEntryHeaderSize) return std::nullopt;
    batch.entries.reserve(count);
    std::size_t at = kHeaderSize;
    for (DWORD i = 0; i < count; ++i) {
        if (bytes.size() - at < kEntryHeaderSize) return std::nullopt;
        const DWORD length = GetU32LE(bytes.data() + at);
        if (length < kEntryHeaderSize || length > bytes.size() - at) return std::nullopt;
        batch.entries.push_back(
            {GetU32LE(bytes.data() + at + 4), bytes.subspan(at + kEntryHeaderSize, length - kEntryHeaderSize)});
        at += length;
    }
    if (at != bytes.size()) return std::nullopt;
    return batch;
}

std::vector<BYTE> DriverBatchReply::Build() const {
    std::vector<BYTE> out(kSize);
    PutU32LE(out.data(), accepted);
    PutU32LE(out.data() + 4, error);
    return out;
}

std::optional<DriverBatchReply> DriverBatchReply::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() != kSize) return std::nullopt;
    return DriverBatchReply{GetU32LE(bytes.data()), GetU32LE(bytes.data() + 4)};
}

std::vector<BYTE> DriverReport::Build() const {
    std::size_t extraBytes = std::min(extra.size(), kMaxSize - kHeaderSize);
    std::vector<BYTE> out(kHeaderSize + extraBytes);
    PutU32LE(out.data(), cmdId);
    PutU32LE(out.data() + 4, kind);
    std::copy_n(extra.begin(), extraBytes, out.begin() + kHeaderSize);
    return out;
}

std::optional<DriverReport> DriverReport::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() < kHeaderSize || bytes.size() > kMaxSize) return std::nullopt;
    DriverReport report;
    report.cmdId = GetU32LE(bytes.data());
    report.kind = GetU32LE(bytes.data() + 4);
    report.extra.assign(bytes.begin() + kHeaderSize, bytes.end());
    return report;
}

std::vector<BYTE> RelayCommandReport::Build() const {
    std::vector<BYTE> out(kHeaderSize + apdu.size());
    PutU32LE(out.data(), seq);
    PutU32LE(out.data() + 4, reset ? ReportRelayReset : ReportRelayCommand);
    PutU32LE(out.data() + 8, readerIndex);
    PutU32LE(out.data() + 12, static_cast<DWORD>(deadlineNs));
    PutU32LE(out.data() + 16, static_cast<DWORD>(deadlineNs >> 32));
    std::copy(apdu.begin(), apdu.end(), out.begin() + kHeaderSize);
    return out;
}

std::optional<RelayCommandReport> RelayCommandReport::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() < kHeaderSize || bytes.size() > kMaxSize) return std::nullopt;
    const DWORD kind = GetU32LE(bytes.data() + 4);
    if (!(kind == ReportRelayCommand && bytes.size() > kHeaderSize) &&
        !(kind == ReportRelayReset && bytes.size() == kHeaderSize))
        return std::nullopt;
    RelayCommandReport report;
    report.reset = kind == ReportRelayReset;
    report.seq = GetU32LE(bytes.data());
    report.readerIndex = GetU32LE(bytes.data() + 8);
    report.deadlineNs = GetU32LE(bytes.data() + 12) | (std::uint64_t{GetU32LE(bytes.data() + 16)} << 32);
    report.apdu.assign(bytes.begin() + kHeaderSize, bytes.end());
    return report;
}

std::vector<BYTE> RelayResponseRecord::Build() const {
    std::vector<BYTE> out(kHeaderSize + response.size());
    PutU32LE(out.data(), readerIndex);
    PutU32LE(out.data() + 4, seq);
    std::copy(response.begin(), response.end(), out.begin() + kHeaderSize);
    return out;
}

std::optional<RelayResponseRecord> RelayResponseRecord::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() < kHeaderSize || bytes.size() > kHeaderSize + RelayCommandReport::kMaxApdu) return std::nullopt;
    RelayResponseRecord record;
    record.readerIndex = GetU32LE(bytes.data());
    record.seq = GetU32LE(bytes.data() + 4);
    record.response.assign(bytes.begin() + kHeaderSize, bytes.end());
    return record;
}

std::vector<BYTE> MonitorReaderSet::Build() const {
    std::vector<BYTE> out(4 + 4 * readers.size());
    PutU32LE(out.data(), static_cast<DWORD>(readers.size()));
    for (std::size_t i = 0; i < readers.size(); ++i) PutU32LE(out.data() + 4 + 4 * i, readers[i]);
    return out;
}

std::optional<MonitorReaderSet> MonitorReaderSet::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() < 8 || bytes.size() % 4 != 0) return std::nullopt;
    const DWORD count = GetU32LE(bytes.data());
    if (count == 0 || count > kMaxReaders || bytes.size() != 4 + 4 * static_cast<std::size_t>(count))
        return std::nullopt;
    MonitorReaderSet set;
    for (DWORD i = 0; i < count; ++i) {
        const DWORD reader = GetU32LE(bytes.data() + 4 + 4 * i);
        if (std::find(set.readers.begin(), set.readers.end(), reader) != set.readers.end()) return std::nullopt;
        set.readers.push_back(reader);
    }
    return set;
}

std::vector<BYTE> MonitorHolderReply::Build() const {
    std::vector<BYTE> out(kSize, 0);
    PutU32LE(out.data(), readerIndex);
    PutU32LE(out.data() + 4, pid);
    std::copy_n(name.begin(), std::min(name.size(), kNameBytes - 1), out.begin() + 8);
    return out;
}

std::optional<MonitorHolderReply> MonitorHolderReply::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() != kSize) return std::nullopt;
    MonitorHolderReply reply;
    reply.readerIndex = GetU32LE(bytes.data());
    reply.pid = GetU32LE(bytes.data() + 4);
    const BYTE* name = bytes.data() + 8;
    reply.name.assign(reinterpret_cast<const char*>(name), std::find(name, name + kNameBytes - 1, BYTE{0}) - name);
    return reply;
}

std::vector<BYTE> MatchCommandsRequest::Build() const {
    std::size_t size = kHeaderSize;
    for (const CommandPattern& pattern : patterns) size += kEntryHeaderSize + 2 * pattern.value.size();
    std::vector<BYTE> out(size);
    PutU32LE(out.data(), readerIndex);
    PutU32LE(out.data() + 4, statusWord);
    PutU32LE(out.data() + 8, first);
    PutU32LE(out.data() + 12, static_cast<DWORD>(patterns.size()));
    BYTE* at = out.data() + kHeaderSize;
    for (const CommandPattern& pattern : patterns) {
        const std::size_t m = pattern.value.size();
        PutU32LE(at, static_cast<DWORD>(m));
        PutU32LE(at + 4, pattern.anyRest ? 1u : 0u);
        std::copy(pattern.value.begin(), pattern.value.end(), at + kEntryHeaderSize);
        std::copy(pattern.mask.begin(), pattern.mask.begin() + static_cast<std::ptrdiff_t>(m),
                  at + kEntryHeaderSize + m);
        at += kEntryHeaderSize + 2 * m;
    }
    return out;
}

std::optional<MatchCommandsRequest> MatchCommandsRequest::Parse(std::span<const BYTE> bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    MatchCommandsRequest request;
    request.readerIndex = GetU32LE(bytes.data());
    request.statusWord = GetU32LE(bytes.data() + 4);
    request.first = GetU32LE(bytes.data() + 8);
    const DWORD count = GetU32LE(bytes.data() + 12);
    if (request.statusWord > 0xFFFF) return std::nullopt;
    if (count == 0 || count > (bytes.size() - kHeaderSize) / kEntryHeaderSize) return std::nullopt;
    request.patterns.reserve(count);
    std::size_t at = kHeaderSize;
    for (DWORD i = 0; i < count; ++i) {
        if (bytes.size() - at < kEntryHeaderSize) return std::nullopt;
        const DWORD m = GetU32LE(bytes.data() + at);
        const DWORD flags = GetU32LE(bytes.data() + at + 4);
        if (m > CommandPattern::kMaxBytes || flags > 1 || (bytes.size() - at - kEntryHeaderSize) / 2 < m)
            return std::nullopt;
        CommandPattern pattern;
        const BYTE* values = bytes.data() + at + kEntryHeaderSize;
        pattern.value.assign(values, values + m);
        pattern.mask.assign(values + m, values + 2 * m);
        pattern.anyRest = flags == 1;
        for (DWORD k = 0; k < m; ++k)
            if (pattern.value[k] & ~pattern.mask[k]) return std::nullopt;
        request.patterns.push_back(std::move(pattern));
        at += kEntryHeaderSize + 2 * static_cast<std::size_t>(m);
    }
    if (at != bytes.size()) return std::nullopt;
    return request;
}
