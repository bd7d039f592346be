/*
 * Holds the application object and its life from start-up to exit. AfxWinMain sets up Qt, hands
 * the command line to the CWinApp that registered itself in g_app, and calls InitInstance and then
 * Run, which ends in ExitInstance. While the Qt loop runs, IdleWatcher notes events and calls
 * OnIdle just before the loop waits. Commands such as New, Open and the recent files go to the
 * first document template. The helpers at the end deliver events or move work to the
 * user-interface thread.
 */
#include "fw_private.h"
#include "positions.h"

#include <framework/app.h>
#include <framework/document.h>
#include <framework/frame.h>
#include <framework/gdi.h>
#include <framework/resources.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QApplication>
#include <QFont>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "platform/utf.h"

namespace zelvsc::fw {
// True just while Run is inside QApplication::exec. It is returned by reference so that Run can
// set it.
bool& AppLoopRunning() {
    static bool running = false;
    return running;
}
}  // namespace zelvsc::fw

namespace {
// Set by the CWinApp constructor, so the application object must exist before AfxWinMain looks for
// it.
CWinApp* g_app = nullptr;

// Idle updates run when the event loop is about to wait after it handled
// something other than painting or the framework's own idle work.
class IdleWatcher : public QObject {
public:
    // Starts true so that the first wait of the loop already brings an idle pass.
    bool dirty = true;
    bool running = false;
    bool eventFilter(QObject*, QEvent* e) override {
        // Events that the idle work itself sends must not mark the watcher dirty, or each pass
        // would call for another and the loop would never rest.
        if (running) return false;
        switch (e->type()) {
        case QEvent::Paint:
        case QEvent::UpdateRequest:
        case QEvent::UpdateLater:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ActionChanged:
        case QEvent::StyleChange:
        // Painting, layout and action changes often follow from an idle update and arrive after
        // it; counting them would start the next update without any new input.
        case QEvent::LayoutRequest: break;
        default: dirty = true;
        }
        // The filter only watches: false lets the event go on to its receiver.
        return false;
    }
    void AboutToBlock() {
        if (!dirty || running || !g_app) return;
        running = true;
        // Cleared before the passes, so an event that arrives after them marks the watcher anew.
        dirty = false;
        LONG n = 0;
        // Calls OnIdle with 0, 1, 2 and so on while it asks for more, at most 16 times: after
        // OnIdle(15) n is 16 and the loop stops, so an OnIdle that keeps returning TRUE cannot
        // hold up the events.
        while (g_app->OnIdle(n++) && n < 16) {
        }
        running = false;
    }
};
}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
ON_COMMAND(ID_APP_EXIT, &CWinApp::OnAppExit)
ON_COMMAND(ID_FILE_PRINT_SETUP, &CWinApp::OnFilePrintSetup)
ON_COMMAND_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE16, &CWinApp::OnOpenRecentFile)
ON_UPDATE_COMMAND_UI_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE16, &CWinApp::OnUpdateRecentFileMenu)
END_MESSAGE_MAP()

// One heap for every thread: what a worker allocated (the records a file's
// reading made) and another thread freed goes back to the system with
// AfxReleaseFreeMemory, which gives back the free top of a thread's own
// heap only when that thread frees there itself.
CWinApp::CWinApp(LPCWSTR lpszAppName) {
    if (lpszAppName) m_strAppName = lpszAppName;
    g_app = this;
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

CWinApp::~CWinApp() {
    // A later application object may have taken the place; only the registered one clears it.
    if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
LPCWSTR AfxGetAppName() { return g_app ? g_app->m_pszAppName : u""; }
BOOL AfxOleInit() { return TRUE; }
void AfxEnableControlContainer() {}

BOOL CWinApp::InitInstance() {
    // The name comes from the constructor, else from the title string, else from the program's
    // file name: "/usr/bin/tool" gives "tool".
    if (m_strAppName.IsEmpty()) {
        CString title;
        if (title.LoadString(AFX_IDS_APP_TITLE)) m_strAppName = title;
        else if (!m_argv.empty()) {
            CString prog = m_argv[0];
            size_t slash = prog.find_last_of(u'/');
            m_strAppName = slash == CString::npos ? prog : CString(prog.substr(slash + 1));
        }
    }
    // Points into m_strAppName's own buffer, so that string must not change afterwards.
    m_pszAppName = m_strAppName.c_str();
    return TRUE;
}

int CWinApp::ExitInstance() {
    if (m_nMaxMRU) SaveStdProfileSettings();
    for (auto& t : m_templates) t->CloseAllDocuments(TRUE);
    m_templates.clear();
    return 0;
}

int CWinApp::Run() {
    if (!qApp) return -1;
    // Static, so a second Run does not install a second filter or connection.
    static IdleWatcher* watcher = nullptr;
    if (!watcher) {
        watcher = new IdleWatcher;
        qApp->installEventFilter(watcher);
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, watcher,
                         [] { watcher->AboutToBlock(); });
    }
    // Without a main window nothing could end the loop, so the program goes straight to its
    // clean-up.
    if (!m_pMainWnd) return ExitInstance();
    zelvsc::fw::AppLoopRunning() = true;
    int code = QApplication::exec();
    zelvsc::fw::AppLoopRunning() = false;
    int exitCode = ExitInstance();
    // A nonzero code from the loop wins over the one from ExitInstance.
    return code ? code : exitCode;
}

BOOL CWinApp::OnIdle(LONG lCount) {
    // Command states are refreshed in the first pass only, and FALSE asks for no further pass.
    if (lCount == 0)
        if (auto* f = dynamic_cast<CFrameWnd*>(m_pMainWnd)) f->OnUpdateCmdUI();
    return FALSE;
}

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) {
    if (pTemplate) m_templates.emplace_back(pTemplate);
}

