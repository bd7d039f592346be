#pragma once
// The PC/SC operations the system uses, with wide-string reader names, over
// pcsc-lite. Values and result codes are those of WinSCard (32-bit LONG
// results, 0 for success); the functions live in zelvsc::pcsc so that they
// never meet pcsc-lite's own declarations.
//
// Reader names: the virtual reader driver names a reader S ("Zelnora
// Virtual Card Reader 0"); pcscd calls it S followed by " %02X %02X" (its
// reader index and the slot). Every function that takes a reader name
// accepts either form: an exact pcscd name first, otherwise the first
// reader whose name is S followed by that suffix.

#include <cstdint>
#include <string>
#include <vector>

namespace zelvsc::pcsc {

using SCARDCONTEXT = std::uintptr_t;
using SCARDHANDLE = std::uintptr_t;

inline constexpr std::uint32_t SCARD_SCOPE_USER = 0;
inline constexpr std::uint32_t SCARD_SCOPE_SYSTEM = 2;
inline constexpr std::uint32_t SCARD_SHARE_EXCLUSIVE = 1;
inline constexpr std::uint32_t SCARD_SHARE_SHARED = 2;
inline constexpr std::uint32_t SCARD_SHARE_DIRECT = 3;
inline constexpr std::uint32_t SCARD_PROTOCOL_T0 = 1;
inline constexpr std::uint32_t SCARD_PROTOCOL_T1 = 2;
inline constexpr std::uint32_t SCARD_LEAVE_CARD = 0;
inline constexpr std::uint32_t SCARD_RESET_CARD = 1;
inline constexpr std::uint32_t SCARD_UNPOWER_CARD = 2;
inline constexpr std::uint32_t SCARD_INFINITE = 0xFFFFFFFF;

// Reader states of SCardGetStatusChangeW.
inline constexpr std::uint32_t SCARD_STATE_UNAWARE = 0x0000;
inline constexpr std::uint32_t SCARD_STATE_IGNORE = 0x0001;
inline constexpr std::uint32_t SCARD_STATE_CHANGED = 0x0002;
inline constexpr std::uint32_t SCARD_STATE_UNKNOWN = 0x0004;
inline constexpr std::uint32_t SCARD_STATE_UNAVAILABLE = 0x0008;
inline constexpr std::uint32_t SCARD_STATE_EMPTY = 0x0010;
inline constexpr std::uint32_t SCARD_STATE_PRESENT = 0x0020;

// Result codes (WinSCard values as 32-bit LONG).
inline constexpr std::int32_t SCARD_S_SUCCESS = 0;
inline constexpr std::int32_t SCARD_E_INVALID_HANDLE = static_cast<std::int32_t>(0x80100003);
inline constexpr std::int32_t SCARD_E_INVALID_PARAMETER = static_cast<std::int32_t>(0x80100004);
inline constexpr std::int32_t SCARD_E_TIMEOUT = static_cast<std::int32_t>(0x8010000A);
inline constexpr std::int32_t SCARD_E_UNKNOWN_READER = static_cast<std::int32_t>(0x80100009);
inline constexpr std::int32_t SCARD_E_NO_SMARTCARD = static_cast<std::int32_t>(0x8010000C);
inline constexpr std::int32_t SCARD_E_NO_SERVICE = static_cast<std::int32_t>(0x8010001D);
inline constexpr std::int32_t SCARD_E_NO_READERS_AVAILABLE = static_cast<std::int32_t>(0x8010002E);
inline constexpr std::int32_t SCARD_E_SERVICE_STOPPED = static_cast<std::int32_t>(0x8010001E);
inline constexpr std::int32_t SCARD_F_COMM_ERROR = static_cast<std::int32_t>(0x80100013);
inline constexpr std::int32_t SCARD_W_REMOVED_CARD = static_cast<std::int32_t>(0x80100069);

// True for the results that mean the context (or a handle made on it) no
// longer leads to a running pcscd: pcscd stopped or restarted since the
// context was established, or the context is unknown. Only a new context
// helps then; every other failure is the reader's or the card's.
constexpr bool IsContextLost(std::int32_t rv) {
    return rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED || rv == SCARD_E_INVALID_HANDLE ||
           rv == SCARD_F_COMM_ERROR;
}

std::int32_t SCardEstablishContext(std::uint32_t dwScope, const void* pvReserved1, const void* pvReserved2,
                                   SCARDCONTEXT* phContext);
std::int32_t SCardReleaseContext(SCARDCONTEXT hContext);
std::int32_t SCardConnectW(SCARDCONTEXT hContext, const char16_t* szReader, std::uint32_t dwShareMode,
                           std::uint32_t dwPreferredProtocols, SCARDHANDLE* phCard, std::uint32_t* pdwActiveProtocol);
std::int32_t SCardDisconnect(SCARDHANDLE hCard, std::uint32_t dwDisposition);
// The control code goes to the reader as given (0x00312EE4 stays 0x00312EE4).
std::int32_t SCardControl(SCARDHANDLE hCard, std::uint32_t dwControlCode, const void* lpInBuffer,
                          std::uint32_t cbInBufferSize, void* lpOutBuffer, std::uint32_t cbOutBufferSize,
                          std::uint32_t* lpBytesReturned);
// dwProtocol: the active protocol that SCardConnectW gave (it stands for
// the send PCI of WinSCard).
std::int32_t SCardTransmit(SCARDHANDLE hCard, std::uint32_t dwProtocol, const std::uint8_t* pbSendBuffer,
                           std::uint32_t cbSendLength, std::uint8_t* pbRecvBuffer, std::uint32_t* pcbRecvLength);

// pcscd's reader names, in pcscd's order. SCARD_S_SUCCESS with an empty list
// when there is no reader.
std::int32_t SCardListReadersW(SCARDCONTEXT hContext, std::vector<std::u16string>* pReaders);

struct ReaderStateW {
    ReaderStateW() = default;
    ReaderStateW(std::u16string name) : reader(std::move(name)) {}

    std::u16string reader;  // either name form
    std::uint32_t currentState = SCARD_STATE_UNAWARE;
    std::uint32_t eventState = 0;   // out
    std::vector<std::uint8_t> atr;  // out
};
// Waits up to dwTimeout ms (SCARD_INFINITE: no limit) until one reader's
// state differs from its currentState. A reader that is unknown under
// either name form gives SCARD_E_UNKNOWN_READER.
std::int32_t SCardGetStatusChangeW(SCARDCONTEXT hContext, std::uint32_t dwTimeout, std::vector<ReaderStateW>* pStates);

// The pcscd name that a driver's reader name stands for, among names.
// Empty when none matches.
std::u16string MatchReaderName(const std::u16string& name, const std::vector<std::u16string>& names);

}  // namespace zelvsc::pcsc
