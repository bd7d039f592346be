/*
 * Runs a top-level window as the hub between Qt's main-window widget and the framework's views,
 * documents and bars. Loading a frame creates the widget, then its menu, shortcuts and first view,
 * and each created child is sorted into the central pane or the list of bars. A chosen command
 * comes in through one shared QAction per command id, is checked against the update handlers and
 * then travels frame, active view, document, application. The active view and the document given
 * at creation decide where commands go, what the title shows and who may veto closing. The object
 * deletes itself once its window is gone.
 */
#include "fw_private.h"

#include <framework/app.h>
#include <framework/bars.h>
#include <framework/document.h>
#include <framework/frame.h>
#include <framework/resources.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>

#include <algorithm>

namespace zelvsc::fw {

class FrameWidget : public Forwarding<QMainWindow> {
public:
    using Forwarding<QMainWindow>::Forwarding;

protected:
    // Ignoring the event keeps Qt from hiding the window by itself. The close becomes a WM_CLOSE
    // message instead, so a handler such as OnClose can refuse it and leave the window as it was.
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        if (m_owner) m_owner->SendMessage(WM_CLOSE);
    }
    // A hovered menu item or toolbar button sends its prompt; leaving it
    // sends an empty one. The prompt goes into the status bar's message pane
    // and the idle message returns after it (QMainWindow would show it as
    // the bar's temporary message instead, which the bar's own painting
    // never draws, and hide the pane meanwhile).
    bool event(QEvent* e) override {
        if (e->type() == QEvent::StatusTip) {
            if (auto* frame = dynamic_cast<CFrameWnd*>(m_owner)) {
                const QString tip = static_cast<QStatusTipEvent*>(e)->tip();
                if (tip.isEmpty()) frame->OnUpdateIdleMessage();
                else frame->SetMessageText(C(tip).c_str());
            }
            // Accepted whether or not the owner is a frame, so the base class never gets to show
            // the tip itself.
            e->accept();
            return true;
        }
        return Forwarding<QMainWindow>::event(e);
    }
};

// Translates a virtual-key code and its modifier flags into a Qt shortcut. Letters, digits and
// function keys are mapped by their distance from the start of their run: 'C' is 2 past 'A' and
// gives Key_A + 2, which is Key_C, and VK_F5 gives Key_F1 + 4. A key outside the handled set gives
// an empty sequence, which BuildAccelerators drops.
QKeySequence KeyOf(const AccelResource& a) {
    int key = 0;
    WORD k = a.key;
    if (k >= 'A' && k <= 'Z') key = Qt::Key_A + (k - 'A');
    else if (k >= '0' && k <= '9') key = Qt::Key_0 + (k - '0');
    else if (k >= VK_F1 && k <= VK_F12) key = Qt::Key_F1 + (k - VK_F1);
    else switch (k) {
        case VK_BACK: key = Qt::Key_Backspace; break;
        case VK_TAB: key = Qt::Key_Tab; break;
        case VK_RETURN: key = Qt::Key_Return; break;
        case VK_ESCAPE: key = Qt::Key_Escape; break;
        case VK_SPACE: key = Qt::Key_Space; break;
        case VK_INSERT: key = Qt::Key_Insert; break;
        case VK_DELETE: key = Qt::Key_Delete; break;
        default: return QKeySequence();
        }
    int mods = 0;
    if (a.fVirt & FCONTROL) mods |= Qt::ControlModifier;
    if (a.fVirt & FSHIFT) mods |= Qt::ShiftModifier;
    if (a.fVirt & FALT) mods |= Qt::AltModifier;
    return QKeySequence(key | mods);
}

}  // namespace zelvsc::fw

using namespace zelvsc::fw;

