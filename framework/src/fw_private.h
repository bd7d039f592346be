#pragma once
// Shared internals of the framework: conversions between our types and
// Qt's, and the widget mix-in that delivers Qt events to a CWnd.

#include <framework/wnd.h>

#include "handle_table.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRect>
#include <QResizeEvent>
#include <QString>
#include <QAbstractScrollArea>
#include <QWidget>

#include <functional>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace zelvsc::fw {

inline QString Q(const CString& s) { return QString::fromUtf16(s.c_str(), static_cast<qsizetype>(s.size())); }
inline QString Q(LPCWSTR s) { return s ? QString::fromUtf16(s) : QString(); }
inline CString C(const QString& s) { return CString(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }
inline QColor QC(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF CR(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }
inline QRect QR(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
inline CRect CRt(const QRect& r) { return CRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()); }

// The widget (or viewport) a window paints on while its paint event runs.
struct PaintScope {
    QWidget* widget;
    QWidget* device;
    PaintScope* outer;
    static PaintScope*& Current();
    PaintScope(QWidget* w, QWidget* d) : widget(w), device(d), outer(Current()) { Current() = this; }
    ~PaintScope() { Current() = outer; }
    static QWidget* DeviceFor(QWidget* w);
};

// Every widget the framework makes carries its window.
struct OwnedWidget {
    CWnd* m_owner = nullptr;
    virtual ~OwnedWidget() = default;
};

// The window behind a widget made by the framework, or null.
CWnd* OwnerOf(const QWidget* w);
// The window of w or of its nearest ancestor that has one.
CWnd* WindowOf(const QWidget* w);

// Current "default processing" of the message a handler is running for.
struct DefaultScope {
    CWnd* wnd;
    std::function<void()> fn;
    DefaultScope* outer;
    static DefaultScope*& Current();
    DefaultScope(CWnd* w, std::function<void()> f) : wnd(w), fn(std::move(f)), outer(Current()) { Current() = this; }
    ~DefaultScope() { Current() = outer; }
};

UINT MouseFlags(const QMouseEvent* e);

// Every window object alive, by handle (a window keeps its entry from
// construction to destruction; m_hWnd is set while it has a widget).
HandleLookup<CWnd, HWND>& Windows();

// True while CWinApp::Run runs the application's event loop.
bool& AppLoopRunning();

QIcon IconOfHandle(HICON h);

// Delivers Qt's paint, resize, mouse, focus and close events of widget type
// Base to the owner's virtual handlers; the owner's Default() runs Base's
// own handling.
template <class Base>
class Forwarding : public Base, public OwnedWidget {
public:
    using OwnedWidget::m_owner;
    template <class... A>
    explicit Forwarding(CWnd* owner, A&&... a) : Base(std::forward<A>(a)...) {
        m_owner = owner;
    }
    ~Forwarding() override {
        if (CWnd* o = m_owner) {
            m_owner = nullptr;
            o->WidgetGone();
        }
    }

protected:
    QWidget* PaintDevice() {
        if constexpr (std::is_base_of_v<QAbstractScrollArea, Base>) return this->viewport();
        else return this;
    }
    void paintEvent(QPaintEvent* e) override {
        if (!m_owner) return Base::paintEvent(e);
        PaintScope scope(this, PaintDevice());
        DefaultScope d(m_owner, [this, e] { Base::paintEvent(e); });
        m_owner->OnNcPaint();
        m_owner->OnPaint();
    }
    void resizeEvent(QResizeEvent* e) override {
        Base::resizeEvent(e);
        if (!m_owner) return;
        DefaultScope d(m_owner, [] {});
        m_owner->OnSize(SIZE_RESTORED, e->size().width(), e->size().height());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!m_owner || e->button() != Qt::LeftButton) return Base::mousePressEvent(e);
        DefaultScope d(m_owner, [this, e] { Base::mousePressEvent(e); });
        m_owner->OnLButtonDown(MouseFlags(e), CPoint(e->position().toPoint().x(), e->position().toPoint().y()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!m_owner || e->button() != Qt::LeftButton) return Base::mouseReleaseEvent(e);
        DefaultScope d(m_owner, [this, e] { Base::mouseReleaseEvent(e); });
        m_owner->OnLButtonUp(MouseFlags(e), CPoint(e->position().toPoint().x(), e->position().toPoint().y()));
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (!m_owner || e->button() != Qt::LeftButton) return Base::mouseDoubleClickEvent(e);
        DefaultScope d(m_owner, [this, e] { Base::mouseDoubleClickEvent(e); });
        m_owner->OnLButtonDblClk(MouseFlags(e), CPoint(e->position().toPoint().x(), e->position().toPoint().y()));
    }
    void focusInEvent(QFocusEvent* e) override {
        Base::focusInEvent(e);
        if (m_owner) {
            DefaultScope d(m_owner, [] {});
            m_owner->OnSetFocus(nullptr);
        }
    }
    void focusOutEvent(QFocusEvent* e) override {
        Base::focusOutEvent(e);
        if (m_owner) {
            DefaultScope d(m_owner, [] {});
            m_owner->OnKillFocus(nullptr);
        }
    }
};

}  // namespace zelvsc::fw
