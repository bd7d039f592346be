/*
 * Divides a window into a single row or column of panes on top of a QSplitter. CreateStatic fixes
 * the grid and must come first; CreateView then makes each pane's window with an ID that encodes
 * its position, and AdoptChild decodes that ID to place the widget. Ideal and minimum sizes are
 * only stored by the setters; RecalcLayout applies them, and runs on each OnSize.
 */
#include "fw_private.h"

#include <framework/splitter.h>

#include <QSplitter>

using namespace zelvsc::fw;

IMPLEMENT_DYNAMIC(CSplitterWnd, CWnd)

CSplitterWnd::CSplitterWnd() = default;
CSplitterWnd::~CSplitterWnd() = default;

QWidget* CSplitterWnd::CreateWidget(QWidget* pParent, const CREATESTRUCT&) {
    auto* s = new Forwarding<QSplitter>(this, m_nRows > 1 ? Qt::Vertical : Qt::Horizontal, pParent);
    s->setChildrenCollapsible(false);
    s->setOpaqueResize(true);
    CSplitterWnd* self = this;
    // Without this, the next OnSize would lay the panes out from the old ideal sizes and undo the
    // drag.
    QObject::connect(s, &QSplitter::splitterMoved, s, [self](int, int) {
        // A dragged bar makes the current sizes the ideal ones.
        auto* sp = static_cast<QSplitter*>(self->m_pWidget);
        QList<int> sizes = sp->sizes();
        std::vector<Info>& v = self->m_nRows > 1 ? self->m_rows : self->m_cols;
        for (int i = 0; i < static_cast<int>(v.size()) && i < sizes.size(); ++i) v[i].ideal = sizes[i];
    });
    return s;
}

// Accepts 1 x n or n x 1 but no true grid, since a QSplitter runs in one direction. The limit of
// 16 matches the ID scheme of IdFromRowCol. The counts are set before Create because CreateWidget
// reads m_nRows to choose the orientation.
BOOL CSplitterWnd::CreateStatic(CWnd* pParentWnd, int nRows, int nCols, DWORD dwStyle, UINT nID) {
    if (m_pWidget || nRows < 1 || nCols < 1 || (nRows > 1 && nCols > 1) || nRows > 16 || nCols > 16) return FALSE;
    m_nRows = nRows;
    m_nCols = nCols;
    m_rows.assign(nRows, Info{});
    m_cols.assign(nCols, Info{});
    m_panes.assign(static_cast<size_t>(nRows * nCols), nullptr);
    CRect rc(0, 0, 0, 0);
    if (pParentWnd) pParentWnd->GetClientRect(&rc);
    return CWnd::Create(nullptr, nullptr, dwStyle, rc, pParentWnd, nID);
}

// Row 2, column 0 gives the first pane ID plus 32. AdoptChild reverses this with / 16 and % 16, so
// the two must change together.
int CSplitterWnd::IdFromRowCol(int row, int col) const { return static_cast<int>(AFX_IDW_PANE_FIRST) + row * 16 + col; }

void CSplitterWnd::AdoptChild(CWnd* pChild) {
    auto* s = qobject_cast<QSplitter*>(m_pWidget);
    if (!s || !pChild || !pChild->m_pWidget) return;
    int rel = pChild->GetDlgCtrlID() - static_cast<int>(AFX_IDW_PANE_FIRST);
    int row = rel / 16, col = rel % 16;
    if (rel < 0 || row >= m_nRows || col >= m_nCols) return;
    int index = row * m_nCols + col;
    m_panes[index] = pChild;
    // Panes may be created in any order, so the position is the number of earlier panes already
    // present. If panes 0 and 2 exist, pane 1 goes to position 1 and pushes pane 2 to position 2.
    int pos = 0;
    for (int i = 0; i < index; ++i)
        if (m_panes[i]) ++pos;
    s->insertWidget(pos, pChild->m_pWidget);
    int last = m_nRows * m_nCols - 1;
    s->setStretchFactor(pos, index == last ? 1 : 0);
    // Only the last pane stretches, so it takes up the extra space when the splitter grows.
    for (int i = 0, p = 0; i <= last; ++i)
        if (m_panes[i]) s->setStretchFactor(p++, i == last ? 1 : 0);
}

