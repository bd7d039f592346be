// The IFD handler entry points that pcscd calls (API v3). Each one finds the
// reader's link and turns the link's result into an IFD code. No entry point
// returns IFD_NO_SUCH_DEVICE: pcscd would take the reader away for good. No
// exception leaves an entry point.

#include <cstring>
#include <vector>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include "platform/paths.h"
#include "plugin/link_table.h"

#define ZELVSC_IFD_EXPORT extern "C" __attribute__((visibility("default")))

using zelvsc::plugin::CardLink;
using zelvsc::plugin::LinkResult;
using zelvsc::plugin::LinkTable;

namespace {

// pcsc-lite holds at most 16 readers in all.
constexpr unsigned char kMaxReaders = 16;

// Never destroyed: pcscd's polling and event threads may still call in while
// exit() runs the static destructors.
LinkTable& Links() {
    static LinkTable* const table = new LinkTable;
    return *table;
}

RESPONSECODE OpenReader(DWORD lun, std::uint32_t reader) {
    try {
        Links().Open(lun, reader, zelvsc::DeviceSocketPath(zelvsc::card::kSocketName));
        return IFD_SUCCESS;
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

RESPONSECODE PollForEvent(DWORD lun, int timeoutMs) {
    try {
        if (auto link = Links().Find(lun)) link->WaitForEvent(timeoutMs);
        return IFD_SUCCESS;
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

RESPONSECODE StopPolling(DWORD lun) {
    if (auto link = Links().Find(lun)) link->Wake();
    return IFD_SUCCESS;
}

RESPONSECODE PutByte(PDWORD length, PUCHAR value, unsigned char byte) {
    if (!length || !value || *length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
    *length = 1;
    value[0] = byte;
    return IFD_SUCCESS;
}

template <typename Function>
RESPONSECODE PutFunction(PDWORD length, PUCHAR value, Function function) {
    if (!length || !value || *length < sizeof(function)) return IFD_ERROR_INSUFFICIENT_BUFFER;
    *length = sizeof(function);
    std::memcpy(value, &function, sizeof(function));
    return IFD_SUCCESS;
}

}  // namespace

ZELVSC_IFD_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    auto reader = zelvsc::plugin::ParseDeviceName(DeviceName);
    if (!reader) return IFD_COMMUNICATION_ERROR;
    return OpenReader(Lun, *reader);
}

ZELVSC_IFD_EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    if (Channel > 0xFFFF) return IFD_COMMUNICATION_ERROR;
    return OpenReader(Lun, static_cast<std::uint32_t>(Channel));
}

ZELVSC_IFD_EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    Links().Close(Lun);
    return IFD_SUCCESS;
}

ZELVSC_IFD_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    try {
        switch (Tag) {
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING: {
            auto link = Links().Find(Lun);
            if (!link || !Length || !Value) return IFD_COMMUNICATION_ERROR;
            std::vector<std::uint8_t> atr = link->GetLastAtr();
            if (*Length < atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
            if (!atr.empty()) std::memcpy(Value, atr.data(), atr.size());
            *Length = atr.size();
            return IFD_SUCCESS;
        }
        case TAG_IFD_SIMULTANEOUS_ACCESS: return PutByte(Length, Value, kMaxReaders);
        case TAG_IFD_THREAD_SAFE: return PutByte(Length, Value, 1);
        case TAG_IFD_SLOTS_NUMBER: return PutByte(Length, Value, 1);
        case TAG_IFD_SLOT_THREAD_SAFE: return PutByte(Length, Value, 1);
        case TAG_IFD_POLLING_THREAD_KILLABLE: return PutByte(Length, Value, 0);
        case TAG_IFD_POLLING_THREAD_WITH_TIMEOUT: {
            RESPONSECODE (*function)(DWORD, int) = &PollForEvent;
            return PutFunction(Length, Value, function);
        }
        case TAG_IFD_STOP_POLLING_THREAD: {
            RESPONSECODE (*function)(DWORD) = &StopPolling;
            return PutFunction(Length, Value, function);
        }
        default: return IFD_ERROR_TAG;
        }
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

ZELVSC_IFD_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) { return IFD_NOT_SUPPORTED; }

ZELVSC_IFD_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
    if (!Links().Find(Lun)) return IFD_COMMUNICATION_ERROR;
    // The emulated card speaks whatever protocol pcscd picks from its ATR.
    if (Protocol != SCARD_PROTOCOL_T0 && Protocol != SCARD_PROTOCOL_T1) return IFD_PROTOCOL_NOT_SUPPORTED;
    return IFD_SUCCESS;
}

ZELVSC_IFD_EXPORT RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    try {
        auto link = Links().Find(Lun);
        if (!link) {
            if (AtrLength) *AtrLength = 0;
            return IFD_COMMUNICATION_ERROR;
        }
        if (Action == IFD_POWER_DOWN) {
            if (AtrLength) *AtrLength = 0;
            LinkResult result = link->PowerDown();
            return result == LinkResult::Ok || result == LinkResult::NoCard ? IFD_SUCCESS : IFD_ERROR_POWER_ACTION;
        }
        if (Action != IFD_POWER_UP && Action != IFD_RESET) return IFD_NOT_SUPPORTED;
        if (!Atr || !AtrLength) return IFD_ERROR_POWER_ACTION;
        std::vector<std::uint8_t> atr;
        const DWORD capacity = *AtrLength;
        *AtrLength = 0;
        if (link->PowerUp(atr, Action == IFD_RESET) != LinkResult::Ok) return IFD_ERROR_POWER_ACTION;
        if (atr.size() > capacity) return IFD_ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(Atr, atr.data(), atr.size());
        *AtrLength = atr.size();
        return IFD_SUCCESS;
    } catch (...) {
        if (AtrLength) *AtrLength = 0;
        return IFD_ERROR_POWER_ACTION;
    }
}

ZELVSC_IFD_EXPORT RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength,
                                                 PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    try {
        if (!RxLength) return IFD_COMMUNICATION_ERROR;
        const DWORD capacity = *RxLength;
        *RxLength = 0;
        auto link = Links().Find(Lun);
        if (!link || !RxBuffer || (!TxBuffer && TxLength)) return IFD_COMMUNICATION_ERROR;
        std::vector<std::uint8_t> response;
        switch (link->Transmit(TxBuffer, TxLength, capacity, response)) {
        case LinkResult::Ok: break;
        case LinkResult::NoCard: return IFD_ICC_NOT_PRESENT;
        case LinkResult::TooSmall: return IFD_ERROR_INSUFFICIENT_BUFFER;
        default: return IFD_COMMUNICATION_ERROR;
        }
        std::memcpy(RxBuffer, response.data(), response.size());
        *RxLength = response.size();
        if (RecvPci) {
            RecvPci->Protocol = SendPci.Protocol;
            RecvPci->Length = 0;
        }
        return IFD_SUCCESS;
    } catch (...) {
        if (RxLength) *RxLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
}

ZELVSC_IFD_EXPORT RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                                           PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
    try {
        if (pdwBytesReturned) *pdwBytesReturned = 0;
        auto link = Links().Find(Lun);
        if (!link || (!TxBuffer && TxLength) || (!RxBuffer && RxLength)) return IFD_COMMUNICATION_ERROR;
        // The reader has no PIN pad or other features: its list is empty.
        if (dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST) return IFD_SUCCESS;
        if (dwControlCode != zelvsc::card::kCtlEject && dwControlCode != zelvsc::card::kCtlEjectPcscLite)
            return IFD_ERROR_NOT_SUPPORTED;
        std::vector<std::uint8_t> out;
        switch (link->Control(static_cast<std::uint32_t>(dwControlCode), TxBuffer, TxLength, RxLength, out)) {
        case LinkResult::Ok: break;
        case LinkResult::NoCard: return IFD_ICC_NOT_PRESENT;
        case LinkResult::TooSmall: return IFD_ERROR_INSUFFICIENT_BUFFER;
        case LinkResult::NotSupported: return IFD_ERROR_NOT_SUPPORTED;
        default: return IFD_COMMUNICATION_ERROR;
        }
        if (!out.empty()) std::memcpy(RxBuffer, out.data(), out.size());
        if (pdwBytesReturned) *pdwBytesReturned = out.size();
        return IFD_SUCCESS;
    } catch (...) {
        if (pdwBytesReturned) *pdwBytesReturned = 0;
        return IFD_COMMUNICATION_ERROR;
    }
}

ZELVSC_IFD_EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun) {
    try {
        auto link = Links().Find(Lun);
        return link && link->IsCardPresent() ? IFD_SUCCESS : IFD_ICC_NOT_PRESENT;
    } catch (...) {
        return IFD_ICC_NOT_PRESENT;
    }
}
