// The wide-string PC/SC operations over pcsc-lite. This is the only file
// that sees pcsc-lite's own types; every value crosses here once.

// Our header comes first: pcsc-lite defines its constants as macros of the
// same names, which from here on stand for pcsc-lite's values.
#include "platform/utf.h"
#include "platform/pcsc.h"

#include <winscard.h>

#include <algorithm>
#include <cstring>

namespace zelvsc::pcsc {

namespace {

// The library's LONG can be 64 bits wide, where 0x80100009 is a large positive number. Keeping the
// low 32 bits and reading them as signed gives the negative value that the header's constants
// hold, so callers can compare results directly.
std::int32_t Result(LONG rv) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(rv)); }

::SCARDCONTEXT Context(SCARDCONTEXT h) { return static_cast<::SCARDCONTEXT>(h); }
::SCARDHANDLE Card(SCARDHANDLE h) { return static_cast<::SCARDHANDLE>(h); }

// pcscd's reader names, as UTF-8 and as UTF-16, in the same order.
LONG ListNames(::SCARDCONTEXT context, std::vector<std::string>* narrow, std::vector<std::u16string>* wide) {
    // Both lists start empty, so a return that finds no readers leaves nothing from an earlier
    // call in them.
    narrow->clear();
    wide->clear();
    // The first call asks for the size and the second fetches the names. If a reader is added
    // between the two, the buffer is too small and the pair runs again, at most three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = 0;
        LONG rv = ::SCardListReaders(context, nullptr, nullptr, &size);
        // Having no readers counts as success with empty lists, which is what SCardListReadersW
        // promises its callers.
        if (rv == SCARD_E_NO_READERS_AVAILABLE) return SCARD_S_SUCCESS;
        if (rv != SCARD_S_SUCCESS) return rv;
        std::string buffer(size, '\0');
        rv = ::SCardListReaders(context, nullptr, buffer.data(), &size);
        if (rv == SCARD_E_INSUFFICIENT_BUFFER) continue;  // a reader came in between
        if (rv == SCARD_E_NO_READERS_AVAILABLE) return SCARD_S_SUCCESS;
        if (rv != SCARD_S_SUCCESS) return rv;
        // The second call sets size to the length it really used, which may be shorter than the
        // buffer.
        buffer.resize(size);
        // Each name ends in a NUL and an empty name ends the list. For "A\0BC\0\0" the offset goes
        // 0, 2, 5, and the NUL at 5 stops the loop.
        for (std::size_t at = 0; at < buffer.size() && buffer[at];) {
            std::string name(buffer.c_str() + at);
            at += name.size() + 1;
            // Convert before the move below, which leaves name without its text. Pushing to both
            // lists in the same pass keeps their indexes paired.
            wide->push_back(Utf8ToUtf16(name));
            narrow->push_back(std::move(name));
        }
        return SCARD_S_SUCCESS;
    }
    // The list outgrew the buffer on all three attempts; both output lists are still empty here.
    return SCARD_E_INSUFFICIENT_BUFFER;
}

// The pcscd name for a reader name of either form.
LONG ResolveName(::SCARDCONTEXT context, const std::u16string& name, std::string* resolved) {
    std::vector<std::string> narrow;
    std::vector<std::u16string> wide;
    // The list is fetched anew on each call, so a driver name still resolves after pcscd has given
    // its reader another index.
    LONG rv = ListNames(context, &narrow, &wide);
    if (rv != SCARD_S_SUCCESS) return rv;
    const std::u16string match = MatchReaderName(name, wide);
    // The match is made in UTF-16, but the index leads back to the UTF-8 bytes that pcscd itself
    // supplied, so the name is never converted back.
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (!match.empty() && wide[i] == match) {
            *resolved = narrow[i];
            return SCARD_S_SUCCESS;
        }
    }
    return SCARD_E_UNKNOWN_READER;
}

}  // namespace

std::int32_t SCardEstablishContext(std::uint32_t dwScope, const void* pvReserved1, const void* pvReserved2,
                                   SCARDCONTEXT* phContext) {
    if (!phContext) return Result(SCARD_E_INVALID_PARAMETER);
    *phContext = 0;
    ::SCARDCONTEXT context = 0;
    LONG rv = ::SCardEstablishContext(dwScope, pvReserved1, pvReserved2, &context);
    // The caller's handle was zeroed first and is set only on success, so it stays 0 after a
    // failure.
    if (rv == SCARD_S_SUCCESS) *phContext = static_cast<SCARDCONTEXT>(context);
    return Result(rv);
}

std::int32_t SCardReleaseContext(SCARDCONTEXT hContext) { return Result(::SCardReleaseContext(Context(hContext))); }

std::int32_t SCardConnectW(SCARDCONTEXT hContext, const char16_t* szReader, std::uint32_t dwShareMode,
                           std::uint32_t dwPreferredProtocols, SCARDHANDLE* phCard, std::uint32_t* pdwActiveProtocol) {
    // The null check must come before ResolveName, because szReader is turned into a
    // std::u16string for that call.
    if (!szReader || !phCard) return Result(SCARD_E_INVALID_PARAMETER);
    *phCard = 0;
    std::string reader;
    LONG rv = ResolveName(Context(hContext), szReader, &reader);
    if (rv != SCARD_S_SUCCESS) return Result(rv);
    ::SCARDHANDLE card = 0;
    // The library writes through pointers to its own DWORD, which may be wider than 32 bits, so
    // locals take the results and are narrowed afterwards.
    DWORD protocol = 0;
    rv = ::SCardConnect(Context(hContext), reader.c_str(), dwShareMode, dwPreferredProtocols, &card, &protocol);
    if (rv == SCARD_S_SUCCESS) {
        *phCard = static_cast<SCARDHANDLE>(card);
        if (pdwActiveProtocol) *pdwActiveProtocol = static_cast<std::uint32_t>(protocol);
    }
    return Result(rv);
}

