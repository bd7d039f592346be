/*
 * Implements dockable toolbars and status bars with MFC-style calls on top of Qt widgets. Creation
 * makes the QToolBar or QStatusBar; the calls that fill in buttons or panes come after it and
 * return FALSE without a widget. A toolbar keeps command IDs and actions in two parallel vectors
 * and rebuilds its icons from three image list slots when buttons or lists change. Status panes
 * are labels found by a stored index, and command updates switch their text on and off.
 */
#include "fw_private.h"
#include "gdi_private.h"
#include "imagelist_private.h"

#include <framework/bars.h>
#include <framework/frame.h>
#include <framework/resources.h>

#include <QAction>
#include <QHelpEvent>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionToolBar>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

using namespace zelvsc::fw;

IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)

namespace zelvsc::fw {

// Eats tool tips of buttons whose command has no tip (or of a bar without
// CBRS_TOOLTIPS): Qt would otherwise make one from the action's text.
class TipFilter : public QObject {
public:
    explicit TipFilter(CToolBar* bar) : m_bar(bar) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::ToolTip) return false;
        auto* b = qobject_cast<QToolButton*>(o);
        QAction* a = b ? b->defaultAction() : nullptr;
        if (!(m_bar->GetBarStyle() & CBRS_TOOLTIPS) || !a || a->property("zelNoTip").toBool()) {
            // Hides a tip that may still be showing from another button; returning true then keeps
            // Qt from making one for this button.
            QToolTip::hideText();
            e->accept();
            return true;
        }
        return false;
    }

private:
    CToolBar* m_bar;
};

class ToolBarWidget : public Forwarding<QToolBar> {
public:
    using Forwarding<QToolBar>::Forwarding;
    TipFilter* filter = nullptr;

protected:
    void actionEvent(QActionEvent* e) override {
        // The base call must run first: it creates the button that widgetForAction looks up.
        // Buttons added while filter is null go unwatched, so CreateWidget sets it before there
        // are any.
        QToolBar::actionEvent(e);
        if (e->type() == QEvent::ActionAdded && filter)
            if (QWidget* w = widgetForAction(e->action())) w->installEventFilter(filter);
    }
};

}  // namespace zelvsc::fw

CControlBar::CControlBar() = default;

CControlBar::~CControlBar() {
    if (m_pDockSite && m_pDockSite->m_hWnd) m_pDockSite->RemoveBar(this);
}

// The style is recorded for any bar, but only an existing QToolBar is changed. CBRS_ALIGN_TOP |
// CBRS_ALIGN_BOTTOM allows the two horizontal areas, while 0 allows none and makes the bar neither
// movable nor floatable. Moving also needs CBRS_GRIPPER in the bar style, so the bar must be
// created first.
void CControlBar::EnableDocking(DWORD dwDockStyle) {
    m_dwDockStyle = dwDockStyle;
    if (auto* tb = qobject_cast<QToolBar*>(m_pWidget)) {
        Qt::ToolBarAreas areas;
        if (dwDockStyle & CBRS_ALIGN_TOP) areas |= Qt::TopToolBarArea;
        if (dwDockStyle & CBRS_ALIGN_BOTTOM) areas |= Qt::BottomToolBarArea;
        if (dwDockStyle & CBRS_ALIGN_LEFT) areas |= Qt::LeftToolBarArea;
        if (dwDockStyle & CBRS_ALIGN_RIGHT) areas |= Qt::RightToolBarArea;
        tb->setAllowedAreas(areas);
        tb->setMovable(areas != Qt::ToolBarAreas() && (m_dwBarStyle & CBRS_GRIPPER));
        tb->setFloatable(areas != Qt::ToolBarAreas());
    }
}

void CControlBar::DoPaint(CDC* pDC) {
    CRect rc;
    GetClientRect(&rc);
    DrawBorders(pDC, rc);
    DrawGripper(pDC, rc);
}

// Draws a one-pixel line for each border bit and takes it off rect, so a later side does not paint
// over an earlier one. With all four bits, (0,0,100,20) ends as (1,1,99,19), and the left and
// right lines are 18 high.
void CControlBar::DrawBorders(CDC* pDC, CRect& rect) {
    if (!pDC) return;
    COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    // FillSolidRect leaves its colour set as the background colour, so the old one is restored at
    // the end.
    COLORREF bk = pDC->GetBkColor();
    if (m_dwBarStyle & CBRS_BORDER_TOP) {
        pDC->FillSolidRect(rect.left, rect.top, rect.Width(), 1, shadow);
        rect.top += 1;
    }
    if (m_dwBarStyle & CBRS_BORDER_BOTTOM) {
        pDC->FillSolidRect(rect.left, rect.bottom - 1, rect.Width(), 1, shadow);
        rect.bottom -= 1;
    }
    if (m_dwBarStyle & CBRS_BORDER_LEFT) {
        pDC->FillSolidRect(rect.left, rect.top, 1, rect.Height(), shadow);
        rect.left += 1;
    }
    if (m_dwBarStyle & CBRS_BORDER_RIGHT) {
        pDC->FillSolidRect(rect.right - 1, rect.top, 1, rect.Height(), shadow);
        rect.right -= 1;
    }
    pDC->SetBkColor(bk);
}

