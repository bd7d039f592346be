#pragma once
// CTabWnd: the bottom pane of the main frame. A strip of tabs 28 pixels high,
// drawn entirely by the window, above the view of the active tab. It holds
// one tab, "History", whose view is the history view.

#include <memory>
#include <vector>

#include <framework/gdi.h>
#include <framework/view.h>

class CTabWnd : public CView {
    DECLARE_DYNCREATE(CTabWnd)
public:
    struct TabItem {
        CWnd* pView = nullptr;     // not owned: views go with their window
        WCHAR szCaption[31] = {};  // at most 30 characters
        int nLeft = 0;             // both edges are written by every paint
        int nRight = 0;
        BOOL bShown = FALSE;
    };

    enum { StripHeight = 28, FirstTabViewId = 13576 };

    CTabWnd();
    ~CTabWnd() override;

    void OnDraw(CDC* pDC) override;
    virtual int GetActiveTab();

    // Creates the history view in a new tab and returns it, or null when the
    // view could not be made.
    CView* CreateHistoryTab(CCreateContext* pContext);
    void SelectTab(int index);
    // The tab under x (edges of the last paint, both included; the left tab
    // wins on a shared edge), or the active tab when none is.
    int HitTestTab(int x);
    int DrawActiveTab(CDC* pDC, int x, LPCWSTR caption);
    int DrawInactiveTab(CDC* pDC, LPCWSTR caption, int x);

    const std::vector<std::unique_ptr<TabItem>>& Tabs() const { return m_tabs; }

    BOOL OnEraseBkgnd(CDC* pDC) override;
    void OnPaint() override;
    void OnLButtonUp(UINT nFlags, CPoint point) override;
    void OnSize(UINT nType, int cx, int cy) override;

protected:
    std::vector<std::unique_ptr<TabItem>> m_tabs;
    std::unique_ptr<CFont> m_pFont;
    int m_nActiveTab = 0;
};