POSITION CWinApp::GetFirstDocTemplatePosition() const { return zelvsc::fw::FirstPosition(m_templates.size()); }

CDocTemplate* CWinApp::GetNextDocTemplate(POSITION& pos) const { return zelvsc::fw::NextAt(m_templates, pos); }

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) {
    for (size_t i = 1; i < m_argv.size(); ++i) {
        const CString& a = m_argv[i];
        // "/Register" is a switch, "/home/me/list.xml" or "/list.xml" a file:
        // on this system an absolute path also starts with a slash, and no
        // switch holds a second slash or a dot.
        bool flag = !a.empty() && (a[0] == u'-' || (a[0] == u'/' && a.find_first_of(u"/.", 1) == CString::npos));
        // A switch is passed on without its leading character, so "-p" arrives as "p"; a file name
        // arrives whole.
        const char16_t* p = a.c_str() + (flag ? 1 : 0);
        rCmdInfo.ParseParam(p, flag, i + 1 == m_argv.size());
    }
}

// Folds only A to Z. The final comparison is true only if both strings end together: "p" against
// "pt" stops at the end of "p" and gives false.
static bool EqualsNoCase(const char16_t* a, const char16_t* b) {
    for (; *a && *b; ++a, ++b) {
        char16_t x = *a, y = *b;
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return *a == *b;
}

void CCommandLineInfo::ParseParam(const char16_t* pszParam, BOOL bFlag, BOOL) {
    if (!pszParam) return;
    if (bFlag) {
        if (EqualsNoCase(pszParam, u"pt")) m_nShellCommand = FilePrintTo;
        else if (EqualsNoCase(pszParam, u"p")) m_nShellCommand = FilePrint;
        else if (EqualsNoCase(pszParam, u"dde")) m_nShellCommand = FileDDE;
        else if (EqualsNoCase(pszParam, u"Register") || EqualsNoCase(pszParam, u"Regserver"))
            m_nShellCommand = AppRegister;
        else if (EqualsNoCase(pszParam, u"Unregister") || EqualsNoCase(pszParam, u"Unregserver"))
            m_nShellCommand = AppUnregister;
        else if (EqualsNoCase(pszParam, u"Embedding")) {
            m_bRunEmbedded = TRUE;
            m_bShowSplash = FALSE;
        } else if (EqualsNoCase(pszParam, u"Automation")) {
            m_bRunAutomated = TRUE;
            m_bShowSplash = FALSE;
        }
        return;
    }
    // After the "pt" switch and the file name, further arguments fill printer, driver and port in
    // that order; any beyond these are dropped.
    if (m_nShellCommand == FilePrintTo && !m_strFileName.IsEmpty()) {
        if (m_strPrinterName.IsEmpty()) m_strPrinterName = pszParam;
        else if (m_strDriverName.IsEmpty()) m_strDriverName = pszParam;
        else if (m_strPortName.IsEmpty()) m_strPortName = pszParam;
        return;
    }
    if (m_strFileName.IsEmpty()) {
        m_strFileName = pszParam;
        // Only the plain start turns into an open; a command chosen by a switch stays, so "/p
        // a.xml" remains FilePrint.
        if (m_nShellCommand == FileNew) m_nShellCommand = FileOpen;
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& rCmdInfo) {
    switch (rCmdInfo.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        // The command route is tried first, so that a handler in a message map takes precedence
        // over the built-in OnFileNew.
        if (!OnCmdMsg(ID_FILE_NEW, CN_COMMAND, nullptr)) OnFileNew();
        return m_pMainWnd != nullptr;
    case CCommandLineInfo::FileOpen:
    case CCommandLineInfo::FilePrint:
    case CCommandLineInfo::FilePrintTo:
    case CCommandLineInfo::FileDDE: return OpenDocumentFile(rCmdInfo.m_strFileName.c_str()) != nullptr;
    case CCommandLineInfo::AppRegister:
    case CCommandLineInfo::AppUnregister:
    case CCommandLineInfo::FileNothing: return TRUE;
    }
    return FALSE;
}

CDocument* CWinApp::OpenDocumentFile(LPCWSTR lpszFileName) {
    if (m_templates.empty()) return nullptr;
    return m_templates.front()->OpenDocumentFile(lpszFileName, TRUE);
}

void AfxReleaseFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void CWinApp::OnFileNew() {
    if (!m_templates.empty()) m_templates.front()->OpenDocumentFile(nullptr, TRUE);
}

// The close waits for the event loop: Exit is chosen inside the menu's (or
// the button's) own event handling, and closing the frame there would delete
// the very widget whose handler is still running.
void CWinApp::OnAppExit() {
    if (!m_pMainWnd) return;
    QWidget* widget = m_pMainWnd->GetWidget();
    // Without an event loop or a widget no handler can be cut off, so the close is sent at once.
    if (!qApp || !widget) {
        m_pMainWnd->SendMessage(WM_CLOSE);
        return;
    }
    QPointer<QWidget> guard(widget);
    QMetaObject::invokeMethod(
        qApp,
        [this, guard] {
            // By the time this runs the window may be gone or replaced; the close goes out only if
            // the same widget still belongs to the main window.
            if (guard && m_pMainWnd && m_pMainWnd->GetWidget() == guard) m_pMainWnd->SendMessage(WM_CLOSE);
        },
        Qt::QueuedConnection);
}

BOOL CWinApp::OnOpenRecentFile(UINT nID) {
    size_t i = nID - ID_FILE_MRU_FILE1;
    if (i >= m_recentFiles.size()) return FALSE;
    // A copy, and a fresh search by value below, because opening a document may reorder the list
    // and make the index stale.
    CString path = m_recentFiles[i];
    if (!OpenDocumentFile(path.c_str())) {
        auto it = std::find(m_recentFiles.begin(), m_recentFiles.end(), path);
        if (it != m_recentFiles.end()) m_recentFiles.erase(it);
        SaveStdProfileSettings();
        return FALSE;
    }
    return TRUE;
}

void CWinApp::OnUpdateRecentFileMenu(CCmdUI* pCmdUI) {
    // With three files in the list, the first three entries are enabled; the fourth gives 3 < 3
    // and is greyed.
    pCmdUI->Enable(pCmdUI->m_nID - ID_FILE_MRU_FILE1 < m_recentFiles.size());
}

void CWinApp::AddToRecentFileList(LPCWSTR lpszPathName) {
    if (!lpszPathName || !*lpszPathName || m_nMaxMRU == 0) return;
    CString path = lpszPathName;
    // Moves a known path to the front instead of listing it twice. With a limit of three, adding b
    // to a, b, c gives b, a, c; adding d to that gives d, b, a.
    auto it = std::find(m_recentFiles.begin(), m_recentFiles.end(), path);
    if (it != m_recentFiles.end()) m_recentFiles.erase(it);
    m_recentFiles.insert(m_recentFiles.begin(), path);
    if (m_recentFiles.size() > m_nMaxMRU) m_recentFiles.resize(m_nMaxMRU);
    SaveStdProfileSettings();
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource));
}