// The commands that show or hide a bar carry the same id as the bar's control, so OnBarCheck and
// OnUpdateControlBarMenu can pass the command id straight to GetControlBar. The ranges in the map
// below take in every id between their two ends.
IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, &CFrameWnd::OnUpdateControlBarMenu)
ON_COMMAND_RANGE(ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, &CFrameWnd::OnBarCheck)
ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, &CFrameWnd::OnUpdateControlBarMenu)
ON_COMMAND_RANGE(ID_NEXT_PANE, ID_PREV_PANE, &CFrameWnd::OnNextPane)
ON_UPDATE_COMMAND_UI_RANGE(ID_INDICATOR_CAPS, ID_INDICATOR_SCRL, &CFrameWnd::OnUpdateKeyIndicator)
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() = default;

// Covers a frame that is deleted without passing through PostNcDestroy, which otherwise has
// cleared the pointer already. The application must not keep a main window that no longer exists.
CFrameWnd::~CFrameWnd() {
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
}

QWidget* CFrameWnd::CreateWidget(QWidget* pParent, const CREATESTRUCT&) {
    auto* w = new FrameWidget(this, pParent);
    // The widget must outlive a Qt close, because its lifetime follows the window object and not
    // the close event.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    return w;
}

// Picks three quarters of the free screen area when either dimension is missing or not positive,
// with a floor of 320 by 240. A free area of 1920 by 1080 gives 1440 by 810; without a screen 800
// by 600 is assumed, giving 600 by 450. The position is reset along with the size.
BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (cs.cx == CW_USEDEFAULT || cs.cy == CW_USEDEFAULT || cs.cx <= 0 || cs.cy <= 0) {
        QSize avail(800, 600);
        if (QScreen* s = QGuiApplication::primaryScreen()) avail = s->availableGeometry().size();
        cs.cx = std::max(320, avail.width() * 3 / 4);
        cs.cy = std::max(240, avail.height() * 3 / 4);
        cs.x = CW_USEDEFAULT;
    }
    return TRUE;
}

// Creates the window from the resources that share one id: title string, menu, accelerators and
// icon. The id and the context's document are stored before Create, because OnCreate and the title
// code read them. The window is created hidden whatever style is passed; InitialUpdateFrame or
// ActivateFrame shows it later.
BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, CCreateContext* pContext) {
    m_nIDHelp = nIDResource;
    CString docString;
    docString.LoadString(nIDResource);
    m_strTitle = AfxExtractSubString(docString, 0);
    if (m_strTitle.IsEmpty() && AfxGetApp()) m_strTitle = AfxGetAppName();
    m_pContext = pContext;
    // Kept after the context itself is dropped, so that GetActiveDocument has an answer while no
    // view is active.
    m_pContextDoc = pContext ? pContext->m_pCurrentDoc : nullptr;
    CRect rc(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);
    // Equal edges make an empty rectangle, which leaves the size to PreCreateWindow.
    rc.right = rc.left;
    rc.bottom = rc.top;
    // The widget exists before OnCreate so that the menu is part of the
    // client-area computation of OnCreateClient.
    BOOL ok =
        CWnd::Create(nullptr, m_strTitle.c_str(), dwDefaultStyle & ~WS_VISIBLE, rc, pParentWnd, nIDResource, pContext);
    m_pContext = nullptr;
    if (!ok) return FALSE;
    if (HICON icon = AfxGetApp() ? AfxGetApp()->LoadIcon(nIDResource) : nullptr) {
        SetIcon(icon, TRUE);
        DestroyIcon(icon);
    }
    OnUpdateFrameTitle(TRUE);
    return TRUE;
}

// The menu comes first so that the view created last is laid out beneath it. Returning -1 reports
// failure to the creation code.
int CFrameWnd::OnCreate(LPCREATESTRUCT lpcs) {
    if (CWnd::OnCreate(lpcs) == -1) return -1;
    BuildMenu(m_nIDHelp);
    BuildAccelerators(m_nIDHelp);
    auto* ctx = static_cast<CCreateContext*>(lpcs ? lpcs->lpCreateParams : nullptr);
    if (!OnCreateClient(lpcs, ctx)) return -1;
    return 0;
}

// A frame without a view class is valid and simply starts with an empty pane; only a view that was
// asked for and could not be made fails the creation.
BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
    if (pContext && pContext->m_pNewViewClass) {
        if (!CreateView(pContext, AFX_IDW_PANE_FIRST)) return FALSE;
    }
    return TRUE;
}

