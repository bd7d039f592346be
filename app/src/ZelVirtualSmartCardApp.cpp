#include "app/ZelVirtualSmartCardApp.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include <framework/frame.h>

#include "document/ZelVirtualSmartCardDoc.h"
#include "app/PrintToPdf.h"

#include "install/CInstallFunct.h"
#include "res/resource.h"
#include "ui/CardDialogs.h"
#include "ui/MainFrame.h"

IMPLEMENT_DYNAMIC(CZelVirtualSmartCardApp, CWinApp)

BEGIN_MESSAGE_MAP(CZelVirtualSmartCardApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, &CZelVirtualSmartCardApp::OnAppAbout)
ON_COMMAND(ID_FILE_PRINT_SETUP, &CWinApp::OnFilePrintSetup)
END_MESSAGE_MAP()

CZelVirtualSmartCardApp::CZelVirtualSmartCardApp() : CWinApp(u"ZelVirtualSmartCard") {}

CZelVirtualSmartCardApp::~CZelVirtualSmartCardApp() = default;

CString CZelVirtualSmartCardApp::InfPathInCurrentFolder() {
    std::vector<char> cwd(4096);
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE || cwd.size() > (1u << 20)) return CString();
        cwd.resize(cwd.size() * 2);
    }
    std::string path = cwd.data();
    if (path.empty() || path.back() != '/') path += '/';
    path += "ZelVirtReader.inf";
    CString wide = CString::FromUtf8(path);
    if (wide.GetLength() >= MAX_PATH) return CString();
    return wide;
}

BOOL CZelVirtualSmartCardApp::InitInstance() {
    RegisterZelResources();
    UseCardDialogs();

    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    CWinApp::InitInstance();

    if (!AfxOleInit()) {
        AfxMessageBox(IDP_OLE_INIT_FAILED);
        return FALSE;
    }
    AfxEnableControlContainer();

    SetRegistryKey(u"Local AppWizard-Generated Applications");

    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);

    // The install and remove switches report nothing and never open a window;
    // only the exit status tells of a failure. They run before the user's
    // settings are loaded, so that they never write them either: run with
    // sudo, the home folder is the invoking user's.
    if (cmdInfo.m_nShellCommand == CCommandLineInfo::AppRegister) {
        CString inf = InfPathInCurrentFolder();
        m_nSwitchExitCode = !inf.IsEmpty() && CInstallFunct().InstallDevice(inf.c_str()) ? 0 : 1;
        return FALSE;
    }
    if (cmdInfo.m_nShellCommand == CCommandLineInfo::AppUnregister) {
        m_nSwitchExitCode = CInstallFunct().RemoveDevices() ? 0 : 1;
        return FALSE;
    }

    LoadStdProfileSettings(4);

    auto* docTemplate = new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CZelVirtualSmartCardDoc),
                                               RUNTIME_CLASS(CMainFrame), RUNTIME_CLASS(CZelVirtualSmartCardView));
    AddDocTemplate(docTemplate);

    // --print-to prints its file; the recent-file list stays as the user
    // left it (nothing is added, and nothing is written back at the end).
    if (IsPrintToRequested()) m_nMaxMRU = 0;

    // A file that cannot be opened was reported by the framework's open
    // (its message box, or stderr without a screen); the start ends with a
    // failure status, as it does when the window cannot be made.
    if (!ProcessShellCommand(cmdInfo)) {
        m_nSwitchExitCode = 1;
        return FALSE;
    }
    if (IsPrintToRequested()) {
        RunPrintTo(*this);
        return FALSE;
    }
    m_pMainWnd->ShowWindow(SW_SHOWNORMAL);
    m_pMainWnd->UpdateWindow();
    return TRUE;
}

int CZelVirtualSmartCardApp::ExitInstance() {
    const int code = CWinApp::ExitInstance();
    return m_nSwitchExitCode ? m_nSwitchExitCode : code;
}

void CZelVirtualSmartCardApp::OnAppAbout() {
    CAboutDlg about;
    about.DoModal();
}

IMPLEMENT_DYNAMIC(CAboutDlg, CDialog)

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

IMPLEMENT_DYNCREATE(CZelVirtualSmartCardView, CView)

CZelVirtualSmartCardView::CZelVirtualSmartCardView() = default;

CZelVirtualSmartCardView::~CZelVirtualSmartCardView() = default;

void CZelVirtualSmartCardView::OnDraw(CDC*) {}

BOOL CZelVirtualSmartCardView::OnPreparePrinting(CPrintInfo* pInfo) { return DoPreparePrinting(pInfo); }
