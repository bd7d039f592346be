/*
 * Implements CWnd as a wrapper around a QWidget, translating Win32 window calls into Qt ones.
 * Every CWnd is in a registry from constructor to destructor, but it has a handle only while a
 * widget is attached. CreateEx builds the widget, attaches it and then runs OnCreate; when the
 * widget goes, WidgetGone runs OnDestroy, clears the pointers and ends with PostNcDestroy, which
 * may delete the object. Message handlers fall back to Default, which runs the step stored in the
 * current DefaultScope. Style bits are kept in the CWnd itself, beside the widget's own state.
 */
#include "fw_private.h"

#include <framework/frame.h>
#include <framework/clipboard.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>

#include <unordered_set>

namespace zelvsc::fw {

// Returns a reference to the head of the scope chain, so that callers can replace it as well as
// read it.
PaintScope*& PaintScope::Current() {
    static PaintScope* current = nullptr;
    return current;
}

// Searches from the innermost scope outwards, since painting one widget can nest inside painting
// another. Null means that no active scope covers w.
QWidget* PaintScope::DeviceFor(QWidget* w) {
    for (PaintScope* s = Current(); s; s = s->outer)
        if (s->widget == w) return s->device;
    return nullptr;
}

DefaultScope*& DefaultScope::Current() {
    static DefaultScope* current = nullptr;
    return current;
}

CWnd* OwnerOf(const QWidget* w) {
    auto* o = dynamic_cast<const OwnedWidget*>(w);
    return o ? o->m_owner : nullptr;
}

// Starts at w itself and climbs, so a plain Qt widget inside a window resolves to the nearest
// enclosing CWnd.
CWnd* WindowOf(const QWidget* w) {
    for (; w; w = w->parentWidget())
        if (CWnd* o = OwnerOf(w)) return o;
    return nullptr;
}

// Qt reports the buttons still held after the event, so the flags of a left-button release do not
// include MK_LBUTTON.
UINT MouseFlags(const QMouseEvent* e) {
    UINT f = 0;
    if (e->buttons() & Qt::LeftButton) f |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton) f |= MK_RBUTTON;
    if (e->modifiers() & Qt::ShiftModifier) f |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

// The registry is allocated once and never freed, so that a CWnd destroyed during program exit can
// still leave it.
HandleLookup<CWnd, HWND>& Windows() {
    static auto* windows = new HandleLookup<CWnd, HWND>;
    return *windows;
}

}  // namespace zelvsc::fw

using namespace zelvsc::fw;

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

CWnd::CWnd() { Windows().Enter(this); }

// The links in both directions are cut before the widget is deleted, so its destruction cannot
// call back into a half-destroyed CWnd. OnDestroy and PostNcDestroy do not run on this path. After
// WidgetGone the pointer is already null and nothing is deleted twice.
CWnd::~CWnd() {
    Windows().Leave(this);
    if (m_pWidget) {
        QWidget* w = m_pWidget;
        m_pWidget = nullptr;
        m_hWnd = nullptr;
        if (auto* o = dynamic_cast<OwnedWidget*>(w); o && o->m_owner == this) o->m_owner = nullptr;
        if (m_bOwnWidget) delete w;
    }
}

CWnd* CWnd::FromHandle(HWND hWnd) { return Windows().Find(hWnd); }

// bOwned decides whether this object deletes the widget later. Attaching null takes the handle
// away.
void CWnd::AttachWidget(QWidget* pWidget, bool bOwned) {
    m_pWidget = pWidget;
    m_bOwnWidget = bOwned;
    m_hWnd = pWidget ? Windows().HandleOf(this) : nullptr;
}

