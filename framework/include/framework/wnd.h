#pragma once
// CWnd: a window of the framework, backed by one QWidget. Window messages
// arrive as the virtual On... functions below; SendMessage dispatches the
// messages that the system sends by number (WM_ERASEBKGND, WM_SETTEXT,
// BM_CLICK, and the LVM_/TVM_/TB_ messages of the controls).

#include <framework/cmdtarget.h>
#include <framework/dc.h>

class QWidget;
class CFrameWnd;
class CCreateContext;
class CMenu;

class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)
public:
    HWND m_hWnd = nullptr;

    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandle(HWND hWnd);

    // Creates the window: PreCreateWindow, the widget, OnCreate. Returns
    // FALSE (and leaves no window) when OnCreate returns -1.
    virtual BOOL Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                        CWnd* pParentWnd, UINT nID, CCreateContext* pContext = nullptr);
    BOOL CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID, CCreateContext* pContext = nullptr);
    virtual BOOL DestroyWindow();
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);

    int GetDlgCtrlID() const;
    CWnd* GetDlgItem(int nID) const;
    CWnd* GetParent() const;
    CFrameWnd* GetParentFrame() const;

    DWORD GetStyle() const;
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);

    void GetClientRect(LPRECT lpRect) const;
    void GetWindowRect(LPRECT lpRect) const;  // screen coordinates
    void ScreenToClient(LPPOINT lpPoint) const;
    void ScreenToClient(LPRECT lpRect) const;
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    CWnd* SetFocus();
    static CWnd* GetFocus();
    void Invalidate(BOOL bErase = TRUE);
    void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE);
    void UpdateWindow();

    void SetWindowText(LPCWSTR lpszString);
    CString GetWindowText() const;
    void SetDlgItemText(int nID, LPCWSTR lpszString);
    int GetDlgItemText(int nID, CString& rString) const;
    void SetIcon(HICON hIcon, BOOL bBigIcon);

    // The clipboard opened with this window as owner (see clipboard.h).
    BOOL OpenClipboard();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // The framework's own processing of the message being handled.
    LRESULT Default();

    // Commands: a window routes to its own map; frames and views extend it.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra) override;

    // The widget behind this window; null before Create and after destruction.
    QWidget* GetWidget() const { return m_pWidget; }
    // Used by the framework to attach a widget made by a derived class.
    void AttachWidget(QWidget* pWidget, bool bOwned);

    // Message handlers. Each default does the framework's standard work.
    virtual int OnCreate(LPCREATESTRUCT lpCreateStruct);
    virtual void OnDestroy();
    virtual void OnPaint();
    virtual void OnNcPaint();
    virtual BOOL OnEraseBkgnd(CDC* pDC);
    virtual void OnSize(UINT nType, int cx, int cy);
    virtual void OnLButtonDown(UINT nFlags, CPoint point);
    virtual void OnLButtonUp(UINT nFlags, CPoint point);
    virtual void OnLButtonDblClk(UINT nFlags, CPoint point);
    virtual void OnMouseMove(UINT nFlags, CPoint point);
    virtual void OnSetFocus(CWnd* pOldWnd);
    virtual void OnKillFocus(CWnd* pNewWnd);
    virtual void OnClose();
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called after the window is gone; frames and views delete themselves.
    virtual void PostNcDestroy();

protected:
    // Makes the widget for this window. The base makes a plain widget whose
    // paint, size, mouse and focus events reach the handlers above.
    virtual QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT& cs);
    // Called after ModifyStyle/ModifyStyleEx changed the style bits.
    virtual void OnStyleChanged(DWORD dwOldStyle, DWORD dwNewStyle);

public:
    // The widget that children of this window are placed in, and the hook
    // that lets frames and splitters take a new child into their layout.
    virtual QWidget* ChildContainer() const { return m_pWidget; }
    virtual void AdoptChild(CWnd* pChild);

public:
    // The framework's bookkeeping, reachable by its widgets.
    void WidgetGone();
    // Lets windows that share their widget with a member (control views)
    // let go of it; runs after OnDestroy.
    virtual void FrameworkWidgetGone() {}
    QWidget* m_pWidget = nullptr;
    bool m_bOwnWidget = false;
    DWORD m_fwStyle = 0;
    DWORD m_fwExStyle = 0;
    UINT m_fwID = 0;
    bool m_fwDestroying = false;
};

enum : UINT { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
enum : UINT { MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8 };