// Runs the application: Qt first, then the application object's start-up.
int AfxWinMain(int argc, char** argv) {
    // A local of this function, so it outlives InitInstance, Run and ExitInstance, which may all
    // use widgets.
    QApplication qtApp(argc, argv);
    QFont::insertSubstitution(QStringLiteral("MS Shell Dlg"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    app->m_argv.clear();
    // Lossless: a file name that is not UTF-8 keeps its bytes (as lone
    // surrogates) and reaches the file system as it was typed.
    for (int i = 0; i < argc; ++i)
        app->m_argv.push_back(CString(zelvsc::Utf8ToUtf16(argv[i] ? argv[i] : "", zelvsc::Utf8Invalid::Escape)));
    if (!app->InitInstance()) {
        // The window goes first, then ExitInstance closes the documents, as after a normal run.
        if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

bool AfxIsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    // False as long as no Qt application exists, which makes the two functions below do nothing
    // then.
    return app && QThread::currentThread() == app->thread();
}

void AfxPumpMessagesExceptInput() {
    // Keyboard and mouse events stay queued for later, so the user cannot start another command in
    // the middle of the running one.
    if (AfxIsUiThread()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void AfxDeliverPostedMessages() {
    // Delivers what is already posted, without fetching new events from the window system.
    if (AfxIsUiThread()) QCoreApplication::sendPostedEvents();
}

// The function is queued even when called on the user-interface thread, so it runs after the
// caller returns to the loop. Without a Qt application it runs at once on the calling thread.
void AfxPostToUiThread(std::function<void()> fn) {
    if (!fn) return;
    if (!qApp) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}
