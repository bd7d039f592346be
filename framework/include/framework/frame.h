#pragma once
// CFrameWnd: the main window with its menu, accelerators, bars and the
// pane with id AFX_IDW_PANE_FIRST in its client area.

#include <framework/bars.h>
#include <framework/view.h>

#include <map>
#include <vector>

class QAction;

class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)
public:
    CFrameWnd();
    ~CFrameWnd() override;

    // Creates the frame from resource nIDResource: its menu, accelerators,
    // icon and title (the first field of the document string), then
    // OnCreate with the context (which reaches OnCreateClient).
    virtual BOOL LoadFrame(UINT nIDResource, DWORD dwDefaultStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* pParentWnd = nullptr, CCreateContext* pContext = nullptr);
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    // The base creates pContext->m_pNewViewClass as pane AFX_IDW_PANE_FIRST.
    virtual BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext);
    CWnd* CreateView(CCreateContext* pContext, UINT nID = AFX_IDW_PANE_FIRST);

    CView* GetActiveView() const { return m_pViewActive; }
    void SetActiveView(CView* pViewNew, BOOL bNotify = TRUE);
    // The active view's document, else the document of the frame's context.
    virtual CDocument* GetActiveDocument();
    virtual void InitialUpdateFrame(CDocument* pDoc, BOOL bMakeVisible);
    virtual void ActivateFrame(int nCmdShow = -1);
    virtual void OnUpdateFrameTitle(BOOL bAddToTitle);
    virtual void RecalcLayout(BOOL bNotify = TRUE);

    // Docking: bars dock on the sides their and the frame's styles allow.
    void EnableDocking(DWORD dwDockStyle);
    void DockControlBar(CControlBar* pBar, UINT nDockBarID = 0, LPCRECT lpRect = nullptr);
    void ShowControlBar(CControlBar* pBar, BOOL bShow, BOOL bDelay);
    CControlBar* GetControlBar(UINT nID);

    // Command routing: the frame's own map, then the active view (which
    // goes on to its document), then the active document when no view took
    // it, then the application.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra) override;
    // Runs the update handlers of every menu item and toolbar button, and
    // of the status bar's indicator panes while the bar shows.
    // The framework runs it when idle and before a menu opens.
    void OnUpdateCmdUI();
    // Issues command nID as a menu click would (nothing when disabled).
    BOOL OnCommand(UINT nID);

    // The action of command nID (one per command, shared by menu, toolbar
    // and accelerators); null when no item carries it.
    QAction* GetCommandAction(UINT nID) const;
    QAction* EnsureCommandAction(UINT nID);

    void OnClose() override;
    void AdoptChild(CWnd* pChild) override;
    void PostNcDestroy() override;
    void GetClientRect(LPRECT lpRect) const;

    // Standard commands of the frame: View > Toolbar, View > Status Bar,
    // next and previous pane.
    void OnBarCheck(UINT nID);
    void OnUpdateControlBarMenu(CCmdUI* pCmdUI);
    void OnNextPane(UINT nID);
    void OnUpdateKeyIndicator(CCmdUI* pCmdUI);
    void OnUpdateIdleMessage();
    void SetMessageText(LPCWSTR lpszText);

    UINT m_nIDHelp = 0;
    CString m_strTitle;
    DWORD m_dwDockStyle = 0;
    CCreateContext* m_pContext = nullptr;
    CDocument* m_pContextDoc = nullptr;
    std::map<UINT, QAction*> m_commandActions;
    std::vector<CControlBar*> m_bars;

protected:
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override;
    CView* m_pViewActive = nullptr;

    DECLARE_MESSAGE_MAP()

public:
    // Bookkeeping of the framework's widgets.
    void AddBar(CControlBar* pBar);
    void RemoveBar(CControlBar* pBar);
    void SetPaneWidget(CWnd* pPane);
    void BuildMenu(UINT nIDResource);
    void BuildAccelerators(UINT nIDResource);
    void ViewGone(CView* pView);
};
