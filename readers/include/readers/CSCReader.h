#pragma once
// The system's list of virtual card readers, and the PC/SC context through
// which a virtual card is ejected.
//
// A reader is listed only when its device's driver has exactly the
// manufacturer "Zelnora" and the description "Zelnora Virtual Card Reader
// V1" and the driver answers the reader-name query for the reader's number.
// Records live until the next Refresh or the destruction of the list.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "readers/ReaderInfo.h"

enum EjectResult : LONG {
    EjectOk = 0,
    EjectNoReader = 4,  // the list is empty or the index is past its end
    EjectFailed = 11,   // no record, no connection to the reader, or the request failed
};

class CSCReader {
public:
    // Establishes a PC/SC context (system scope) and, when that succeeds,
    // fills the list. Never fails: without a context the list stays empty.
    //
    // The context outlives pcscd restarts: a PC/SC call that fails because
    // the context no longer leads to a running pcscd (pcsc::IsContextLost)
    // is made once more on a newly established context, which then replaces
    // the old one. When no new one can be had, the old handle stays, so the
    // next call tries again.
    CSCReader();
    CSCReader(const CSCReader&) = delete;
    CSCReader& operator=(const CSCReader&) = delete;
    // Frees every record and releases the context.
    virtual ~CSCReader();

    // Discards every record and builds the list anew from the device
    // installer, the registry and the driver. Needs no PC/SC context, but
    // establishes one when there is none (pcscd was away at construction).
    virtual void Refresh();
    virtual UINT GetCount() const;
    // The record at nIndex, or null when nIndex is not less than the count.
    virtual ReaderInfo* GetReader(UINT nIndex) const;
    // Sends the eject request 0x00312EE4 to the reader's card and closes the
    // connection again, leaving the card as the driver left it. 0, 4 or 11
    // (EjectResult).
    virtual LONG EjectCard(UINT nIndex);

protected:
    // Establishes a new context in place of the held one (released once the
    // new one exists). False, with the held one kept, when pcscd cannot be reached.
    bool RenewContext();

    std::uintptr_t m_hContext;  // PC/SC context; 0 when there is none
    std::vector<std::unique_ptr<ReaderInfo>> m_lstReaders;
};
