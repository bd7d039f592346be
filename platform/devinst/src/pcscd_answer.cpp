/*
 * Probes pcscd with one short exchange: the list call asks for the size alone, and its result
 * outlives the released context.
 */
#include "pcscd_answer.h"

#include <PCSC/winscard.h>

namespace zelvsc::devinst {

bool PcscdAnswers() {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    DWORD size = 0;
    LONG rv = SCardListReaders(context, nullptr, nullptr, &size);
    SCardReleaseContext(context);
    return rv == SCARD_S_SUCCESS || rv == SCARD_E_NO_READERS_AVAILABLE;
}

}  // namespace zelvsc::devinst