// Makes the view from its runtime class, so that class must support dynamic creation and derive
// from CWnd. An object of another kind is deleted and null returned. On success the frame does not
// store the pointer here; the widget reaches the pane through AdoptChild.
CWnd* CFrameWnd::CreateView(CCreateContext* pContext, UINT nID) {
    if (!pContext || !pContext->m_pNewViewClass) return nullptr;
    CObject* obj = pContext->m_pNewViewClass->CreateObject();
    auto* wnd = dynamic_cast<CWnd*>(obj);
    if (!wnd) {
        delete obj;
        return nullptr;
    }
    CRect rc(0, 0, 0, 0);
    if (!wnd->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, rc, this, nID, pContext)) {
        // A window that failed creation is still ours to delete.
        delete wnd;
        return nullptr;
    }
    return wnd;
}

// Bars are tested first, so a bar never lands in the central pane whatever its id. Of the other
// children only the one with the first pane's id becomes the central widget; the rest are left
// alone.
void CFrameWnd::AdoptChild(CWnd* pChild) {
    auto* mw = static_cast<QMainWindow*>(m_pWidget);
    if (!mw || !pChild || !pChild->m_pWidget) return;
    if (pChild->IsKindOf(RUNTIME_CLASS(CControlBar))) {
        AddBar(static_cast<CControlBar*>(pChild));
        return;
    }
    if (static_cast<UINT>(pChild->GetDlgCtrlID()) == AFX_IDW_PANE_FIRST) SetPaneWidget(pChild);
}

void CFrameWnd::SetPaneWidget(CWnd* pPane) {
    auto* mw = static_cast<QMainWindow*>(m_pWidget);
    // QMainWindow deletes the central widget it replaces. Taking the old one out first keeps it
    // alive for the window object that still refers to it.
    if (QWidget* old = mw->centralWidget(); old && old != pPane->m_pWidget) old->setParent(nullptr);
    mw->setCentralWidget(pPane->m_pWidget);
    // The first view to arrive becomes active without a notification; a later one does not
    // displace it.
    if (!m_pViewActive && pPane->IsKindOf(RUNTIME_CLASS(CView))) m_pViewActive = static_cast<CView*>(pPane);
}

// Can run twice for one bar, on adoption and again from DockControlBar, so the list is searched
// before the bar is added. Top alignment wins over the other sides, and a toolbar with no
// alignment flag also goes to the top.
void CFrameWnd::AddBar(CControlBar* pBar) {
    if (std::find(m_bars.begin(), m_bars.end(), pBar) == m_bars.end()) m_bars.push_back(pBar);
    pBar->m_pDockSite = this;
    auto* mw = static_cast<QMainWindow*>(m_pWidget);
    if (auto* tb = qobject_cast<QToolBar*>(pBar->m_pWidget)) {
        Qt::ToolBarArea area = Qt::TopToolBarArea;
        DWORD s = pBar->GetBarStyle();
        if (s & CBRS_ALIGN_BOTTOM && !(s & CBRS_ALIGN_TOP)) area = Qt::BottomToolBarArea;
        else if (s & CBRS_ALIGN_LEFT && !(s & CBRS_ALIGN_TOP)) area = Qt::LeftToolBarArea;
        else if (s & CBRS_ALIGN_RIGHT && !(s & CBRS_ALIGN_TOP)) area = Qt::RightToolBarArea;
        mw->addToolBar(area, tb);
    } else if (auto* sb = qobject_cast<QStatusBar*>(pBar->m_pWidget)) {
        mw->setStatusBar(sb);
    }
}

void CFrameWnd::RemoveBar(CControlBar* pBar) {
    m_bars.erase(std::remove(m_bars.begin(), m_bars.end(), pBar), m_bars.end());
}

void CFrameWnd::ViewGone(CView* pView) {
    if (m_pViewActive == pView) m_pViewActive = nullptr;
}