std::int32_t SCardDisconnect(SCARDHANDLE hCard, std::uint32_t dwDisposition) {
    return Result(::SCardDisconnect(Card(hCard), dwDisposition));
}

std::int32_t SCardControl(SCARDHANDLE hCard, std::uint32_t dwControlCode, const void* lpInBuffer,
                          std::uint32_t cbInBufferSize, void* lpOutBuffer, std::uint32_t cbOutBufferSize,
                          std::uint32_t* lpBytesReturned) {
    // A null buffer is accepted only together with a length of 0, for control codes that send or
    // return no data.
    if ((!lpInBuffer && cbInBufferSize) || (!lpOutBuffer && cbOutBufferSize)) return Result(SCARD_E_INVALID_PARAMETER);
    DWORD returned = 0;
    LONG rv =
        ::SCardControl(Card(hCard), dwControlCode, lpInBuffer, cbInBufferSize, lpOutBuffer, cbOutBufferSize, &returned);
    // The count is stored after a failure too; it starts at 0 and then holds whatever the library
    // left in it.
    if (lpBytesReturned) *lpBytesReturned = static_cast<std::uint32_t>(returned);
    return Result(rv);
}

std::int32_t SCardTransmit(SCARDHANDLE hCard, std::uint32_t dwProtocol, const std::uint8_t* pbSendBuffer,
                           std::uint32_t cbSendLength, std::uint8_t* pbRecvBuffer, std::uint32_t* pcbRecvLength) {
    if (!pbSendBuffer || !pbRecvBuffer || !pcbRecvLength) return Result(SCARD_E_INVALID_PARAMETER);
    // Every value other than T1 selects the T0 header, 0 included, so pass the protocol that
    // SCardConnectW reported.
    const SCARD_IO_REQUEST* pci = dwProtocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    // On entry this is the capacity of pbRecvBuffer, on success the reply length. A failure sets
    // it to 0, so a caller that tries again must first restore the capacity.
    DWORD received = *pcbRecvLength;
    LONG rv = ::SCardTransmit(Card(hCard), pci, pbSendBuffer, cbSendLength, nullptr, pbRecvBuffer, &received);
    *pcbRecvLength = rv == SCARD_S_SUCCESS ? static_cast<std::uint32_t>(received) : 0;
    return Result(rv);
}

std::int32_t SCardListReadersW(SCARDCONTEXT hContext, std::vector<std::u16string>* pReaders) {
    if (!pReaders) return Result(SCARD_E_INVALID_PARAMETER);
    std::vector<std::string> narrow;
    // pReaders is filled directly as the wide list, so it is cleared even when the call fails. The
    // UTF-8 list is not needed here.
    return Result(ListNames(Context(hContext), &narrow, pReaders));
}

std::int32_t SCardGetStatusChangeW(SCARDCONTEXT hContext, std::uint32_t dwTimeout, std::vector<ReaderStateW>* pStates) {
    if (!pStates || pStates->empty()) return Result(SCARD_E_INVALID_PARAMETER);
    // This vector owns the text that szReader points to below. It is sized once and must outlive
    // the wait.
    std::vector<std::string> names(pStates->size());
    for (std::size_t i = 0; i < pStates->size(); ++i) {
        // The names are resolved before any waiting, so one unknown reader fails the whole call at
        // once and leaves the states untouched.
        LONG rv = ResolveName(Context(hContext), (*pStates)[i].reader, &names[i]);
        if (rv != SCARD_S_SUCCESS) return Result(rv);
    }
    std::vector<SCARD_READERSTATE> states(pStates->size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        std::memset(&states[i], 0, sizeof(states[i]));
        states[i].szReader = names[i].c_str();
        states[i].dwCurrentState = (*pStates)[i].currentState;
    }
    // The no-limit value is mapped to the library's own INFINITE; other timeouts pass through as
    // milliseconds.
    LONG rv = ::SCardGetStatusChange(Context(hContext), dwTimeout == SCARD_INFINITE ? INFINITE : dwTimeout,
                                     states.data(), static_cast<DWORD>(states.size()));
    // States are copied back whatever the result, a timeout included. currentState is not
    // advanced: a caller that waits in a loop must carry eventState over itself, or the same
    // difference ends the next wait at once.
    for (std::size_t i = 0; i < states.size(); ++i) {
        ReaderStateW& out = (*pStates)[i];
        out.eventState = static_cast<std::uint32_t>(states[i].dwEventState);
        // The reported length is capped at the size of the array, so the copy cannot read past
        // rgbAtr.
        const std::size_t atrSize = std::min<std::size_t>(states[i].cbAtr, sizeof(states[i].rgbAtr));
        out.atr.assign(states[i].rgbAtr, states[i].rgbAtr + atrSize);
    }
    return Result(rv);
}

}  // namespace zelvsc::pcsc
