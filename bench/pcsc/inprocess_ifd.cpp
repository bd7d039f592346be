// The benchmark's own reader plugin: a card that is always present and
// answers every APDU with 90 00 inside pcscd, without any daemon. It is the
// yardstick for the cost of the virtual reader's road to zelvscd.

#include <cstring>

extern "C" {
#include <ifdhandler.h>
}

#define BENCH_IFD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
const UCHAR kAtr[] = {0x3B, 0x00};
}

BENCH_IFD_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD, LPSTR) { return IFD_SUCCESS; }
BENCH_IFD_EXPORT RESPONSECODE IFDHCreateChannel(DWORD, DWORD) { return IFD_SUCCESS; }
BENCH_IFD_EXPORT RESPONSECODE IFDHCloseChannel(DWORD) { return IFD_SUCCESS; }

BENCH_IFD_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD, DWORD Tag, PDWORD Length, PUCHAR Value) {
    if (!Length || !Value) return IFD_COMMUNICATION_ERROR;
    switch (Tag) {
    case TAG_IFD_ATR:
        if (*Length < sizeof(kAtr)) return IFD_ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(Value, kAtr, sizeof(kAtr));
        *Length = sizeof(kAtr);
        return IFD_SUCCESS;
    case TAG_IFD_SIMULTANEOUS_ACCESS:
    case TAG_IFD_THREAD_SAFE:
    case TAG_IFD_SLOTS_NUMBER:
    case TAG_IFD_SLOT_THREAD_SAFE:
        if (*Length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
        *Length = 1;
        Value[0] = Tag == TAG_IFD_SIMULTANEOUS_ACCESS ? 16 : 1;
        return IFD_SUCCESS;
    default: return IFD_ERROR_TAG;
    }
}

BENCH_IFD_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) { return IFD_NOT_SUPPORTED; }
BENCH_IFD_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD, DWORD, UCHAR, UCHAR, UCHAR, UCHAR) {
    return IFD_SUCCESS;
}

BENCH_IFD_EXPORT RESPONSECODE IFDHPowerICC(DWORD, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    if (Action == IFD_POWER_DOWN) {
        if (AtrLength) *AtrLength = 0;
        return IFD_SUCCESS;
    }
    if (!Atr || !AtrLength || *AtrLength < sizeof(kAtr)) return IFD_ERROR_POWER_ACTION;
    std::memcpy(Atr, kAtr, sizeof(kAtr));
    *AtrLength = sizeof(kAtr);
    return IFD_SUCCESS;
}

BENCH_IFD_EXPORT RESPONSECODE IFDHTransmitToICC(DWORD, SCARD_IO_HEADER SendPci, PUCHAR, DWORD, PUCHAR RxBuffer,
                                                PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    if (!RxLength || !RxBuffer || *RxLength < 2) {
        if (RxLength) *RxLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
    RxBuffer[0] = 0x90;
    RxBuffer[1] = 0x00;
    *RxLength = 2;
    if (RecvPci) *RecvPci = SendPci;
    return IFD_SUCCESS;
}

BENCH_IFD_EXPORT RESPONSECODE IFDHControl(DWORD, DWORD, PUCHAR, DWORD, PUCHAR, DWORD, LPDWORD pdwBytesReturned) {
    if (pdwBytesReturned) *pdwBytesReturned = 0;
    return IFD_ERROR_NOT_SUPPORTED;
}

BENCH_IFD_EXPORT RESPONSECODE IFDHICCPresence(DWORD) { return IFD_SUCCESS; }
