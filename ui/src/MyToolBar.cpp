#include "ui/MyToolBar.h"

IMPLEMENT_DYNAMIC(CMyToolBar, CToolBar)

CMyToolBar::CMyToolBar() = default;

CMyToolBar::~CMyToolBar() = default;

void CMyToolBar::OnNcPaint() { EraseNonClient(); }

void CMyToolBar::EraseNonClient() {
    CWindowDC dc(this);
    CRect rectClient;
    GetClientRect(&rectClient);
    CRect rectWindow;
    GetWindowRect(&rectWindow);
    ScreenToClient(&rectWindow);
    rectClient.OffsetRect(-rectWindow.left, -rectWindow.top);
    dc.ExcludeClipRect(&rectClient);

    rectWindow.OffsetRect(-rectWindow.left, -rectWindow.top);
    DrawBorders(&dc, rectWindow);
    dc.IntersectClipRect(&rectWindow);
    SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()));
    DrawGripper(&dc, rectWindow);
}

void CMyToolBar::DoPaint(CDC* pDC) {
    CRect rect;
    GetClientRect(&rect);
    DrawBorders(pDC, rect);
    DrawGripper(pDC, rect);
}

void CMyToolBar::DrawGripper(CDC* pDC, const CRect& rect) {
    pDC->FillSolidRect(&rect, GetSysColor(COLOR_BTNFACE));
    CToolBar::DrawGripper(pDC, rect);
}
