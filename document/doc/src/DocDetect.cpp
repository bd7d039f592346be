#include "document/ZelVirtualSmartCardDoc.h"

#include "driver/CDriverCom.h"

BOOL CZelVirtualSmartCardDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument()) return FALSE;
    DetectDriver();
    return TRUE;
}

void CZelVirtualSmartCardDoc::DetectDriver() {
    CString message = u"ZelSmartCard driver not found !";
    std::unique_ptr<CDriverCom> driver = CreateDriverCom();
    std::u16string version;
    if (driver->QueryVersion(&version) == DriverOk)
        message.Format(u"ZelSmartCard driver found ! (Version: %s)", version.c_str());
    LogHistory(message);
}
