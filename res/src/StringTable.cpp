// The string table: document string, titles, the OLE failure message, the
// page header texts, and the prompts of the standard commands ("prompt\ntip").
// The manager's own commands (32776 to 32781) have no string, so their
// items show no prompt and their buttons no tool tip.

#include <framework/resources.h>

#include "res/resource.h"
#include "ResourceParts.h"

void RegisterStringTable() {
    // The document string has seven fields split by \n, and a field is known by its position only.
    // Empty fields must keep their newline, or the two document type names at the end would move
    // into the wrong places.
    AfxRegisterString(IDR_MAINFRAME,
                      u"ZelVirtualSmartCard\n\nZelVirtualSmart\n\n\n"
                      u"ZelVirtualSmartCard.Document\nZelVirtualSmartCard.Document");
    // The program name stands in the document string, here and in IDS_APP_NAME, so a new name has
    // to be entered in all three.
    AfxRegisterString(AFX_IDS_APP_TITLE, u"ZelVirtualSmartCard");
    AfxRegisterString(AFX_IDS_IDLEMESSAGE, u"Ready");
    // This id is 100, as is IDD_ABOUTBOX; strings and dialogs are registered separately, so the
    // two do not clash.
    AfxRegisterString(IDP_OLE_INIT_FAILED,
                      u"OLE initialization failed.  Make sure that the OLE libraries are the "
                      u"correct version.");
    AfxRegisterString(IDS_APP_NAME, u"ZelVirtualSmartCard");
    AfxRegisterString(IDS_MAKER_ADDRESS, u"www.zelnora.com");

    // Short texts for the keyboard lock indicators: Caps Lock, Num Lock and Scroll Lock.
    AfxRegisterString(ID_INDICATOR_CAPS, u"CAP");
    AfxRegisterString(ID_INDICATOR_NUM, u"NUM");
    AfxRegisterString(ID_INDICATOR_SCRL, u"SCRL");

    AfxRegisterString(ID_FILE_NEW, u"Create a new document\nNew");
    AfxRegisterString(ID_FILE_OPEN, u"Open an existing document\nOpen");
    AfxRegisterString(ID_FILE_SAVE, u"Save the active document\nSave");
    AfxRegisterString(ID_FILE_SAVE_AS, u"Save the active document with a new name\nSave As");
    AfxRegisterString(ID_FILE_PRINT_SETUP, u"Change the printer and printing options\nPrint Setup");
    AfxRegisterString(ID_FILE_PRINT, u"Print the active document\nPrint");
    AfxRegisterString(ID_FILE_PRINT_PREVIEW, u"Display full pages\nPrint Preview");
    // The one command string without a \n, so it has a prompt but no tip.
    AfxRegisterString(ID_FILE_MRU_FILE1, u"Open this document");
    AfxRegisterString(ID_APP_ABOUT, u"Display program information, version number and copyright\nAbout");
    AfxRegisterString(ID_APP_EXIT, u"Quit the application; prompts to save documents\nExit");
    // The pane commands have no menu item or button in resource 128; they are reached by F6 and
    // Shift+F6.
    AfxRegisterString(ID_NEXT_PANE, u"Switch to the next window pane\nNext Pane");
    AfxRegisterString(ID_PREV_PANE, u"Switch back to the previous window pane\nPrevious Pane");
    AfxRegisterString(ID_EDIT_UNDO, u"Undo the last action\nUndo");
    AfxRegisterString(ID_EDIT_CUT, u"Cut the selection and put it on the Clipboard\nCut");
    AfxRegisterString(ID_EDIT_COPY, u"Copy the selection and put it on the Clipboard\nCopy");
    AfxRegisterString(ID_EDIT_PASTE, u"Insert Clipboard contents\nPaste");
    AfxRegisterString(ID_VIEW_TOOLBAR, u"Show or hide the toolbar\nToggle ToolBar");
    AfxRegisterString(ID_VIEW_STATUS_BAR, u"Show or hide the status bar\nToggle StatusBar");
}
