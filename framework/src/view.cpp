/*
 * Ties a window to a document and turns both screen painting and printing into calls of OnDraw.
 * The document link is made during creation and undone in the destructor, which also tells the
 * frames. Commands go to the view first and then to its document.
 */
#include "fw_private.h"

#include <framework/app.h>
#include <framework/document.h>
#include <framework/frame.h>
#include <framework/view.h>

IMPLEMENT_DYNAMIC(CView, CWnd)

CView::CView() = default;

CView::~CView() {
    if (m_pDocument) m_pDocument->RemoveView(this);
    // No frame may keep routing commands to a view that is gone.
    std::vector<CFrameWnd*> frames;
    // The frames are gathered first, so that nothing ViewGone does to the window registry can
    // disturb this loop.
    for (CWnd* w : zelvsc::fw::Windows().Objects())
        if (w != this && w->IsKindOf(RUNTIME_CLASS(CFrameWnd))) frames.push_back(static_cast<CFrameWnd*>(w));
    for (CFrameWnd* f : frames) f->ViewGone(this);
}

BOOL CView::Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                   UINT nID, CCreateContext* pContext) {
    if (pContext && pContext->m_pCurrentDoc) pContext->m_pCurrentDoc->AddView(this);
    BOOL ok = CWnd::Create(lpszClassName, lpszWindowName, dwStyle, rect, pParentWnd, nID, pContext);
    // A failed creation does not run PostNcDestroy, so the object still exists here and stays the
    // caller's.
    if (!ok && m_pDocument) m_pDocument->RemoveView(this);
    return ok;
}

int CView::OnCreate(LPCREATESTRUCT lpcs) {
    if (CWnd::OnCreate(lpcs) == -1) return -1;
    auto* ctx = static_cast<CCreateContext*>(lpcs ? lpcs->lpCreateParams : nullptr);
    // Create may have attached the document already; the m_pDocument test avoids adding the view
    // twice.
    if (ctx && ctx->m_pCurrentDoc && !m_pDocument) ctx->m_pCurrentDoc->AddView(this);
    if (ctx) ctx->m_pLastView = this;
    return 0;
}

// Views must therefore live on the heap, and a pointer to one is dead after DestroyWindow.
void CView::PostNcDestroy() { delete this; }

void CView::OnSetFocus(CWnd* pOldWnd) {
    CWnd::OnSetFocus(pOldWnd);
    if (CFrameWnd* f = GetParentFrame()) f->SetActiveView(this);
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(TRUE); }

void CView::OnActivateView(BOOL, CView*, CView*) {}

BOOL CView::OnCmdMsg(UINT nID, int nCode, void* pExtra) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra)) return TRUE;
    if (m_pDocument && m_pDocument->OnCmdMsg(nID, nCode, pExtra)) return TRUE;
    return FALSE;
}

void CView::OnPaint() {
    CPaintDC dc(this);
    OnPrepareDC(&dc, nullptr);
    OnDraw(&dc);
}

BOOL CView::OnPreparePrinting(CPrintInfo* pInfo) { return DoPreparePrinting(pInfo); }

void CView::OnBeginPrinting(CDC*, CPrintInfo*) {}

void CView::OnPrepareDC(CDC*, CPrintInfo* pInfo) {
    // Without a known page count a document is one page long.
    if (!pInfo) return;
    // With an unknown count only page 1 prints; with a maximum of 3, page 4 ends the run.
    if (pInfo->GetMaxPage() == kPrintPagesUnknown) pInfo->m_bContinuePrinting = pInfo->m_nCurPage == 1;
    else pInfo->m_bContinuePrinting = pInfo->m_nCurPage <= pInfo->GetMaxPage();
}

void CView::OnPrint(CDC* pDC, CPrintInfo*) { OnDraw(pDC); }

void CView::OnEndPrinting(CDC*, CPrintInfo*) {}
