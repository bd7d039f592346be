/*
 * Starts the manager in-process over a fake reader list and a fake driver channel, and gives tests
 * its document and panes. What the fakes answer sits in function-local statics shared by the whole
 * process, so a test can steer or count objects that the document creates itself. Constructing
 * Substitutes resets those statics and installs the factories, so it has to come before the
 * ManagerWindow whose document is to use them.
 */
#include "ManagerWindow.h"

#include <QElapsedTimer>

#include <framework/splitter.h>

namespace zelvsc::test {

FakeReaderList::FakeReaderList(std::vector<FakeReader> readers) { Fill(readers); }

void FakeReaderList::Fill(const std::vector<FakeReader>& readers) {
    m_lstReaders.clear();
    for (std::size_t i = 0; i < readers.size(); ++i) {
        auto info = std::make_unique<ReaderInfo>();
        info->name = readers[i].name;
        info->vendor = readers[i].vendor;
        info->product = readers[i].product;
        info->regPath = readers[i].regPath;
        info->service = readers[i].service;
        info->index = static_cast<DWORD>(i);
        m_lstReaders.push_back(std::move(info));
    }
}

// Takes whatever NextContents holds at this moment and leaves it there, so a second refresh
// without a change yields the same records again.
void FakeReaderList::Refresh() {
    ++RefreshCount();
    Fill(NextContents());
}

std::vector<FakeReader>& FakeReaderList::NextContents() {
    static std::vector<FakeReader> next;
    return next;
}

int& FakeReaderList::RefreshCount() {
    static int count = 0;
    return count;
}

// The error is copied once, at construction: a test sets OpenError() after Substitutes, which
// zeroes it, and before the driver object is created. Zero leaves the base class's own value in
// place.
FakeDriverCom::FakeDriverCom() {
    if (OpenError()) m_dwOpenError = OpenError();
}

DWORD& FakeDriverCom::OpenError() {
    static DWORD error = 0;
    return error;
}

// Each call counts, failed ones too. The caller's string is written only when the result is
// DriverOk, and a null pointer is accepted.
LONG FakeDriverCom::QueryVersion(std::u16string* pVersion) {
    ++Queries();
    if (Result() == DriverOk && pVersion) *pVersion = Version();
    return Result();
}

LONG& FakeDriverCom::Result() {
    static LONG result = DriverNotOpen;
    return result;
}

std::u16string& FakeDriverCom::Version() {
    static std::u16string version;
    return version;
}

int& FakeDriverCom::Queries() {
    static int queries = 0;
    return queries;
}

Substitutes::Substitutes(std::vector<FakeReader> readers, LONG versionResult, std::u16string version) {
    FakeReaderList::NextContents() = readers;
    FakeReaderList::RefreshCount() = 0;
    FakeDriverCom::Result() = versionResult;
    FakeDriverCom::Version() = std::move(version);
    FakeDriverCom::Queries() = 0;
    FakeDriverCom::OpenError() = 0;
    // The lambda keeps its own copy of the records, so changing NextContents() later affects
    // refreshes but not newly created lists.
    CZelVirtualSmartCardDoc::SetReaderListFactory([readers] { return std::make_unique<FakeReaderList>(readers); });
    CZelVirtualSmartCardDoc::SetDriverComFactory([] { return std::make_unique<FakeDriverCom>(); });
}

Substitutes::~Substitutes() {
    CZelVirtualSmartCardDoc::SetReaderListFactory(nullptr);
    CZelVirtualSmartCardDoc::SetDriverComFactory(nullptr);
}

ManagerWindow::ManagerWindow(std::vector<CString> args) : m_app(std::make_unique<CZelVirtualSmartCardApp>()) {
    m_app->m_argv = {CString(u"ZelVirtualSmartCard")};
    m_app->m_argv.insert(m_app->m_argv.end(), args.begin(), args.end());
    m_started = m_app->InitInstance() && m_app->m_pMainWnd;
    Pump();
}

ManagerWindow::~ManagerWindow() {
    // There is no main window after a failed start. Otherwise it is destroyed first, and the
    // events this queues are handled while the application object still exists.
    if (m_app->m_pMainWnd) m_app->m_pMainWnd->DestroyWindow();
    QApplication::processEvents();
    m_app->ExitInstance();
}

CMainFrame* ManagerWindow::Frame() const { return dynamic_cast<CMainFrame*>(m_app->m_pMainWnd); }

CZelVirtualSmartCardDoc* ManagerWindow::Doc() const {
    CMainFrame* frame = Frame();
    return frame ? dynamic_cast<CZelVirtualSmartCardDoc*>(frame->GetActiveDocument()) : nullptr;
}

CDeviceView* ManagerWindow::Tree() const { return dynamic_cast<CDeviceView*>(Frame()->m_wndTopSplitter.GetPane(0, 0)); }

CCmdListView* ManagerWindow::List() const {
    return dynamic_cast<CCmdListView*>(Frame()->m_wndTopSplitter.GetPane(0, 1));
}

CTabWnd* ManagerWindow::Tabs() const { return dynamic_cast<CTabWnd*>(Frame()->m_wndMainSplitter.GetPane(1, 0)); }

CHistoryView* ManagerWindow::History() const {
    CTabWnd* tabs = Tabs();
    // The history view is looked up as the first tab; a view of another type there yields null.
    if (!tabs || tabs->Tabs().empty()) return nullptr;
    return dynamic_cast<CHistoryView*>(tabs->Tabs()[0]->pView);
}

void ManagerWindow::Pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    // The body runs before the time is checked, so Pump(0) still makes one pass over the pending
    // events.
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < ms);
}

std::vector<std::u16string> ListRowTexts(CListCtrl& list, int col) {
    std::vector<std::u16string> texts;
    for (int row = 0; row < list.GetItemCount(); ++row) texts.push_back(list.GetItemText(row, col));
    return texts;
}

}  // namespace zelvsc::test