// The order matters: OnDestroy still sees the widget pointer and handle, and PostNcDestroy comes
// last because it may delete this object. Nothing may touch a member after it. A second call
// returns at once, as the pointer is already null.
void CWnd::WidgetGone() {
    if (!m_pWidget) return;
    m_fwDestroying = true;
    OnDestroy();
    FrameworkWidgetGone();
    m_pWidget = nullptr;
    m_hWnd = nullptr;
    m_fwDestroying = false;
    PostNcDestroy();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

// Derived classes can supply another kind of widget here; returning null makes CreateEx fail.
QWidget* CWnd::CreateWidget(QWidget* pParent, const CREATESTRUCT&) { return new Forwarding<QWidget>(this, pParent); }

void CWnd::AdoptChild(CWnd*) {}

BOOL CWnd::Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID, CCreateContext* pContext) {
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle, rect, pParentWnd, nID, pContext);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, CCreateContext* pContext) {
    if (m_pWidget) return FALSE;
    CREATESTRUCT cs{};
    cs.lpCreateParams = pContext;
    cs.hwndParent = pParentWnd ? pParentWnd->m_hWnd : nullptr;
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.right - rect.left;
    cs.cy = rect.bottom - rect.top;
    cs.style = static_cast<LONG>(dwStyle);
    cs.dwExStyle = dwExStyle;
    cs.lpszName = lpszWindowName;
    cs.lpszClass = lpszClassName;
    // As in Win32, the menu field carries the control ID of the window.
    cs.hMenu = reinterpret_cast<void*>(static_cast<UINT_PTR>(nID));
    // The fields are read back from cs below, so what PreCreateWindow changes in style, ID, title
    // or geometry takes effect. The parent is still taken from pParentWnd.
    if (!PreCreateWindow(cs)) return FALSE;

    m_fwStyle = static_cast<DWORD>(cs.style);
    m_fwExStyle = cs.dwExStyle;
    m_fwID = static_cast<UINT>(reinterpret_cast<UINT_PTR>(cs.hMenu));
    QWidget* parentWidget = pParentWnd ? pParentWnd->ChildContainer() : nullptr;
    QWidget* w = CreateWidget(parentWidget, cs);
    if (!w) return FALSE;
    // Attached before OnCreate runs, so that the handler can already use the widget and the
    // handle.
    AttachWidget(w, true);
    if (cs.lpszName && *cs.lpszName) w->setWindowTitle(Q(cs.lpszName));
    if (parentWidget) {
        // An empty size, such as a rectangle of all zeros, leaves the geometry to Qt or to a
        // layout.
        if (cs.cx > 0 && cs.cy > 0 && cs.cx != CW_USEDEFAULT) w->setGeometry(cs.x, cs.y, cs.cx, cs.cy);
    } else if (cs.cx > 0 && cs.cy > 0 && cs.cx != CW_USEDEFAULT && cs.cy != CW_USEDEFAULT) {
        w->resize(cs.cx, cs.cy);
        if (cs.x != CW_USEDEFAULT) w->move(cs.x, cs.y);
    }
    if (m_fwStyle & WS_DISABLED) w->setEnabled(false);
    if (pParentWnd) pParentWnd->AdoptChild(this);

    int result;
    {
        // Gives OnCreate an empty default step, so a call to Default from within it does nothing.
        DefaultScope d(this, [] {});
        result = OnCreate(&cs);
    }
    if (result == -1) {
        if (m_pWidget) {
            QWidget* gone = m_pWidget;
            // With the owner cleared, deleting the widget does not reach WidgetGone. A refused
            // creation therefore runs neither OnDestroy nor PostNcDestroy, and the caller keeps
            // the object.
            if (auto* o = dynamic_cast<OwnedWidget*>(gone)) o->m_owner = nullptr;
            m_pWidget = nullptr;
            m_hWnd = nullptr;
            delete gone;
        }
        return FALSE;
    }
    // Uses m_fwStyle rather than cs.style, so a ModifyStyle made in OnCreate counts. A child is
    // hidden explicitly, because Qt would otherwise show it together with its parent.
    if (m_pWidget && parentWidget) m_pWidget->setVisible((m_fwStyle & WS_VISIBLE) != 0);
    else if (m_pWidget && (m_fwStyle & WS_VISIBLE)) m_pWidget->show();
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (!m_pWidget) return FALSE;
    QWidget* w = m_pWidget;
    if (m_bOwnWidget) {
        delete w;  // reaches WidgetGone, which may delete this object
    } else {
        // A borrowed widget lives on, so it must forget this object before WidgetGone possibly
        // deletes it.
        if (auto* o = dynamic_cast<OwnedWidget*>(w); o && o->m_owner == this) o->m_owner = nullptr;
        WidgetGone();
    }
    return TRUE;
}

int CWnd::GetDlgCtrlID() const { return static_cast<int>(m_fwID); }

CWnd* CWnd::GetDlgItem(int nID) const {
    if (!m_pWidget) return nullptr;
    // Breadth first over descendants, so a direct child wins.
    QList<QWidget*> level = m_pWidget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    while (!level.isEmpty()) {
        QList<QWidget*> next;
        for (QWidget* c : level) {
            CWnd* o = OwnerOf(c);
            // Widgets without an owner never match, but their children still join the next level,
            // so controls inside plain Qt containers are found.
            if (o && o != this && o->m_fwID == static_cast<UINT>(nID)) return o;
            next += c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        }
        level = next;
    }
    return nullptr;
}

CWnd* CWnd::GetParent() const {
    if (!m_pWidget) return nullptr;
    return WindowOf(m_pWidget->parentWidget());
}