// Reports the area under the menu bar, with its origin moved to 0,0. A frame 800 by 600 with a
// menu 22 high gives 800 by 578. Toolbars and the status bar are not subtracted.
void CFrameWnd::GetClientRect(LPRECT lpRect) const {
    if (!lpRect) return;
    auto* mw = static_cast<QMainWindow*>(m_pWidget);
    if (!mw) {
        *lpRect = RECT{0, 0, 0, 0};
        return;
    }
    int top = 0;
    // Before the frame is shown the menu bar has no laid-out height yet, so its size hint stands
    // in.
    if (QWidget* mb = mw->menuWidget(); mb && !mb->isHidden())
        top = mb->isVisible() ? mb->height() : mb->sizeHint().height();
    *lpRect = RECT{0, 0, mw->width(), std::max(0, mw->height() - top)};
}

// The pointer changes before either view is told, so a handler that asks for the active view
// already gets the new one. The old view hears first. Activating the current view again does
// nothing.
void CFrameWnd::SetActiveView(CView* pViewNew, BOOL bNotify) {
    CView* old = m_pViewActive;
    if (old == pViewNew) return;
    m_pViewActive = pViewNew;
    if (bNotify) {
        if (old) old->OnActivateView(FALSE, pViewNew, old);
        if (pViewNew) pViewNew->OnActivateView(TRUE, pViewNew, old);
    }
}

CDocument* CFrameWnd::GetActiveDocument() {
    if (m_pViewActive && m_pViewActive->GetDocument()) return m_pViewActive->GetDocument();
    return m_pContextDoc;
}

void CFrameWnd::InitialUpdateFrame(CDocument* pDoc, BOOL bMakeVisible) {
    CDocument* doc = pDoc ? pDoc : m_pContextDoc;
    if (doc) {
        POSITION pos = doc->GetFirstViewPosition();
        // The views are collected before any is updated, so an OnInitialUpdate that changes the
        // document's view list does not disturb the walk.
        std::vector<CView*> views;
        while (pos) views.push_back(doc->GetNextView(pos));
        for (CView* v : views) v->OnInitialUpdate();
    }
    OnUpdateFrameTitle(TRUE);
    if (bMakeVisible) ActivateFrame(-1);
}

void CFrameWnd::ActivateFrame(int nCmdShow) {
    if (nCmdShow == -1) nCmdShow = SW_SHOW;
    ShowWindow(nCmdShow);
    if (m_pWidget) m_pWidget->activateWindow();
}

// Puts the document's name before the frame's own, as in "Notes - Editor", when the caller and the
// frame style both ask for it and the document has a title. Otherwise the frame's title stands
// alone.
void CFrameWnd::OnUpdateFrameTitle(BOOL bAddToTitle) {
    if (!m_pWidget) return;
    CString title = m_strTitle;
    CDocument* doc = GetActiveDocument();
    if (bAddToTitle && (m_fwStyle & FWS_ADDTOTITLE) && doc && !doc->GetTitle().IsEmpty())
        title = CString(doc->GetTitle() + u" - " + m_strTitle);
    m_pWidget->setWindowTitle(Q(title));
}

void CFrameWnd::RecalcLayout(BOOL) {
    if (m_pWidget && m_pWidget->layout()) m_pWidget->layout()->activate();
}

void CFrameWnd::EnableDocking(DWORD dwDockStyle) {
    m_dwDockStyle = dwDockStyle;
    auto* mw = static_cast<QMainWindow*>(m_pWidget);
    if (!mw) return;
    for (CControlBar* bar : m_bars)
        if (auto* tb = qobject_cast<QToolBar*>(bar->m_pWidget)) tb->setAllowedAreas(Qt::ToolBarAreas());
    for (CControlBar* bar : m_bars) bar->EnableDocking(bar->m_dwDockStyle);
}

void CFrameWnd::DockControlBar(CControlBar* pBar, UINT, LPCRECT) {
    if (!pBar) return;
    AddBar(pBar);
    if (auto* tb = qobject_cast<QToolBar*>(pBar->m_pWidget)) {
        tb->setMovable(pBar->m_dwDockStyle & CBRS_ALIGN_ANY);
        tb->show();
    }
}

