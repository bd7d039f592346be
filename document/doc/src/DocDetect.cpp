#include "document/ZelVirtualSmartCardDoc.h"

#include <framework/app.h>
#include <framework/frame.h>

#include "driver/CDriverCom.h"
#include "driver/DriverAccess.h"
#include "platform/utf.h"

BOOL CZelVirtualSmartCardDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument()) return FALSE;
    DetectDriver();
    return TRUE;
}

// The history gets the detection's one message. A driver that refuses this
// user looks absent there; the reason ("access denied: alice is not a member
// of group zelvsc"), which that message has no room for, goes to the status
// bar's message pane, where it stays until the first prompt replaces it.
void CZelVirtualSmartCardDoc::DetectDriver() {
    CString message = u"ZelSmartCard driver not found !";
    std::unique_ptr<CDriverCom> driver = CreateDriverCom();
    std::u16string version;
    const bool found = driver->QueryVersion(&version) == DriverOk;
    if (found) message.Format(u"ZelSmartCard driver found ! (Version: %s)", version.c_str());
    LogHistory(message);
    if (!found && driver->GetOpenError() == ERROR_ACCESS_DENIED)
        if (auto* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd()))
            frame->SetMessageText(zelvsc::Utf8ToUtf16(zelvsc::driver::AccessDeniedReason()).c_str());
}