void CControlBar::DrawGripper(CDC* pDC, const CRect&) {
    auto* tb = qobject_cast<QToolBar*>(m_pWidget);
    if (!pDC || !tb || !(m_dwBarStyle & CBRS_GRIPPER) || !tb->isMovable()) return;
    DcState* s = pDC->State();
    if (!s->painter) return;
    s->Apply();
    QStyleOptionToolBar opt;
    opt.initFrom(tb);
    // Qt's common style gives a handle rectangle only for a movable toolbar, so this must be set
    // before subElementRect is called.
    opt.features = QStyleOptionToolBar::Movable;
    opt.state |= tb->orientation() == Qt::Horizontal ? QStyle::State_Horizontal : QStyle::State_None;
    opt.rect = tb->style()->subElementRect(QStyle::SE_ToolBarHandle, &opt, tb);
    if (opt.rect.isValid()) tb->style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &opt, s->painter.get(), tb);
}

void CControlBar::OnNcPaint() {}

void CControlBar::OnPaint() {
    CPaintDC dc(this);
    // The background covers the whole client area, so it must be painted before borders and
    // gripper.
    OnEraseBkgnd(&dc);
    DoPaint(&dc);
}

BOOL CControlBar::OnEraseBkgnd(CDC* pDC) {
    if (!pDC) return FALSE;
    CRect rc;
    GetClientRect(&rc);
    COLORREF bk = pDC->GetBkColor();
    pDC->FillSolidRect(&rc, GetSysColor(COLOR_BTNFACE));
    pDC->SetBkColor(bk);
    return TRUE;
}

// Toolbar.

LRESULT CToolBarCtrl::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_pBar->WindowProc(message, wParam, lParam);
}
BOOL CToolBarCtrl::IsButtonEnabled(int nID) const {
    return static_cast<BOOL>(m_pBar->WindowProc(TB_ISBUTTONENABLED, static_cast<WPARAM>(nID), 0));
}

CToolBar::CToolBar() = default;
CToolBar::~CToolBar() = default;

QWidget* CToolBar::CreateWidget(QWidget* pParent, const CREATESTRUCT&) {
    auto* tb = new ToolBarWidget(this, pParent);
    tb->filter = new TipFilter(this);
    tb->filter->setParent(tb);
    tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tb->setIconSize(QSize(16, 15));
    tb->setMovable(false);
    tb->setFloatable(false);
    // QMainWindow saves and restores toolbar layout by object name, so bars in one frame need
    // different window IDs.
    tb->setObjectName(QStringLiteral("toolbar%1").arg(m_fwID));
    return tb;
}

// Splits dwStyle: the child, visible and disabled bits go to CWnd::Create, and the rest, such as
// the CBRS_ bits, stays in m_dwBarStyle for painting, docking and tips. Margins and gripper need
// the widget, so they follow Create.
BOOL CToolBar::CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle, DWORD dwStyle, CRect rcBorders, UINT nID) {
    m_dwCtrlStyle = dwCtrlStyle;
    m_dwBarStyle = dwStyle & 0x00FFFFFF & ~(WS_CHILD | WS_VISIBLE);
    m_dwBarStyle = dwStyle & ~(WS_CHILD | WS_VISIBLE | WS_DISABLED);
    m_rectBorders = rcBorders;
    CRect rc(0, 0, 0, 0);
    if (!CWnd::Create(nullptr, nullptr, dwStyle & (WS_CHILD | WS_VISIBLE | WS_DISABLED), rc, pParentWnd, nID))
        return FALSE;
    if (auto* tb = qobject_cast<QToolBar*>(m_pWidget)) {
        tb->setContentsMargins(rcBorders.left, rcBorders.top, rcBorders.right, rcBorders.bottom);
        tb->setMovable((m_dwBarStyle & CBRS_GRIPPER) != 0);
    }
    return TRUE;
}

