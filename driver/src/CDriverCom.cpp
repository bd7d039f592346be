#include "driver/CDriverCom.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/devio.h"
#include "platform/devio_wire.h"
#include "platform/utf.h"
#include "vdriver/control_records.h"
#include "vdriver/control_wire.h"

namespace {

// The UTF-16 text of a reply: up to its first NUL, never beyond nBytes.
std::u16string TextOf(const BYTE* pBuffer, DWORD nBytes) {
    return zelvsc::Utf16LeToText(pBuffer, nBytes, zelvsc::Utf16LeEnd::AtNul);
}

// A request that carries no output: it succeeds only when the call does and
// the driver returns 0 bytes.
bool SendWithoutOutput(HANDLE hDevice, DWORD code, const void* pInput, DWORD nInput) {
    DWORD returned = 0;
    return DeviceIoControl(hDevice, code, pInput, nInput, nullptr, 0, &returned, nullptr) && returned == 0;
}

}  // namespace

CDriverCom::CDriverCom()
    : m_hDevice(CreateFileW(kDriverDevicePath, FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (m_hDevice == INVALID_HANDLE_VALUE) m_dwOpenError = GetLastError();
}

CDriverCom::~CDriverCom() {
    if (m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hDevice);
}

LONG CDriverCom::LoadCard(const BYTE* pRequest, DWORD nLength) {
    if (!pRequest) return DriverNoRequest;
    if (m_hDevice == INVALID_HANDLE_VALUE) return DriverNotOpen;
    return SendWithoutOutput(m_hDevice, IOCTL_ZELVSC_LOAD_CARD, pRequest, nLength) ? DriverOk : DriverNotOpen;
}

LONG CDriverCom::StartMonitor() {
    if (m_hDevice == INVALID_HANDLE_VALUE) return DriverNotOpen;
    const BYTE value[4] = {1, 0, 0, 0};
    return SendWithoutOutput(m_hDevice, IOCTL_ZELVSC_START_MONITOR, value, sizeof value) ? DriverOk
                                                                                         : DriverMonitorFailed;
}

LONG CDriverCom::StartMonitorReaders(std::span<const DWORD> readers) {
    if (m_hDevice == INVALID_HANDLE_VALUE) return DriverNotOpen;
    const std::vector<BYTE> set = MonitorReaderSet{{readers.begin(), readers.end()}}.Build();
    return SendWithoutOutput(m_hDevice, IOCTL_ZELVSC_START_MONITOR_READERS, set.data(), static_cast<DWORD>(set.size()))
               ? DriverOk
               : DriverMonitorFailed;
}

LONG CDriverCom::QueryMonitorHolder(DWORD nReader, MonitorHolderReply* pHolder) {
    if (m_hDevice == INVALID_HANDLE_VALUE || !pHolder) return DriverNotOpen;
    BYTE input[4];
    zelvsc::driver::PutU32LE(input, nReader);
    BYTE output[MonitorHolderReply::kSize];
    DWORD returned = 0;
    if (!DeviceIoControl(m_hDevice, IOCTL_ZELVSC_QUERY_MONITOR_HOLDER, input, sizeof input, output, sizeof output,
                         &returned, nullptr))
        return DriverNotOpen;
    auto reply = MonitorHolderReply::Parse(std::span<const BYTE>(output, returned));
    if (!reply) {
        SetLastError(ERROR_INVALID_DATA);
        return DriverNotOpen;
    }
    *pHolder = std::move(*reply);
    return DriverOk;
}

LONG CDriverCom::ReadReport(std::vector<BYTE>* pReport) {
    if (m_hDevice == INVALID_HANDLE_VALUE) return DriverNotOpen;
    if (!pReport) return DriverNoReportPlace;
    BYTE buffer[kDriverMaxReport];
    DWORD read = 0;
    if (!ReadFile(m_hDevice, buffer, sizeof buffer, &read, nullptr) || read == 0) return DriverReadFailed;
    pReport->assign(buffer, buffer + read);
    return DriverOk;
}

LONG CDriverCom::StopMonitor() {
    if (m_hDevice == INVALID_HANDLE_VALUE) return DriverNotOpen;
    const BYTE value[4] = {0, 0, 0, 0};
    return SendWithoutOutput(m_hDevice, IOCTL_ZELVSC_STOP_MONITOR, value, sizeof value) ? DriverOk
                                                                                        : DriverMonitorFailed;
}

LONG CDriverCom::InsertCommand(const BYTE* pRecord, DWORD nLength) {
    if (m_hDevice == INVALID_HANDLE_VALUE) return DriverNotOpen;
    BYTE output[4];
    DWORD returned = 0;
    if (!DeviceIoControl(m_hDevice, IOCTL_ZELVSC_INSERT_COMMAND, pRecord, nLength, output, sizeof output, &returned,
                         nullptr) ||
        returned != 0)
        return DriverReadFailed;
    return DriverOk;
}

LONG CDriverCom::MatchCommands(DWORD nReader, std::uint16_t statusWord, std::span<const CommandPattern> patterns) {
    if (m_hDevice == INVALID_HANDLE_VALUE) return DriverNotOpen;
    constexpr std::size_t kMaxMessage = zelvsc::devio::kMaxInput;
    std::size_t next = 0;
    do {
        MatchCommandsRequest request;
        request.readerIndex = nReader;
        request.statusWord = statusWord;
        request.first = static_cast<DWORD>(next);
        std::size_t size = MatchCommandsRequest::kHeaderSize;
        while (next < patterns.size() &&
               size + MatchCommandsRequest::kEntryHeaderSize + 2 * patterns[next].value.size() <= kMaxMessage) {
            size += MatchCommandsRequest::kEntryHeaderSize + 2 * patterns[next].value.size();
            request.patterns.push_back(patterns[next++]);
        }
        if (request.patterns.empty()) {
            // None at all, or one longer than any request carries.
            SetLastError(ERROR_INVALID_PARAMETER);
            return DriverMonitorFailed;
        }
        const std::vector<BYTE> bytes = request.Build();
        if (!SendWithoutOutput(m_hDevice, IOCTL_ZELVSC_MATCH_COMMANDS, bytes.data(), static_cast<DWORD>(bytes.size())))
            return DriverMonitorFailed;
    } while (next < patterns.size());
    return DriverOk;
}

LONG CDriverCom::InsertCommands(std::span<const DriverCommandRecord> records, std::size_t* pAccepted) {
    using zelvsc::driver::PutU32LE;
    constexpr std::size_t kHeader = DriverCommandBatch::kHeaderSize;
    constexpr std::size_t kEntry = DriverCommandBatch::kEntryHeaderSize;
    constexpr std::size_t kMaxMessage = zelvsc::devio::kMaxInput;
    std::size_t accepted = 0;
    auto finish = [&](LONG result) {
        if (pAccepted) *pAccepted = accepted;
        return result;
    };
    if (m_hDevice == INVALID_HANDLE_VALUE) return finish(DriverNotOpen);
    std::vector<BYTE> message;
    message.reserve(kMaxMessage);
    std::size_t next = 0;
    while (next < records.size()) {
        // One message: the run of records for next's reader that fits.
        const DWORD reader = records[next].readerIndex;
        message.assign(kHeader, 0);
        PutU32LE(message.data(), reader);
        std::size_t end = next;
        while (end < records.size() && records[end].readerIndex == reader &&
               message.size() + kEntry + records[end].data.size() <= kMaxMessage) {
            const DriverCommandRecord& record = records[end];
            const std::size_t at = message.size();
            message.resize(at + kEntry + record.data.size());
            PutU32LE(message.data() + at, static_cast<DWORD>(kEntry + record.data.size()));
            PutU32LE(message.data() + at + 4, record.cmdId);
            std::copy(record.data.begin(), record.data.end(),
                      message.begin() + static_cast<std::ptrdiff_t>(at + kEntry));
            ++end;
        }
        if (end == next) {
            // Longer than any request carries: the driver could never take it.
            SetLastError(ERROR_INVALID_PARAMETER);
            return finish(DriverReadFailed);
        }
        PutU32LE(message.data() + 4, static_cast<DWORD>(end - next));
        BYTE output[DriverBatchReply::kSize];
        DWORD returned = 0;
        if (!DeviceIoControl(m_hDevice, IOCTL_ZELVSC_INSERT_COMMANDS, message.data(),
                             static_cast<DWORD>(message.size()), output, sizeof output, &returned, nullptr))
            return finish(DriverReadFailed);  // DeviceIoControl set the reason
        auto reply = DriverBatchReply::Parse(std::span<const BYTE>(output, returned));
        if (!reply || reply->accepted > end - next) {
            SetLastError(ERROR_INVALID_DATA);
            return finish(DriverReadFailed);
        }
        accepted += reply->accepted;
        if (reply->error != ERROR_SUCCESS || reply->accepted != end - next) {
            SetLastError(reply->error != ERROR_SUCCESS ? reply->error : ERROR_INVALID_DATA);
            return finish(DriverReadFailed);
        }
        next = end;
    }
    return finish(DriverOk);
}

std::u16string CDriverCom::QueryReaderName(DWORD nIndex) {
    if (m_hDevice == INVALID_HANDLE_VALUE) return {};
    BYTE vendor[kDriverTextBufferBytes] = {};
    BYTE type[kDriverTextBufferBytes] = {};
    BYTE query[8];
    auto ask = [&](DWORD selector, void* out, DWORD outSize, DWORD* returned) {
        std::memset(query, 0, sizeof query);
        for (int i = 0; i < 4; ++i) {
            query[i] = static_cast<BYTE>(nIndex >> (8 * i));
            query[4 + i] = static_cast<BYTE>(selector >> (8 * i));
        }
        return DeviceIoControl(m_hDevice, IOCTL_ZELVSC_QUERY_READER_NAME, query, sizeof query, out, outSize, returned,
                               nullptr);
    };
    DWORD returned = 0;
    if (!ask(0, vendor, sizeof vendor, &returned) || returned == 0) return {};
    if (!ask(1, type, sizeof type, &returned) || returned == 0) return {};
    BYTE unitBytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (!ask(2, unitBytes, sizeof unitBytes, &returned)) return {};
    std::int32_t unit = static_cast<std::int32_t>(static_cast<DWORD>(unitBytes[0]) | unitBytes[1] << 8 |
                                                  unitBytes[2] << 16 | static_cast<DWORD>(unitBytes[3]) << 24);
    if (unit == -1) return {};

    std::u16string name = TextOf(vendor, sizeof vendor);
    name += u' ';
    name += TextOf(type, sizeof type);
    name += u' ';
    for (char c : std::to_string(unit)) name.push_back(static_cast<char16_t>(c));
    return name;
}

LONG CDriverCom::QueryVersion(std::u16string* pVersion) {
    if (m_hDevice == INVALID_HANDLE_VALUE || !pVersion) return DriverNotOpen;
    BYTE buffer[kDriverTextBufferBytes] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(m_hDevice, IOCTL_ZELVSC_QUERY_VERSION, nullptr, 0, buffer, sizeof buffer, &returned, nullptr))
        return DriverNotOpen;
    *pVersion = TextOf(buffer, returned);
    return DriverOk;
}