void CFrameWnd::ShowControlBar(CControlBar* pBar, BOOL bShow, BOOL) {
    if (pBar && pBar->m_pWidget) pBar->m_pWidget->setVisible(bShow != FALSE);
}

CControlBar* CFrameWnd::GetControlBar(UINT nID) {
    for (CControlBar* b : m_bars)
        if (static_cast<UINT>(b->GetDlgCtrlID()) == nID) return b;
    return nullptr;
}

void CFrameWnd::OnBarCheck(UINT nID) {
    // isVisibleTo asks whether the bar would show if the frame did, so the toggle and the menu's
    // check mark are right even while the frame itself is hidden.
    if (CControlBar* bar = GetControlBar(nID)) ShowControlBar(bar, !bar->m_pWidget->isVisibleTo(m_pWidget), FALSE);
}

void CFrameWnd::OnUpdateControlBarMenu(CCmdUI* pCmdUI) {
    CControlBar* bar = GetControlBar(pCmdUI->m_nID);
    if (!bar) {
        pCmdUI->Enable(FALSE);
        return;
    }
    pCmdUI->Enable(TRUE);
    pCmdUI->SetCheck(bar->m_pWidget && bar->m_pWidget->isVisibleTo(m_pWidget) ? 1 : 0);
}

// Moves the focus round the visible views under the central widget. A view may be found through
// several widgets, so each is listed once.
void CFrameWnd::OnNextPane(UINT nID) {
    if (!m_pWidget) return;
    QWidget* central = static_cast<QMainWindow*>(m_pWidget)->centralWidget();
    if (!central) return;
    std::vector<CView*> views;
    QList<QWidget*> all = central->findChildren<QWidget*>();
    all.prepend(central);
    for (QWidget* w : all)
        if (CWnd* o = OwnerOf(w); o && o->IsKindOf(RUNTIME_CLASS(CView)) && w->isVisible())
            if (std::find(views.begin(), views.end(), o) == views.end()) views.push_back(static_cast<CView*>(o));
    if (views.empty()) return;
    auto it = std::find(views.begin(), views.end(), m_pViewActive);
    size_t i = it == views.end() ? 0 : static_cast<size_t>(it - views.begin());
    size_t n = views.size();
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: with three
    // views and i = 0, going back gives (0 + 3 - 1) % 3 = 2. If the active view is not in the
    // list, forward starts at the first view and backward at the last.
    size_t next = nID == ID_PREV_PANE ? (i + n - 1) % n : (it == views.end() ? 0 : (i + 1) % n);
    views[next]->SetFocus();
    SetActiveView(views[next]);
}

// Writes to the first pane of the bar that has the status bar's id, which must therefore be a
// CStatusBar. Without such a bar the text is dropped.
void CFrameWnd::SetMessageText(LPCWSTR lpszText) {
    if (CControlBar* bar = GetControlBar(AFX_IDW_STATUS_BAR)) static_cast<CStatusBar*>(bar)->SetPaneText(0, lpszText);
}

void CFrameWnd::OnUpdateIdleMessage() {
    CString idle;
    if (!idle.LoadString(AFX_IDS_IDLEMESSAGE)) idle = u"Ready";
    SetMessageText(idle.c_str());
}

// Offers the command to each target in turn and stops at the first that handles it. The order lets
// the frame override the view, and both override the application.
BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra)) return TRUE;
    CDocument* routed = nullptr;
    if (m_pViewActive) {
        if (m_pViewActive->OnCmdMsg(nID, nCode, pExtra)) return TRUE;
        routed = m_pViewActive->GetDocument();
    }
    // The active view's own document is skipped here. This step therefore reaches only the
    // document kept from creation, when there is no active view or the view has no document.
    if (CDocument* doc = GetActiveDocument(); doc && doc != routed)
        if (doc->OnCmdMsg(nID, nCode, pExtra)) return TRUE;
    if (CWinApp* app = AfxGetApp())
        if (app->OnCmdMsg(nID, nCode, pExtra)) return TRUE;
    return FALSE;
}

QAction* CFrameWnd::GetCommandAction(UINT nID) const {
    auto it = m_commandActions.find(nID);
    return it == m_commandActions.end() ? nullptr : it->second;
}

