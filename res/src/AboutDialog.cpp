// Dialog 100, the About box.

#include <framework/resources.h>

#include "res/resource.h"
#include "ResourceParts.h"

void RegisterAboutDialog() {
    DialogResource about;
    about.caption = u"About ZelVirtualSmartCard";
    about.fontFace = u"MS Shell Dlg";
    about.pointSize = 8;
    // Sizes are in dialog units. The OK button ends at 178 + 50 = 228, which leaves a margin of 7.
    about.cx = 235;
    about.cy = 55;
    about.style = DS_MODALFRAME | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // The version is plain text here and has to be changed by hand; the icon control names
    // IDR_MAINFRAME as its picture.
    about.controls = {
        {DialogControlKind::Icon, IDC_STATIC, CString(), 11, 17, 20, 20, 0, IDR_MAINFRAME},
        {DialogControlKind::Static, IDC_STATIC, u"ZelVirtualSmartCard Version 1.5.0.0", 40, 17, 119, 8},
        {DialogControlKind::DefPushButton, IDOK, u"OK", 178, 7, 50, 14, WS_GROUP | WS_TABSTOP},
    };
    AfxRegisterDialog(IDD_ABOUTBOX, std::move(about));
}
