#pragma once
// The application's resources. Menus, accelerators, toolbars, strings and
// dialog templates are tables that the resource library registers at
// start-up (AfxRegister...); bitmaps and icons are files in the Qt resource
// system: bitmap N is ":/res/bmp/N.bmp" (or .png), icon N ":/res/ico/N.ico"
// (or .png, .svg).

#include <framework/cstring.h>

#include <functional>
#include <optional>
#include <vector>

enum : UINT {
    MF_STRING = 0x0,
    MF_GRAYED = 0x1,
    MF_DISABLED = 0x2,
    MF_CHECKED = 0x8,
    MF_POPUP = 0x10,
    MF_SEPARATOR = 0x800
};

struct MenuItemResource {
    UINT nID;      // command; 0 with MF_SEPARATOR or MF_POPUP
    CString text;  // "&Open...\tCtrl+O": the part after the tab is shown as keys
    UINT nFlags;
    std::vector<MenuItemResource> popup;  // items of an MF_POPUP entry
};
struct MenuResource {
    std::vector<MenuItemResource> items;
};

struct AccelResource {
    BYTE fVirt;  // FVIRTKEY with FCONTROL / FSHIFT / FALT
    WORD key;    // a virtual key: 'N', VK_F6, VK_INSERT, ...
    WORD cmd;
};

struct ToolBarResource {
    int cx = 16;
    int cy = 15;
    std::vector<UINT> items;  // command ids; ID_SEPARATOR for a separator
};

// Dialog templates, in dialog units of the template's font.
enum class DialogControlKind { PushButton, DefPushButton, Static, Edit, Icon, GroupBox };
struct DialogControlResource {
    DialogControlKind kind;
    UINT nID;      // IDC_STATIC is (UINT)-1
    CString text;  // for Icon: empty, the icon is nIconID
    int x, y, cx, cy;
    DWORD style = 0;  // extra WS_/ES_/SS_ bits (WS_TABSTOP, ES_AUTOHSCROLL, WS_BORDER ...)
    UINT nIconID = 0;
};
struct DialogResource {
    CString caption;
    CString fontFace = u"MS Shell Dlg";
    int pointSize = 8;
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
    std::vector<DialogControlResource> controls;
};
constexpr UINT IDC_STATIC = static_cast<UINT>(-1);

void AfxRegisterMenu(UINT nID, MenuResource menu);
void AfxRegisterAccelerators(UINT nID, std::vector<AccelResource> table);
void AfxRegisterToolBar(UINT nID, ToolBarResource toolbar);
void AfxRegisterString(UINT nID, CString text);
void AfxRegisterDialog(UINT nID, DialogResource dialog);

const MenuResource* AfxFindMenu(UINT nID);
const std::vector<AccelResource>* AfxFindAccelerators(UINT nID);
const ToolBarResource* AfxFindToolBar(UINT nID);
const DialogResource* AfxFindDialog(UINT nID);
// The string, or nothing when it is not registered.
std::optional<CString> AfxFindString(UINT nID);
// Qt resource path of bitmap/icon nID, or empty when there is none.
CString AfxFindBitmapPath(UINT nID);
CString AfxFindIconPath(UINT nID);

// Windows' LoadString: the string's length, 0 when it is missing.

// The text of a string resource split at "\n" (document strings, prompts).
CString AfxExtractSubString(const CString& full, int iSubString, char16_t chSep = u'\n');
