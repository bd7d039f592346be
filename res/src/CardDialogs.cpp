// Dialogs 135 "Load card" and 134 "Reader name", in dialog units of
// "MS Shell Dlg" 8.

#include <framework/resources.h>

#include "res/resource.h"
#include "ResourceParts.h"

namespace {

// Both dialogs share this style; DS_SHELLFONT belongs with the "MS Shell Dlg" face they set.
constexpr DWORD kDialogStyle = DS_MODALFRAME | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
// ES_AUTOHSCROLL lets the text scroll sideways, so an entry may be longer than the visible field.
constexpr DWORD kEditStyle = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

}  // namespace

void RegisterCardDialogs() {
    DialogResource loadCard;
    loadCard.caption = u"Load card";
    loadCard.fontFace = u"MS Shell Dlg";
    loadCard.pointSize = 8;
    // The buttons end at 215 + 50 = 265, which leaves 7 units to the right edge.
    loadCard.cx = 272;
    loadCard.cy = 46;
    loadCard.style = kDialogStyle;
    // The label and the edit field have separate identifiers; IDC_ATR is the one that holds the
    // typed text.
    loadCard.controls = {
        {DialogControlKind::DefPushButton, IDOK, u"OK", 215, 7, 50, 14, WS_TABSTOP},
        {DialogControlKind::PushButton, IDCANCEL, u"Cancel", 215, 24, 50, 14, WS_TABSTOP},
        {DialogControlKind::Static, IDC_ATR_LABEL, u"ATR:", 7, 17, 17, 8},
        {DialogControlKind::Edit, IDC_ATR, CString(), 34, 15, 170, 14, kEditStyle},
    };
    // loadCard is given away here and must not be read afterwards; the second dialog fills its own
    // object.
    AfxRegisterDialog(IDD_LOADCARD, std::move(loadCard));

    DialogResource readerName;
    readerName.caption = u"Reader name";
    readerName.fontFace = u"MS Shell Dlg";
    readerName.pointSize = 8;
    readerName.cx = 227;
    // The info line ends at 47 + 12 = 59, again 7 units from the edge, so a taller text needs a
    // taller dialog.
    readerName.cy = 66;
    readerName.style = kDialogStyle;
    readerName.controls = {
        {DialogControlKind::DefPushButton, IDOK, u"OK", 170, 7, 50, 14, WS_TABSTOP},
        {DialogControlKind::PushButton, IDCANCEL, u"Cancel", 170, 24, 50, 14, WS_TABSTOP},
        {DialogControlKind::Static, IDC_VENDOR_LABEL, u"Vendor:", 7, 9, 26, 8},
        {DialogControlKind::Static, IDC_PRODUCT_LABEL, u"Product:", 7, 27, 28, 8},
        {DialogControlKind::Edit, IDC_VENDOR, CString(), 49, 8, 103, 14, kEditStyle},
        {DialogControlKind::Edit, IDC_PRODUCT, CString(), 49, 26, 103, 14, kEditStyle},
        {DialogControlKind::Static, IDC_READERNAME_INFO,
         u"Info: This changes will be apply only after computer restart.", 7, 47, 213, 12},
    };
    AfxRegisterDialog(IDD_READERNAME, std::move(readerName));
}
