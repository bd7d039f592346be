#pragma once
// Control bars: the toolbar with its three image lists and the status bar.

#include <framework/imagelist.h>
#include <framework/wnd.h>

#include <vector>

class CFrameWnd;
class QAction;

// Toolbar messages (sent to GetToolBarCtrl() or to the toolbar).
enum : UINT {
    TB_ISBUTTONENABLED = WM_USER + 9,
    TB_SETIMAGELIST = WM_USER + 48,
    TB_SETHOTIMAGELIST = WM_USER + 52,
    TB_SETDISABLEDIMAGELIST = WM_USER + 54,
};

class CControlBar : public CWnd {
    DECLARE_DYNAMIC(CControlBar)
public:
    ~CControlBar() override;

    DWORD GetBarStyle() const { return m_dwBarStyle; }
    void EnableDocking(DWORD dwDockStyle);
    DWORD m_dwDockStyle = 0;
    CFrameWnd* m_pDockSite = nullptr;

    // Painting: the bar's paint handler runs OnNcPaint, then DoPaint with a
    // CPaintDC. DoPaint draws the borders and the gripper.
    virtual void DoPaint(CDC* pDC);
    virtual void DrawBorders(CDC* pDC, CRect& rect);
    virtual void DrawGripper(CDC* pDC, const CRect& rect);
    // The base erases the background (WM_ERASEBKGND) before DoPaint.
    void OnNcPaint() override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* pDC) override;

protected:
    CControlBar();
    DWORD m_dwBarStyle = 0;
    CRect m_rectBorders;
};

class CToolBar;

// The toolbar control: reached through CToolBar::GetToolBarCtrl. Its
// image lists are set with the TB_SET*IMAGELIST messages through
// SendMessage (each returns the list it replaces).
class CToolBarCtrl {
public:
    explicit CToolBarCtrl(CToolBar* pBar) : m_pBar(pBar) {}
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL IsButtonEnabled(int nID) const;

private:
    CToolBar* m_pBar;
};

class CToolBar : public CControlBar {
    DECLARE_DYNAMIC(CToolBar)
public:
    CToolBar();
    ~CToolBar() override;

    // dwCtrlStyle: TBSTYLE_*; dwStyle: WS_* | CBRS_*; rcBorders: the
    // bar's border widths (left, top, right, bottom).
    BOOL CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle = TBSTYLE_FLAT,
                  DWORD dwStyle = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP, CRect rcBorders = CRect(0, 0, 0, 0),
                  UINT nID = AFX_IDW_TOOLBAR);
    using CWnd::Create;
    // Buttons from the toolbar resource; pictures from its bitmap of the
    // same id (when present) until image lists are set.
    BOOL LoadToolBar(UINT nIDResource);
    BOOL SetButtons(const UINT* lpIDArray, int nIDCount);
    CToolBarCtrl& GetToolBarCtrl() { return m_ctrl; }
    int GetCount() const;
    UINT GetItemID(int nIndex) const;
    int CommandToIndex(UINT nIDFind) const;
    // The action of button nIndex (separators have one too), for tests.
    QAction* GetButtonAction(int nIndex) const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Framework state.
    std::vector<UINT> m_buttonIDs;
    std::vector<QAction*> m_actions;
    CImageList* m_pImages[3] = {nullptr, nullptr, nullptr};  // normal, hot, disabled
    DWORD m_dwCtrlStyle = 0;
    void RebuildIcons();

protected:
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override;

private:
    CToolBarCtrl m_ctrl{this};
};

class CStatusBar : public CControlBar {
    DECLARE_DYNAMIC(CStatusBar)
public:
    CStatusBar();
    ~CStatusBar() override;

    BOOL Create(CWnd* pParentWnd, DWORD dwStyle = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT nID = AFX_IDW_STATUS_BAR);
    using CWnd::Create;
    // Panes: ID_SEPARATOR is the stretching message pane; any other id shows
    // its string resource (for example "CAP").
    BOOL SetIndicators(const UINT* lpIDArray, int nIDCount);
    int GetCount() const { return static_cast<int>(m_ids.size()); }
    CString GetPaneText(int nIndex) const;
    BOOL SetPaneText(int nIndex, LPCWSTR lpszNewText, BOOL bUpdate = TRUE);
    // Runs the update handlers of the indicator panes along pTarget's route
    // (the frame runs it when idle). A pane that a handler enables shows
    // its text; one it disables shows none, as an indicator that is off.
    // A pane no handler answers keeps its text, or loses it when
    // bDisableIfNoHndler is set and no command handler takes its id.
    void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler);

    std::vector<UINT> m_ids;

protected:
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs) override;
};