// Begins at the parent, so a frame asking for its parent frame does not get itself.
CFrameWnd* CWnd::GetParentFrame() const {
    for (CWnd* p = GetParent(); p; p = p->GetParent())
        if (p->IsKindOf(RUNTIME_CLASS(CFrameWnd))) return static_cast<CFrameWnd*>(p);
    return nullptr;
}

DWORD CWnd::GetStyle() const { return m_fwStyle; }

// Changes the stored bits only; applying them to the widget is left to OnStyleChanged, which runs
// only on a real change. Removal comes first, so a bit in both masks ends up set: style 5, remove
// 1, add 3 gives 7.
BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT) {
    DWORD old = m_fwStyle;
    m_fwStyle = (m_fwStyle & ~dwRemove) | dwAdd;
    if (old != m_fwStyle) OnStyleChanged(old, m_fwStyle);
    return old != m_fwStyle;
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT) {
    DWORD old = m_fwExStyle;
    m_fwExStyle = (m_fwExStyle & ~dwRemove) | dwAdd;
    return old != m_fwExStyle;
}

void CWnd::OnStyleChanged(DWORD, DWORD) {}

void CWnd::GetClientRect(LPRECT lpRect) const {
    if (!lpRect) return;
    if (!m_pWidget) {
        *lpRect = RECT{0, 0, 0, 0};
        return;
    }
    *lpRect = RECT{0, 0, m_pWidget->width(), m_pWidget->height()};
}

void CWnd::GetWindowRect(LPRECT lpRect) const {
    if (!lpRect) return;
    if (!m_pWidget) {
        *lpRect = RECT{0, 0, 0, 0};
        return;
    }
    // A top-level window includes its title bar and borders; a child has its origin mapped to
    // screen coordinates.
    QRect g = m_pWidget->isWindow() ? m_pWidget->frameGeometry()
                                    : QRect(m_pWidget->mapToGlobal(QPoint(0, 0)), m_pWidget->size());
    *lpRect = CRt(g);
}

void CWnd::ScreenToClient(LPPOINT p) const {
    if (!p || !m_pWidget) return;
    QPoint q = m_pWidget->mapFromGlobal(QPoint(p->x, p->y));
    p->x = q.x();
    p->y = q.y();
}

void CWnd::ScreenToClient(LPRECT r) const {
    if (!r) return;
    // Treats left/top and right/bottom as two points, which relies on each pair being adjacent in
    // RECT.
    ScreenToClient(reinterpret_cast<LPPOINT>(&r->left));
    ScreenToClient(reinterpret_cast<LPPOINT>(&r->right));
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    if (!m_pWidget) return;
    m_pWidget->setGeometry(x, y, std::max(0, nWidth), std::max(0, nHeight));
    if (bRepaint) m_pWidget->update();
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    if (!m_pWidget) return FALSE;
    // Visibility is judged relative to the parent, so a shown child of a hidden parent counts as
    // visible. IsWindowVisible answers false in that case.
    BOOL was = m_pWidget->isVisibleTo(m_pWidget->parentWidget() ? m_pWidget->parentWidget() : m_pWidget) &&
               !m_pWidget->isHidden();
    switch (nCmdShow) {
    case SW_HIDE:
        m_pWidget->hide();
        m_fwStyle &= ~WS_VISIBLE;
        break;
    case SW_SHOWMAXIMIZED:
        m_pWidget->showMaximized();
        m_fwStyle |= WS_VISIBLE;
        break;
    case SW_MINIMIZE:
        m_pWidget->showMinimized();
        m_fwStyle |= WS_VISIBLE;
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        if (m_pWidget->isWindow()) m_pWidget->showNormal();
        else m_pWidget->show();
        m_fwStyle |= WS_VISIBLE;
        break;
    default:
        m_pWidget->show();
        m_fwStyle |= WS_VISIBLE;
        break;
    }
    return was;
}

BOOL CWnd::IsWindowVisible() const { return m_pWidget && m_pWidget->isVisible(); }