LONG CDriverCom::StartRelay(DWORD nReader, const std::vector<BYTE>& atr) {
    if (m_hDevice == INVALID_HANDLE_VALUE) return DriverNotOpen;
    const std::vector<BYTE> request = LoadCardRequest{nReader, atr}.Build();
    return SendWithoutOutput(m_hDevice, IOCTL_ZELVSC_START_RELAY, request.data(), static_cast<DWORD>(request.size()))
               ? DriverOk
               : DriverRelayRefused;
}

LONG CDriverCom::ReadRelayCommand(RelayCommandReport* pCommand) {
    if (m_hDevice == INVALID_HANDLE_VALUE || !pCommand) return DriverNotOpen;
    std::vector<BYTE> buffer(RelayCommandReport::kMaxSize);
    DWORD read = 0;
    if (!ReadFile(m_hDevice, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) ||
        read < DriverReport::kHeaderSize)
        return DriverReadFailed;
    buffer.resize(read);
    if (zelvsc::driver::GetU32LE(buffer.data() + 4) == ReportEnd) return DriverRelayEnded;
    auto command = RelayCommandReport::Parse(buffer);
    if (!command) return DriverReadFailed;
    *pCommand = std::move(*command);
    return DriverOk;
}

LONG CDriverCom::SendRelayResponse(DWORD nReader, DWORD nSeq, const std::vector<BYTE>& response) {
    if (m_hDevice == INVALID_HANDLE_VALUE) return DriverNotOpen;
    const std::vector<BYTE> record = RelayResponseRecord{nReader, nSeq, response}.Build();
    return SendWithoutOutput(m_hDevice, IOCTL_ZELVSC_RELAY_RESPONSE, record.data(), static_cast<DWORD>(record.size()))
               ? DriverOk
               : DriverRelayRefused;
}

LONG CDriverCom::StopRelay(DWORD nReader) {
    if (m_hDevice == INVALID_HANDLE_VALUE) return DriverNotOpen;
    BYTE input[4];
    zelvsc::driver::PutU32LE(input, nReader);
    return SendWithoutOutput(m_hDevice, IOCTL_ZELVSC_STOP_RELAY, input, sizeof input) ? DriverOk : DriverRelayRefused;
}

void CDriverCom::CancelPending() {
    if (m_hDevice != INVALID_HANDLE_VALUE) CancelIoEx(m_hDevice, nullptr);
}