// A missing toolbar resource or widget gives FALSE before anything changes. A missing bitmap still
// gives TRUE, and the buttons then use whatever image lists were set earlier.
BOOL CToolBar::LoadToolBar(UINT nIDResource) {
    const ToolBarResource* res = AfxFindToolBar(nIDResource);
    auto* tb = qobject_cast<QToolBar*>(m_pWidget);
    if (!res || !tb) return FALSE;
    tb->setIconSize(QSize(res->cx, res->cy));
    if (!SetButtons(res->items.data(), static_cast<int>(res->items.size()))) return FALSE;
    // The toolbar resource's own strip (light grey shows the bar) serves
    // until image lists are set.
    static std::vector<std::unique_ptr<CImageList>> strips;
    CBitmap bmp;
    if (bmp.LoadBitmap(nIDResource)) {
        auto list = std::make_unique<CImageList>();
        list->Create(res->cx, res->cy, ILC_COLOR32 | ILC_MASK, 0, 0);
        list->Add(&bmp, RGB(192, 192, 192));
        // m_pImages holds plain pointers, so strips must keep the list alive; moving the
        // unique_ptr does not change the list's address.
        m_pImages[0] = list.get();
        strips.push_back(std::move(list));
        RebuildIcons();
    }
    return TRUE;
}

// Arguments are checked first, so a bad call leaves the old buttons in place, and a count of 0
// empties the bar. m_actions and m_buttonIDs must keep the same length and order, because one
// index serves both.
BOOL CToolBar::SetButtons(const UINT* lpIDArray, int nIDCount) {
    auto* tb = qobject_cast<QToolBar*>(m_pWidget);
    if (!tb || nIDCount < 0 || (nIDCount > 0 && !lpIDArray)) return FALSE;
    for (QAction* a : m_actions) tb->removeAction(a);
    m_actions.clear();
    m_buttonIDs.clear();
    CFrameWnd* frame = GetParentFrame();
    if (!frame) frame = dynamic_cast<CFrameWnd*>(GetParent());
    for (int i = 0; i < nIDCount; ++i) {
        UINT id = lpIDArray[i];
        QAction* a;
        if (id == ID_SEPARATOR) {
            a = tb->addSeparator();
        } else {
            // The frame's action is preferred. Without one, the toolbar owns a new action, and
            // zelNoTip marks it for TipFilter if its ID has no string.
            a = frame ? frame->EnsureCommandAction(id) : nullptr;
            if (!a) {
                a = new QAction(tb);
                CString str;
                if (str.LoadString(id)) a->setToolTip(Q(AfxExtractSubString(str, 1)));
                else a->setProperty("zelNoTip", true);
            }
            tb->addAction(a);
        }
        m_actions.push_back(a);
        m_buttonIDs.push_back(id);
    }
    RebuildIcons();
    return TRUE;
}

int CToolBar::GetCount() const { return static_cast<int>(m_buttonIDs.size()); }
UINT CToolBar::GetItemID(int nIndex) const {
    return nIndex >= 0 && nIndex < GetCount() ? m_buttonIDs[nIndex] : ID_SEPARATOR;
}
// Separators are never found, a repeated command gives its first index, and -1 means not found.
int CToolBar::CommandToIndex(UINT nIDFind) const {
    for (int i = 0; i < GetCount(); ++i)
        if (m_buttonIDs[i] == nIDFind && nIDFind != ID_SEPARATOR) return i;
    return -1;
}
QAction* CToolBar::GetButtonAction(int nIndex) const {
    return nIndex >= 0 && nIndex < GetCount() ? m_actions[nIndex] : nullptr;
}

// Separators use up no image: with IDs {A, separator, B}, A gets image 0 and B, at index 2, gets
// image 1. A list that is unset or too short adds nothing for its mode; with no pixmap at all, the
// empty icon replaces the old one.
void CToolBar::RebuildIcons() {
    int image = 0;
    for (size_t i = 0; i < m_actions.size(); ++i) {
        if (m_buttonIDs[i] == ID_SEPARATOR) continue;
        QIcon icon;
        const QIcon::Mode modes[3] = {QIcon::Normal, QIcon::Active, QIcon::Disabled};
        for (int k = 0; k < 3; ++k) {
            CImageList* list = m_pImages[k];
            if (list && list->Data() && image < list->GetImageCount())
                icon.addPixmap(QPixmap::fromImage(list->Data()->Image(image)), modes[k]);
        }
        m_actions[i]->setIcon(icon);
        ++image;
    }
}

