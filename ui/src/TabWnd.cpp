#include "ui/TabWnd.h"

#include <cstring>

#include <framework/dc.h>

#include "ui/HistoryView.h"

IMPLEMENT_DYNCREATE(CTabWnd, CView)

namespace {

const COLORREF kStripBackground = RGB(246, 245, 244);
const COLORREF kWhite = RGB(255, 255, 255);

int Length(LPCWSTR text) {
    int n = 0;
    while (text && text[n]) ++n;
    return n;
}

}  // namespace

CTabWnd::CTabWnd() : m_pFont(std::make_unique<CFont>()) {
    LOGFONT lf;
    std::memset(&lf, 0, sizeof lf);
    lf.lfHeight = 12;
    const char16_t face[] = u"MS Sans Serif";
    std::memcpy(lf.lfFaceName, face, sizeof face);
    m_pFont->CreateFontIndirect(&lf);
}

CTabWnd::~CTabWnd() {
    m_tabs.clear();
    m_pFont.reset();
}

void CTabWnd::OnDraw(CDC*) {}

int CTabWnd::GetActiveTab() { return m_nActiveTab; }

CView* CTabWnd::CreateHistoryTab(CCreateContext* pContext) {
    auto* view = dynamic_cast<CView*>(RUNTIME_CLASS(CHistoryView)->CreateObject());
    if (!view) return nullptr;
    CRect rect;
    GetClientRect(&rect);
    rect.left = 2;
    rect.top = 30;
    rect.right -= 2;
    rect.bottom -= 2;
    const UINT id = FirstTabViewId + static_cast<UINT>(m_tabs.size());
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, rect, this, id, pContext)) {
        // A view without a window has no owner at all: free it here rather
        // than hand back an object nobody deletes.
        delete view;
        return nullptr;
    }
    auto tab = std::make_unique<TabItem>();
    tab->pView = view;
    const char16_t caption[] = u"History";
    std::memcpy(tab->szCaption, caption, sizeof caption);
    tab->bShown = TRUE;
    m_tabs.push_back(std::move(tab));
    if (m_tabs.size() > 1) {
        view->EnableWindow(FALSE);
        view->ShowWindow(SW_HIDE);
    }
    return view;
}

BOOL CTabWnd::OnEraseBkgnd(CDC*) { return TRUE; }

void CTabWnd::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);

    CDC memDC;
    memDC.CreateCompatibleDC(&dc);
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(&dc, client.Width(), 32);
    CBitmap* oldBitmap = memDC.SelectObject(&bitmap);

    CBrush background(kStripBackground);
    memDC.FillRect(&client, &background);

    int x = 0;
    int i = 0;
    for (auto& tab : m_tabs) {
        if (!tab->bShown) continue;
        tab->nLeft = x;
        int width =
            i == m_nActiveTab ? DrawActiveTab(&memDC, x, tab->szCaption) : DrawInactiveTab(&memDC, tab->szCaption, x);
        x += width;
        tab->nRight = x;
        ++i;
    }

    dc.BitBlt(0, 0, client.Width(), 32, &memDC, 0, 0, SRCCOPY);
    memDC.SelectObject(oldBitmap);
}

int CTabWnd::DrawActiveTab(CDC* pDC, int x, LPCWSTR caption) {
    CFont* oldFont = pDC->SelectObject(m_pFont.get());
    SIZE extent{0, 0};
    GetTextExtentPoint32(pDC->GetSafeHdc(), caption, Length(caption), &extent);
    CRect client;
    GetClientRect(&client);
    const int width = client.Width();
    const int right = x + extent.cx + 20;

    CPen greyPen(PS_SOLID, 1, GetSysColor(COLOR_GRAYTEXT));
    CPen* oldPen = pDC->SelectObject(&greyPen);
    pDC->MoveTo(0, 24);
    pDC->LineTo(x, 24);
    pDC->MoveTo(right, 24);
    pDC->LineTo(width, 24);

    int oldMode = pDC->SetBkMode(TRANSPARENT);
    CBrush whiteBrush(kWhite);
    CBrush* oldBrush = pDC->SelectObject(&whiteBrush);
    pDC->RoundRect(x, 2, right, 28, 6, 6);

    CRect textRect(x, (24 - extent.cy) / 2 + 2, right, (28 - extent.cy) / 2 + extent.cy + 2);
    pDC->DrawText(caption, -1, &textRect, DT_CENTER);

    pDC->MoveTo(0, 27);
    pDC->LineTo(width, 27);
    CPen whitePen(PS_SOLID, 1, kWhite);
    pDC->SelectObject(&whitePen);
    pDC->MoveTo(0, 26);
    pDC->LineTo(width, 26);
    pDC->MoveTo(0, 25);
    pDC->LineTo(width, 25);

    pDC->SelectObject(oldBrush);
    pDC->SetBkMode(oldMode);
    pDC->SelectObject(oldPen);
    pDC->SelectObject(oldFont);
    return extent.cx + 20;
}

int CTabWnd::DrawInactiveTab(CDC* pDC, LPCWSTR caption, int x) {
    CFont* oldFont = pDC->SelectObject(m_pFont.get());
    SIZE extent{0, 0};
    GetTextExtentPoint32(pDC->GetSafeHdc(), caption, Length(caption), &extent);

    int oldMode = pDC->SetBkMode(TRANSPARENT);
    COLORREF oldColor = pDC->SetTextColor(GetSysColor(COLOR_GRAYTEXT));
    CRect textRect(x, (24 - extent.cy) / 2 + 2, x + extent.cx + 20, (28 - extent.cy) / 2 + extent.cy + 2);
    pDC->DrawText(caption, -1, &textRect, DT_CENTER);

    pDC->SetTextColor(oldColor);
    pDC->SetBkMode(oldMode);
    pDC->SelectObject(oldFont);
    return extent.cx + 20;
}

void CTabWnd::OnLButtonUp(UINT nFlags, CPoint point) {
    SelectTab(HitTestTab(point.x));
    CView::OnLButtonUp(nFlags, point);
}

int CTabWnd::HitTestTab(int x) {
    for (std::size_t i = 0; i < m_tabs.size(); ++i) {
        const TabItem& tab = *m_tabs[i];
        if (tab.bShown && tab.nLeft <= x && x <= tab.nRight) return static_cast<int>(i);
    }
    return m_nActiveTab;
}

void CTabWnd::SelectTab(int index) {
    if (index == -1 || index == m_nActiveTab) return;
    // Only positions of existing tabs can become active.
    if (index < 0 || index >= static_cast<int>(m_tabs.size())) return;
    if (m_nActiveTab >= 0 && m_nActiveTab < static_cast<int>(m_tabs.size())) {
        if (CWnd* old = m_tabs[m_nActiveTab]->pView) {
            old->EnableWindow(FALSE);
            old->ShowWindow(SW_HIDE);
        }
    }
    if (CWnd* view = m_tabs[index]->pView) {
        view->EnableWindow(TRUE);
        view->ShowWindow(SW_SHOW);
        view->SetFocus();
    }
    m_nActiveTab = index;
    CRect strip(0, 0, 32000, StripHeight);
    InvalidateRect(&strip, FALSE);
}

void CTabWnd::OnSize(UINT nType, int cx, int cy) {
    CView::OnSize(nType, cx, cy);
    CRect client;
    GetClientRect(&client);
    for (auto& tab : m_tabs) {
        if (tab->pView) tab->pView->MoveWindow(0, StripHeight, client.Width(), client.Height() - StripHeight, TRUE);
    }
}