BOOL CSplitterWnd::CreateView(int row, int col, CRuntimeClass* pViewClass, SIZE sizeInit, CCreateContext* pContext) {
    if (row < 0 || col < 0 || row >= m_nRows || col >= m_nCols || !pViewClass) return FALSE;
    if (m_panes[row * m_nCols + col]) return FALSE;
    CObject* obj = pViewClass->CreateObject();
    // The class may create something that is not a window; that object is deleted and the call
    // fails.
    auto* wnd = dynamic_cast<CWnd*>(obj);
    if (!wnd) {
        delete obj;
        return FALSE;
    }
    CRect rc(0, 0, sizeInit.cx, sizeInit.cy);
    if (!wnd->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, rc, this, IdFromRowCol(row, col), pContext)) {
        // The slot is emptied before the window is deleted, so that GetPane cannot meet a dangling
        // pointer.
        m_panes[row * m_nCols + col] = nullptr;
        delete wnd;
        return FALSE;
    }
    return TRUE;
}

// A pane whose window handle is gone is reported as absent.
CWnd* CSplitterWnd::GetPane(int row, int col) const {
    if (row < 0 || col < 0 || row >= m_nRows || col >= m_nCols) return nullptr;
    CWnd* p = m_panes[row * m_nCols + col];
    return p && p->m_hWnd ? p : nullptr;
}

void CSplitterWnd::SetRowInfo(int row, int cyIdeal, int cyMin) {
    if (row < 0 || row >= m_nRows) return;
    m_rows[row] = Info{std::max(0, cyIdeal), std::max(0, cyMin)};
}

void CSplitterWnd::SetColumnInfo(int col, int cxIdeal, int cxMin) {
    if (col < 0 || col >= m_nCols) return;
    m_cols[col] = Info{std::max(0, cxIdeal), std::max(0, cxMin)};
}

int CSplitterWnd::GetIdealRowSize(int row) const { return row >= 0 && row < m_nRows ? m_rows[row].ideal : -1; }
int CSplitterWnd::GetIdealColumnSize(int col) const { return col >= 0 && col < m_nCols ? m_cols[col].ideal : -1; }

// The current size is the live height of the pane in column 0, not the stored ideal, and is 0
// while there is no such pane.
void CSplitterWnd::GetRowInfo(int row, int& cyCur, int& cyMin) const {
    cyCur = cyMin = 0;
    if (row < 0 || row >= m_nRows) return;
    cyMin = m_rows[row].min;
    CWnd* p = GetPane(row, 0);
    cyCur = p && p->m_pWidget ? p->m_pWidget->height() : 0;
}

void CSplitterWnd::GetColumnInfo(int col, int& cxCur, int& cxMin) const {
    cxCur = cxMin = 0;
    if (col < 0 || col >= m_nCols) return;
    cxMin = m_cols[col].min;
    CWnd* p = GetPane(0, col);
    cxCur = p && p->m_pWidget ? p->m_pWidget->width() : 0;
}

// Gives each pane but the last its ideal size, as far as space remains, and the last one the rest.
// With a width of 500, a handle of 5 and an ideal of 200 for the first of two columns, total is
// 495 and the sizes are 200 and 295.
void CSplitterWnd::RecalcLayout() {
    auto* s = qobject_cast<QSplitter*>(m_pWidget);
    if (!s || s->count() == 0) return;
    const bool vertical = m_nRows > 1;
    const std::vector<Info>& v = vertical ? m_rows : m_cols;
    int total = (vertical ? s->height() : s->width()) - s->handleWidth() * (s->count() - 1);
    QList<int> sizes;
    int used = 0;
    int n = static_cast<int>(v.size());
    for (int i = 0; i < n; ++i) {
        // Missing panes have no widget in the splitter, so they add no size; sizes.size() - 1 is
        // thus the index of the current pane's widget.
        if (!m_panes[i]) continue;
        if (i == n - 1) break;
        int size = std::min(v[i].ideal, std::max(0, total - used));
        sizes << size;
        used += size;
        s->widget(sizes.size() - 1)->setMinimumSize(vertical ? 0 : v[i].min, vertical ? v[i].min : 0);
    }
    if (m_panes[n - 1]) {
        sizes << std::max(0, total - used);
        s->widget(sizes.size() - 1)->setMinimumSize(vertical ? 0 : v[n - 1].min, vertical ? v[n - 1].min : 0);
    }
    s->setSizes(sizes);
}

void CSplitterWnd::OnSize(UINT, int, int) { RecalcLayout(); }