LRESULT CToolBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Returns the previous list's handle, or null if there was none. Later rebuilds read the new
    // list again through a plain pointer, so it must stay alive while it is set.
    auto swap = [&](int k) {
        CImageList* old = m_pImages[k];
        m_pImages[k] = CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(lParam));
        RebuildIcons();
        return reinterpret_cast<LRESULT>(old ? old->GetSafeHandle() : nullptr);
    };
    switch (message) {
    case TB_SETIMAGELIST: return swap(0);
    case TB_SETHOTIMAGELIST: return swap(1);
    case TB_SETDISABLEDIMAGELIST: return swap(2);
    case TB_ISBUTTONENABLED: {
        int i = CommandToIndex(static_cast<UINT>(wParam));
        return i >= 0 && m_actions[i]->isEnabled();
    }
    default: return CControlBar::WindowProc(message, wParam, lParam);
    }
}

// Status bar.

CStatusBar::CStatusBar() = default;
CStatusBar::~CStatusBar() = default;

QWidget* CStatusBar::CreateWidget(QWidget* pParent, const CREATESTRUCT&) {
    auto* sb = new Forwarding<QStatusBar>(this, pParent);
    sb->setSizeGripEnabled(true);
    return sb;
}

BOOL CStatusBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID) {
    m_dwBarStyle = dwStyle & ~(WS_CHILD | WS_VISIBLE | WS_DISABLED);
    CRect rc(0, 0, 0, 0);
    return CWnd::Create(nullptr, nullptr, dwStyle & (WS_CHILD | WS_VISIBLE | WS_DISABLED), rc, pParentWnd, nID);
}

// ID_SEPARATOR makes a stretching pane on the left, which shows the idle message if it comes
// first; other IDs make permanent panes on the right. A missing string turns the result to FALSE
// but still adds a pane, so indexes keep matching m_ids.
BOOL CStatusBar::SetIndicators(const UINT* lpIDArray, int nIDCount) {
    auto* sb = qobject_cast<QStatusBar*>(m_pWidget);
    if (!sb || nIDCount < 0 || (nIDCount > 0 && !lpIDArray)) return FALSE;
    for (QLabel* l : sb->findChildren<QLabel*>(QStringLiteral("zelPane"))) {
        sb->removeWidget(l);
        // removeWidget leaves the label a child of the bar, so without the delete PaneLabel could
        // still find it by its old index.
        delete l;
    }
    m_ids.assign(lpIDArray, lpIDArray + nIDCount);
    BOOL ok = TRUE;
    for (int i = 0; i < nIDCount; ++i) {
        auto* label = new QLabel(sb);
        label->setObjectName(QStringLiteral("zelPane"));
        label->setProperty("zelIndex", i);
        if (m_ids[i] == ID_SEPARATOR) {
            CString idle;
            if (i == 0 && !idle.LoadString(AFX_IDS_IDLEMESSAGE)) idle = u"Ready";
            label->setText(Q(idle));
            sb->addWidget(label, 1);
        } else {
            CString text;
            if (!text.LoadString(m_ids[i])) ok = FALSE;
            // The pane is as wide as its text, which shows while the pane
            // is enabled (OnUpdateCmdUI); it starts enabled.
            label->setMinimumWidth(label->fontMetrics().horizontalAdvance(Q(text)) + 8);
            label->setProperty("zelText", Q(text));
            label->setText(Q(text));
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            sb->addPermanentWidget(label);
        }
    }
    return ok;
}

static QLabel* PaneLabel(QWidget* sb, int nIndex) {
    if (!sb) return nullptr;
    for (QLabel* l : sb->findChildren<QLabel*>(QStringLiteral("zelPane")))
        if (l->property("zelIndex").toInt() == nIndex) return l;
    return nullptr;
}

CString CStatusBar::GetPaneText(int nIndex) const {
    QLabel* l = PaneLabel(m_pWidget, nIndex);
    return l ? C(l->text()) : CString();
}

// On an indicator pane this text lasts only until OnUpdateCmdUI next receives an enabled state,
// which brings back zelText or a blank.
BOOL CStatusBar::SetPaneText(int nIndex, LPCWSTR lpszNewText, BOOL) {
    QLabel* l = PaneLabel(m_pWidget, nIndex);
    if (!l) return FALSE;
    l->setText(Q(lpszNewText));
    return TRUE;
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) {
    for (int i = 0; i < GetCount(); ++i) {
        if (m_ids[i] == ID_SEPARATOR) continue;
        QLabel* l = PaneLabel(m_pWidget, i);
        if (!l) continue;
        CCmdUI ui;
        ui.m_nID = m_ids[i];
        ui.m_nIndex = static_cast<UINT>(i);
        ui.DoUpdate(pTarget, bDisableIfNoHndler);
        // No handler or default has set a state, so the pane keeps its present text.
        if (!ui.m_bEnableChanged) continue;
        const QString text = ui.m_bEnabled ? l->property("zelText").toString() : QString();
        if (l->text() != text) l->setText(text);
    }
}
