#pragma once
// CZelVirtualSmartCardApp: the application object. Its start-up either runs
// the install or remove switch of the command line and ends, or creates the
// single document with its main frame and shows it.

#include <framework/app.h>
#include <framework/dialog.h>
#include <framework/view.h>

class CZelVirtualSmartCardApp : public CWinApp {
    DECLARE_DYNAMIC(CZelVirtualSmartCardApp)
public:
    CZelVirtualSmartCardApp();
    ~CZelVirtualSmartCardApp() override;

    BOOL InitInstance() override;
    // The exit status: 1 after a failed install or remove switch or a start
    // that failed (a file on the command line that cannot be opened), else
    // the framework's.
    int ExitInstance() override;

    void OnAppAbout();

    // The full path of the driver's INF in the current folder, or empty when
    // it cannot be formed within 260 characters (terminator included).
    static CString InfPathInCurrentFolder();

protected:
    DECLARE_MESSAGE_MAP()

private:
    int m_nSwitchExitCode = 0;
};

// The About box, dialog 100. Nothing beyond closing.
class CAboutDlg : public CDialog {
    DECLARE_DYNAMIC(CAboutDlg)
public:
    CAboutDlg();
};

// The view that completes the document template. The frame builds its own
// panes, so no instance is ever created.
class CZelVirtualSmartCardView : public CView {
    DECLARE_DYNCREATE(CZelVirtualSmartCardView)
public:
    CZelVirtualSmartCardView();
    ~CZelVirtualSmartCardView() override;

    void OnDraw(CDC* pDC) override;
    BOOL OnPreparePrinting(CPrintInfo* pInfo) override;
};