BOOL CWnd::EnableWindow(BOOL bEnable) {
    if (!m_pWidget) return FALSE;
    // The result is the earlier disabled state, not success. Qt also reports a widget as disabled
    // when its parent is.
    BOOL wasDisabled = !m_pWidget->isEnabled();
    m_pWidget->setEnabled(bEnable != FALSE);
    if (bEnable) m_fwStyle &= ~WS_DISABLED;
    else m_fwStyle |= WS_DISABLED;
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const { return m_pWidget && m_pWidget->isEnabled(); }

CWnd* CWnd::SetFocus() {
    CWnd* old = GetFocus();
    if (m_pWidget) m_pWidget->setFocus(Qt::OtherFocusReason);
    return old;
}

CWnd* CWnd::GetFocus() { return WindowOf(QApplication::focusWidget()); }

// Scroll areas draw their content on the viewport, so repaint requests must go there and not to
// the outer widget.
static QWidget* PaintTarget(QWidget* w) {
    if (auto* sa = qobject_cast<QAbstractScrollArea*>(w)) return sa->viewport();
    return w;
}

void CWnd::Invalidate(BOOL) {
    if (m_pWidget) PaintTarget(m_pWidget)->update();
}

void CWnd::InvalidateRect(LPCRECT lpRect, BOOL) {
    if (!m_pWidget) return;
    if (!lpRect) {
        Invalidate();
        return;
    }
    // Clipping to 2^20 pixels from the origin drops negative parts and bounds huge rectangles
    // before Qt gets them.
    PaintTarget(m_pWidget)->update(QR(*lpRect).intersected(QRect(0, 0, 1 << 20, 1 << 20)));
}

void CWnd::UpdateWindow() {
    // Paints immediately, whereas Invalidate only queues a repaint.
    if (m_pWidget && m_pWidget->isVisible()) PaintTarget(m_pWidget)->repaint();
}

void CWnd::SetWindowText(LPCWSTR lpszString) { SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpszString)); }

CString CWnd::GetWindowText() const {
    if (!m_pWidget) return CString();
    // These type tests must match those of WM_SETTEXT below, or text that was set could not be
    // read back.
    if (auto* e = qobject_cast<QLineEdit*>(m_pWidget)) return C(e->text());
    if (auto* l = qobject_cast<QLabel*>(m_pWidget)) return C(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(m_pWidget)) return C(b->text());
    return C(m_pWidget->windowTitle());
}

void CWnd::SetDlgItemText(int nID, LPCWSTR lpszString) {
    if (CWnd* c = GetDlgItem(nID)) c->SetWindowText(lpszString);
}

int CWnd::GetDlgItemText(int nID, CString& rString) const {
    CWnd* c = GetDlgItem(nID);
    rString = c ? c->GetWindowText() : CString();
    return rString.GetLength();
}

void CWnd::SetIcon(HICON hIcon, BOOL) {
    if (m_pWidget && hIcon) m_pWidget->setWindowIcon(IconOfHandle(hIcon));
}

BOOL CWnd::OpenClipboard() { return ::OpenClipboard(m_hWnd); }

// Calls the window procedure directly; nothing is queued, and the result is ready on return.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); }

LRESULT CWnd::Default() {
    DefaultScope* s = DefaultScope::Current();
    if (s && s->wnd == this && s->fn) {
        // The step is moved out and cleared before it runs, so it happens at most once per scope,
        // even if it leads back to Default.
        auto fn = std::move(s->fn);
        s->fn = nullptr;
        fn();
    }
    return 0;
}

// Serves only the messages listed here; others return 0 without reaching a handler.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND: return OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam)));
    case WM_SETTEXT: {
        if (!m_pWidget) return FALSE;
        QString t = Q(reinterpret_cast<LPCWSTR>(lParam));
        if (auto* e = qobject_cast<QLineEdit*>(m_pWidget)) e->setText(t);
        else if (auto* l = qobject_cast<QLabel*>(m_pWidget)) l->setText(t);
        else if (auto* b = qobject_cast<QAbstractButton*>(m_pWidget)) b->setText(t);
        else m_pWidget->setWindowTitle(t);
        return TRUE;
    }
    case WM_CLOSE: OnClose(); return 0;
    // The low 16 bits hold the command ID: 0x00018001 gives 0x8001. The upper bits are dropped.
    case WM_COMMAND: return OnCmdMsg(static_cast<UINT>(wParam & 0xFFFF), CN_COMMAND, nullptr);
    case BM_CLICK:
        if (auto* b = qobject_cast<QAbstractButton*>(m_pWidget)) b->click();
        return 0;
    default: return 0;
    }
}

BOOL CWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra) { return CCmdTarget::OnCmdMsg(nID, nCode, pExtra); }

int CWnd::OnCreate(LPCREATESTRUCT) { return 0; }
void CWnd::OnDestroy() {}
void CWnd::OnPaint() { Default(); }
void CWnd::OnNcPaint() {}
BOOL CWnd::OnEraseBkgnd(CDC* pDC) {
    if (!pDC) return FALSE;
    CRect rc;
    GetClientRect(&rc);
    // Goes through GetSysColor, so a colour overridden with SetSysColors shows up here.
    pDC->FillSolidRect(&rc, GetSysColor(COLOR_WINDOW));
    return TRUE;
}
// An override of these handlers that does not call the base or Default leaves the stored default
// step undone.
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
// An override that does not call this keeps the window open.
void CWnd::OnClose() { DestroyWindow(); }
void CWnd::PostNcDestroy() {}
