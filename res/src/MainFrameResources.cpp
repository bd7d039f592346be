// Resource 128 of the main frame: menu, accelerators and toolbar.

#include <framework/resources.h>

#include "res/resource.h"
#include "ResourceParts.h"

namespace {

// Makes a plain entry with no children; flags replaces the default rather than adding to it, so a
// caller passes MF_STRING along with any other flag.
MenuItemResource Item(UINT id, const char16_t* text, UINT flags = MF_STRING) {
    return MenuItemResource{id, text, flags, {}};
}

// A separator sends no command, so its id is 0 and its text is empty.
MenuItemResource Separator() { return MenuItemResource{0, CString(), MF_SEPARATOR, {}}; }

// A popup only opens its items and has no command of its own, hence id 0. The list is taken by
// value and moved in.
MenuItemResource Popup(const char16_t* text, std::vector<MenuItemResource> items) {
    return MenuItemResource{0, text, MF_POPUP, std::move(items)};
}

}  // namespace

void RegisterMainFrameResources() {
    MenuResource menu;
    // In the texts, & marks the letter to press and \t starts the shortcut column. The shortcut is
    // only shown here; the key itself works through the accelerator table below, so change both
    // together.
    menu.items = {
        Popup(u"&File",
              {
                  Item(ID_FILE_NEW, u"&New\tCtrl+N"),
                  Item(ID_FILE_OPEN, u"&Open...\tCtrl+O"),
                  Item(ID_FILE_SAVE, u"&Save\tCtrl+S"),
                  Item(ID_FILE_SAVE_AS, u"Save &As..."),
                  Separator(),
                  Item(ID_FILE_PRINT, u"&Print...\tCtrl+P"),
                  Item(ID_FILE_PRINT_PREVIEW, u"Print Pre&view"),
                  Item(ID_FILE_PRINT_SETUP, u"P&rint Setup..."),
                  Separator(),
                  Item(ID_FILE_MRU_FILE1, u"Recent File", MF_STRING | MF_GRAYED),
                  Separator(),
                  Item(ID_APP_EXIT, u"E&xit"),
              }),
        Popup(u"&Edit",
              {
                  Item(ID_EDIT_UNDO, u"&Undo\tCtrl+Z"),
                  Separator(),
                  Item(ID_EDIT_CUT, u"Cu&t\tCtrl+X"),
                  Item(ID_EDIT_COPY, u"&Copy\tCtrl+C"),
                  Item(ID_EDIT_PASTE, u"&Paste\tCtrl+V"),
              }),
        Popup(u"&View",
              {
                  Item(ID_VIEW_TOOLBAR, u"&Toolbar"),
                  Item(ID_VIEW_STATUS_BAR, u"&Status Bar"),
              }),
        Popup(u"&Operation",
              {
                  Item(ID_OPERATION_EJECT, u"&Eject"),
                  Item(ID_OPERATION_LOAD, u"&Load"),
                  Separator(),
                  Item(ID_OPERATION_START, u"&Start"),
                  Item(ID_OPERATION_STOP, u"S&top"),
                  Separator(),
                  Item(ID_OPERATION_READERNAME, u"&Reader name"),
              }),
        Popup(u"&Help",
              {
                  Item(ID_HELP_HELP, u"&Help"),
                  Separator(),
                  Item(ID_APP_ABOUT, u"&About ZelVirtualSmartCard..."),
              }),
    };
    AfxRegisterMenu(IDR_MAINFRAME, std::move(menu));

    // With FVIRTKEY the value is a key code, so 'N' means the N key whatever the case. Undo, Cut,
    // Copy and Paste each have a second, older key pair such as Shift+Delete for Cut. F6 and
    // Shift+F6 have no menu item and are reached only from here. The casts are needed because
    // braces refuse to narrow an id to WORD; the largest own id, 32781, fits.
    AfxRegisterAccelerators(IDR_MAINFRAME, {
                                               {FVIRTKEY | FCONTROL, 'N', static_cast<WORD>(ID_FILE_NEW)},
                                               {FVIRTKEY | FCONTROL, 'O', static_cast<WORD>(ID_FILE_OPEN)},
                                               {FVIRTKEY | FCONTROL, 'S', static_cast<WORD>(ID_FILE_SAVE)},
                                               {FVIRTKEY | FCONTROL, 'P', static_cast<WORD>(ID_FILE_PRINT)},
                                               {FVIRTKEY | FCONTROL, 'Z', static_cast<WORD>(ID_EDIT_UNDO)},
                                               {FVIRTKEY | FALT, VK_BACK, static_cast<WORD>(ID_EDIT_UNDO)},
                                               {FVIRTKEY | FCONTROL, 'X', static_cast<WORD>(ID_EDIT_CUT)},
                                               {FVIRTKEY | FSHIFT, VK_DELETE, static_cast<WORD>(ID_EDIT_CUT)},
                                               {FVIRTKEY | FCONTROL, 'C', static_cast<WORD>(ID_EDIT_COPY)},
                                               {FVIRTKEY | FCONTROL, VK_INSERT, static_cast<WORD>(ID_EDIT_COPY)},
                                               {FVIRTKEY | FCONTROL, 'V', static_cast<WORD>(ID_EDIT_PASTE)},
                                               {FVIRTKEY | FSHIFT, VK_INSERT, static_cast<WORD>(ID_EDIT_PASTE)},
                                               {FVIRTKEY, VK_F6, static_cast<WORD>(ID_NEXT_PANE)},
                                               {FVIRTKEY | FSHIFT, VK_F6, static_cast<WORD>(ID_PREV_PANE)},
                                           });

    ToolBarResource toolbar;
    // The button size must equal kButtonSize of the strip renderer, or the strips would be cut at
    // the wrong places.
    toolbar.cx = 24;
    toolbar.cy = 24;
    // Separators take no picture, so the buttons alone must follow the order of the strip.
    // ID_OPERATION_START has index 8 here with two separators before it, so it uses picture 6, and
    // ID_APP_ABOUT has index 12 with three before it, so picture 9.
    toolbar.items = {
        ID_FILE_NEW,  ID_FILE_OPEN,       ID_FILE_SAVE,      ID_SEPARATOR, ID_EDIT_CUT,   ID_EDIT_COPY, ID_EDIT_PASTE,
        ID_SEPARATOR, ID_OPERATION_START, ID_OPERATION_STOP, ID_SEPARATOR, ID_FILE_PRINT, ID_APP_ABOUT,
    };
    AfxRegisterToolBar(IDR_MAINFRAME, std::move(toolbar));
}
