#include "document/ZelVirtualSmartCardDoc.h"

#include <framework/app.h>

#include <framework/view.h>

#include "DocSeams.h"
#include "DocWork.h"
#include "driver/CDriverCom.h"
#include "readers/CSCReader.h"

IMPLEMENT_DYNCREATE(CZelVirtualSmartCardDoc, CDocument)

namespace {

const char16_t kTitle[] = u"Command manager";

}  // namespace

namespace zelvsc::doc {

CZelVirtualSmartCardDoc::ReaderListFactory& ReaderListFactory() {
    static CZelVirtualSmartCardDoc::ReaderListFactory factory;
    return factory;
}

CZelVirtualSmartCardDoc::DriverComFactory& DriverComFactory() {
    static CZelVirtualSmartCardDoc::DriverComFactory factory;
    return factory;
}

}  // namespace zelvsc::doc

void CZelVirtualSmartCardDoc::SetReaderListFactory(ReaderListFactory factory) {
    zelvsc::doc::ReaderListFactory() = std::move(factory);
}

void CZelVirtualSmartCardDoc::SetDriverComFactory(DriverComFactory factory) {
    zelvsc::doc::DriverComFactory() = std::move(factory);
}

CZelVirtualSmartCardDoc::CZelVirtualSmartCardDoc() {
    // Building the reader list establishes the PC/SC context and asks the
    // driver for every reader's name; it never fails, at worst it is empty.
    if (auto& factory = zelvsc::doc::ReaderListFactory()) m_readers = factory();
    if (!m_readers) m_readers = std::make_unique<CSCReader>();
    m_strTitle = kTitle;
}

CZelVirtualSmartCardDoc::~CZelVirtualSmartCardDoc() {
    EndMonitorWorker();
    ClearAll();
}

std::unique_ptr<CDriverCom> CZelVirtualSmartCardDoc::CreateDriverCom() const {
    if (auto& factory = zelvsc::doc::DriverComFactory()) {
        if (auto driver = factory()) return driver;
    }
    return std::make_unique<CDriverCom>();
}

void CZelVirtualSmartCardDoc::SetTitle(LPCWSTR) { CDocument::SetTitle(kTitle); }

BOOL CZelVirtualSmartCardDoc::IsModified() { return FALSE; }

void CZelVirtualSmartCardDoc::SetModifiedFlag(BOOL) { CDocument::SetModifiedFlag(FALSE); }

CommandRecord* CZelVirtualSmartCardDoc::GetCommand(std::size_t i) const {
    return i < m_commands.size() ? m_commands[i].get() : nullptr;
}

CommandRecord* CZelVirtualSmartCardDoc::AppendCommand(std::unique_ptr<CommandRecord> record) {
    if (!record) return nullptr;
    m_commands.push_back(std::move(record));
    return m_commands.back().get();
}

void CZelVirtualSmartCardDoc::ClearAll() {
    CommandList().swap(m_commands);
    m_nExecuted = 0;
    HistoryList().swap(m_history);
}

CView* CZelVirtualSmartCardDoc::FindView(int kind) const {
    POSITION pos = GetFirstViewPosition();
    while (pos) {
        CView* view = GetNextView(pos);
        bool match = false;
        switch (kind) {
        case DocViewDevice: match = dynamic_cast<CDeviceViewOps*>(view) != nullptr; break;
        case DocViewCmdList: match = dynamic_cast<CCmdListViewOps*>(view) != nullptr; break;
        case DocViewHistory: match = dynamic_cast<CHistoryViewOps*>(view) != nullptr; break;
        default: return nullptr;
        }
        if (match) return view;
    }
    return nullptr;
}

CDeviceViewOps* CZelVirtualSmartCardDoc::FindDeviceView() const {
    return dynamic_cast<CDeviceViewOps*>(FindView(DocViewDevice));
}

CCmdListViewOps* CZelVirtualSmartCardDoc::FindCmdListView() const {
    return dynamic_cast<CCmdListViewOps*>(FindView(DocViewCmdList));
}

CHistoryViewOps* CZelVirtualSmartCardDoc::FindHistoryView() const {
    return dynamic_cast<CHistoryViewOps*>(FindView(DocViewHistory));
}

// File > New: a fresh reader list and tree, no records and no history. The
// driver is not asked again, nothing is logged, and a pending Undo stays.
// The dropped records are freed, and the freed heap handed back to the
// system, on a worker thread while the window handles its events other
// than user input (the document is already empty then); the rows that
// pointed to them are gone first. Meanwhile user input waits, no command
// of the document is enabled, and a close runs once New is done.
void CZelVirtualSmartCardDoc::OnFileNew() {
    if (m_bLoading || m_bSaving || m_bClearing) return;
    m_readers->Refresh();
    if (auto* tree = FindDeviceView()) tree->FillTree();
    CommandList commands;
    commands.swap(m_commands);
    HistoryList history;
    history.swap(m_history);
    ClearAll();
    if (auto* list = FindCmdListView()) list->ClearList();
    if (auto* historyView = FindHistoryView()) historyView->RemoveAll();
    bool progressShown = false;
    m_bClearing = true;
    (void)zelvsc::doc::RunHandlingEvents(
        [&] {
            CommandList().swap(commands);
            HistoryList().swap(history);
            AfxReleaseFreeMemory();
            return true;
        },
        u"Clearing records", &progressShown);
    m_bClearing = false;
    CFrameWnd* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
    if (progressShown && frame) frame->OnUpdateIdleMessage();
}