// Returns the one action that menu items and shortcuts of a command share, so enabling or checking
// it shows everywhere. The widget owns it, and null comes back while there is no widget.
QAction* CFrameWnd::EnsureCommandAction(UINT nID) {
    if (QAction* a = GetCommandAction(nID)) return a;
    if (!m_pWidget) return nullptr;
    auto* a = new QAction(m_pWidget);
    a->setIconVisibleInMenu(false);
    a->setShortcutContext(Qt::WindowShortcut);
    CString str;
    if (str.LoadString(nID)) {
        a->setStatusTip(Q(AfxExtractSubString(str, 0)));
        a->setToolTip(Q(AfxExtractSubString(str, 1)));
    } else {
        a->setProperty("zelNoTip", true);
    }
    CFrameWnd* self = this;
    QObject::connect(a, &QAction::triggered, a, [self, nID] { self->OnCommand(nID); });
    // Being attached to the window itself makes the shortcut work for a command that is in no
    // menu.
    m_pWidget->addAction(a);
    m_commandActions[nID] = a;
    return a;
}

// Asks the update handlers again before sending the command, since the action's greyed state may
// be out of date. A command on which no handler gave a verdict is let through.
BOOL CFrameWnd::OnCommand(UINT nID) {
    CCmdUI ui;
    ui.m_nID = nID;
    ui.DoUpdate(this, TRUE);
    if (ui.m_bEnableChanged && !ui.m_bEnabled) return FALSE;
    return OnCmdMsg(nID, CN_COMMAND, nullptr);
}

// Applies only what the handlers changed, so an action keeps its state where none spoke up.
// setChecked does not emit triggered, so updating a check mark never runs the command.
void CFrameWnd::OnUpdateCmdUI() {
    for (auto& [id, action] : m_commandActions) {
        CCmdUI ui;
        ui.m_nID = id;
        ui.DoUpdate(this, TRUE);
        if (ui.m_bEnableChanged && action->isEnabled() != ui.m_bEnabled) action->setEnabled(ui.m_bEnabled);
        if (ui.m_bCheckChanged) {
            action->setCheckable(true);
            if (action->isChecked() != (ui.m_nCheck != 0)) action->setChecked(ui.m_nCheck != 0);
        }
        if (ui.m_bTextChanged) action->setText(Q(ui.m_text));
    }
    if (auto* status = dynamic_cast<CStatusBar*>(GetControlBar(AFX_IDW_STATUS_BAR));
        status && status->GetWidget() && status->GetWidget()->isVisible())
        status->OnUpdateCmdUI(this, FALSE);
}

// The CAP, NUM and SCRL panes show their text while their lock key is on.
void CFrameWnd::OnUpdateKeyIndicator(CCmdUI* pCmdUI) {
    int key = 0;
    switch (pCmdUI->m_nID) {
    case ID_INDICATOR_CAPS: key = VK_CAPITAL; break;
    case ID_INDICATOR_NUM: key = VK_NUMLOCK; break;
    case ID_INDICATOR_SCRL: key = VK_SCROLL; break;
    default: return;
    }
    // The low bit of GetKeyState is the lock's on or off state; the high bit would only say that
    // the key is held down.
    pCmdUI->Enable((GetKeyState(key) & 1) != 0);
}

// The document may veto the close. One that has a template is closed through OnCloseDocument, and
// the frame must not also destroy itself here.
void CFrameWnd::OnClose() {
    CDocument* doc = GetActiveDocument();
    if (doc && !doc->CanCloseFrame(this)) return;
    if (doc && doc->m_pDocTemplate) {
        doc->OnCloseDocument();
        return;
    }
    DestroyWindow();
}

void CFrameWnd::PostNcDestroy() {
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        // Quitting outside the application's loop would end the next modal
        // loop at once.
        if (AppLoopRunning()) QCoreApplication::exit(0);
    }
    // Must stay the last statement, as no member may be touched afterwards. It also means that a
    // frame has to be allocated with new.
    delete this;
}
