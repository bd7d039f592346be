#include "document/ZelVirtualSmartCardDoc.h"

#include <framework/app.h>
#include <framework/clipboard.h>
#include <framework/print.h>
#include <framework/view.h>

#include "document/CommandAvailability.h"
#include "readers/CSCReader.h"
#include "res/resource.h"

// Every command of the document's table is listed here with the one update
// handler that applies the availability rules; the handlers of each concern
// sit in its own source file.
BEGIN_MESSAGE_MAP(CZelVirtualSmartCardDoc, CDocument)
ON_COMMAND(ID_FILE_NEW, &CZelVirtualSmartCardDoc::OnFileNew)
ON_COMMAND(ID_FILE_PRINT, &CZelVirtualSmartCardDoc::OnFilePrint)
ON_COMMAND(ID_FILE_PRINT_PREVIEW, &CZelVirtualSmartCardDoc::OnFilePrintPreview)
ON_UPDATE_COMMAND_UI(ID_FILE_NEW, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_FILE_OPEN, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_FILE_SAVE, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_FILE_SAVE_AS, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_FILE_PRINT, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_FILE_PRINT_PREVIEW, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_EDIT_UNDO, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_EDIT_CUT, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_EDIT_COPY, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_EDIT_PASTE, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_COMMAND(ID_OPERATION_START, &CZelVirtualSmartCardDoc::OnMonitorStart)
ON_COMMAND(ID_OPERATION_STOP, &CZelVirtualSmartCardDoc::OnMonitorStop)
ON_COMMAND(ID_OPERATION_EJECT, &CZelVirtualSmartCardDoc::OnOperationEject)
ON_COMMAND(ID_OPERATION_LOAD, &CZelVirtualSmartCardDoc::OnOperationLoad)
ON_COMMAND(ID_OPERATION_READERNAME, &CZelVirtualSmartCardDoc::OnOperationReaderName)
ON_COMMAND(ID_FILE_OPEN, &CZelVirtualSmartCardDoc::OnFileOpen)
ON_COMMAND(ID_FILE_SAVE, &CZelVirtualSmartCardDoc::OnFileSave)
ON_COMMAND(ID_FILE_SAVE_AS, &CZelVirtualSmartCardDoc::OnFileSave)
ON_COMMAND(ID_EDIT_COPY, &CZelVirtualSmartCardDoc::OnEditCopy)
ON_COMMAND(ID_EDIT_CUT, &CZelVirtualSmartCardDoc::OnEditCut)
ON_COMMAND(ID_EDIT_PASTE, &CZelVirtualSmartCardDoc::OnEditPaste)
ON_COMMAND(ID_EDIT_UNDO, &CZelVirtualSmartCardDoc::OnEditUndo)
ON_UPDATE_COMMAND_UI(ID_OPERATION_EJECT, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_OPERATION_LOAD, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_OPERATION_START, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_OPERATION_STOP, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI(ID_OPERATION_READERNAME, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
ON_UPDATE_COMMAND_UI_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE16, &CZelVirtualSmartCardDoc::OnUpdateDocCommand)
END_MESSAGE_MAP()

void CZelVirtualSmartCardDoc::OnUpdateDocCommand(CCmdUI* pCmdUI) {
    std::optional<DocCommand> command = DocCommandFromId(pCmdUI->m_nID);
    if (!command) return;
    // A print job reads the document page by page, Open fills it, Save
    // reads it and New frees what it dropped, while the window lives on: no
    // command of the document runs until they end.
    if (AfxIsPrinting() || m_bLoading || m_bSaving || m_bClearing) {
        pCmdUI->Enable(FALSE);
        return;
    }
    DocCommandFacts facts;
    facts.readers = m_readers->GetCount() > 0;
    facts.records = !m_commands.empty();
    facts.history = !m_history.empty();
    // While Start hands the records over the list is as good as monitored:
    // editing and opening stay off, Stop is on (it ends the hand-over).
    facts.monitoring = m_bMonitoring || m_bStarting;
    facts.cutPending = m_bCutPending;
    CCmdListViewOps* list = FindCmdListView();
    facts.listView = list != nullptr;
    facts.listHasSelection = [list] { return list && list->GetSelectedCommand(0) != nullptr; };
    facts.clipboardHasText = [this] { return ClipboardHasText(); };
    if (CWinApp* app = AfxGetApp(); app && *command == DocCommand::RecentFile)
        facts.recentFile = pCmdUI->m_nID - ID_FILE_MRU_FILE1 < app->GetRecentFiles().size();
    pCmdUI->Enable(IsDocCommandEnabled(*command, facts));
}

bool CZelVirtualSmartCardDoc::ClipboardHasText() const {
    CWnd* window = FindView(DocViewCmdList);
    if (!window || !window->OpenClipboard()) return false;
    bool text = IsClipboardFormatAvailable(CF_TEXT);
    CloseClipboard();
    return text;
}

void CZelVirtualSmartCardDoc::OnFilePrint() {
    if (CView* view = FindView(DocViewCmdList)) view->OnFilePrint();
}

void CZelVirtualSmartCardDoc::OnFilePrintPreview() {
    if (CView* view = FindView(DocViewCmdList)) view->OnFilePrintPreview();
}
