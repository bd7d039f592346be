/*
 * Runs modal dialogs built from templates, and message boxes. DoModal looks up the template,
 * creates a DialogWidget with one DialogControl per entry, calls OnInitDialog and enters Qt's
 * modal loop. Buttons, Escape and the close box all send WM_COMMAND to WindowProc, which leads to
 * OnOK or OnCancel and on to EndDialog; that stores the result and ends the loop, after which
 * DoModal destroys the window. Two hooks let code act on an open dialog or answer message boxes
 * itself.
 */
#include "fw_private.h"
#include "gdi_private.h"

#include <framework/app.h>
#include <framework/dialog.h>
#include <framework/resources.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace zelvsc::fw;

IMPLEMENT_DYNAMIC(CDialog, CWnd)

namespace zelvsc::fw {

// A static inside the function is created on first use, so a hook can be set even during static
// initialisation. An empty function means no hook.
std::function<void(CDialog&)>& ModalHook() {
    static std::function<void(CDialog&)> hook;
    return hook;
}

std::function<int(const CString&, UINT)>& MessageBoxHook() {
    static std::function<int(const CString&, UINT)> hook;
    return hook;
}

// Overriding both keeps Qt from closing the dialog by itself. The owner decides, and the dialog
// stays open until EndDialog calls done().
class DialogWidget : public Forwarding<QDialog> {
public:
    using Forwarding<QDialog>::Forwarding;
    void reject() override {
        // Escape and the close box go through OnCancel, as IDCANCEL.
        if (m_owner) m_owner->SendMessage(WM_COMMAND, IDCANCEL);
    }
    void accept() override {
        if (m_owner) m_owner->SendMessage(WM_COMMAND, IDOK);
    }
};

// One control of a dialog template.
class DialogControl : public CWnd {
public:
    DialogControl(const DialogControlResource& r, CDialog* dlg) : m_res(r), m_dlg(dlg) {}

protected:
    QWidget* CreateWidget(QWidget* pParent, const CREATESTRUCT&) override {
        switch (m_res.kind) {
        case DialogControlKind::PushButton:
        case DialogControlKind::DefPushButton: {
            auto* b = new Forwarding<QPushButton>(this, Q(m_res.text), pParent);
            // Qt makes buttons in a dialog auto-default, so a focused one would take over the
            // Enter key. With this off, the default stays with the button the template names.
            b->setAutoDefault(false);
            b->setDefault(m_res.kind == DialogControlKind::DefPushButton);
            UINT id = m_res.nID;
            CDialog* dlg = m_dlg;
            // Passing the button as context ends the connection along with it.
            QObject::connect(b, &QPushButton::clicked, b, [dlg, id] { dlg->SendMessage(WM_COMMAND, id); });
            return b;
        }
        case DialogControlKind::Edit: {
            auto* e = new Forwarding<QLineEdit>(this, pParent);
            e->setText(Q(m_res.text));
            e->setReadOnly((m_res.style & ES_READONLY) != 0);
            return e;
        }
        case DialogControlKind::Icon: {
            auto* l = new Forwarding<QLabel>(this, pParent);
            if (HICON h = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_res.nIconID))) {
                // The pixmap is taken before the icon handle is destroyed. If loading fails, the
                // label just stays empty.
                l->setPixmap(IconOfHandle(h).pixmap(32, 32));
                DestroyIcon(h);
            }
            return l;
        }
        case DialogControlKind::GroupBox: return new Forwarding<QGroupBox>(this, Q(m_res.text), pParent);
        case DialogControlKind::Static:
        default: {
            auto* l = new Forwarding<QLabel>(this, Q(m_res.text), pParent);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            l->setWordWrap(true);
            return l;
        }
        }
    }

private:
    DialogControlResource m_res;
    // Not owned. The dialog keeps its controls in m_controls, so it outlives them and the pointer
    // stays valid in the click handler.
    CDialog* m_dlg;
};

}  // namespace zelvsc::fw

// Gives the average letter width and the cell height of the font. Halving after adding one rounds
// the average over 52 letters: a sum of 390 gives 390 / 26 = 15, then 16 / 2 = 8 for a true 7.5. A
// size of 0 or less counts as 8 points.
CSize AfxGetDialogBaseUnits(LPCWSTR lpszFaceName, int nPointSize) {
    LOGFONTW lf = DefaultGuiLogFont();
    lf.lfHeight = -MulDiv(nPointSize > 0 ? nPointSize : 8, 96, 72);
    if (lpszFaceName && *lpszFaceName) {
        int i = 0;
        for (; lpszFaceName[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = lpszFaceName[i];
        lf.lfFaceName[i] = 0;
    }
    FontMetricsGdi fm = ResolveFont(lf);
    QFontMetrics m(fm.font);
    int sum = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return CSize((sum / 26 + 1) / 2, fm.cellHeight);
}

// Horizontal units are quarters of the base width, vertical ones eighths of its height: with base
// width 7, x 40 becomes 70. Converting edges rather than sizes keeps controls that touch in the
// template touching in pixels.
CRect AfxDialogUnitsToPixels(const RECT& r, CSize base) {
    return CRect(MulDiv(r.left, base.cx, 4), MulDiv(r.top, base.cy, 8), MulDiv(r.right, base.cx, 4),
                 MulDiv(r.bottom, base.cy, 8));
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() { m_controls.clear(); }

void CDialog::SetModalHook(std::function<void(CDialog&)> hook) { ModalHook() = std::move(hook); }

QWidget* CDialog::CreateWidget(QWidget* pParent, const CREATESTRUCT&) {
    auto* d = new DialogWidget(this, pParent);
    d->setModal(true);
    return d;
}

// The base units come from DoModal, which sets them before the window exists, so the mapping can
// be used from OnInitDialog on.
void CDialog::MapDialogRect(LPRECT lpRect) const {
    if (lpRect) *lpRect = AfxDialogUnitsToPixels(*lpRect, m_baseUnits);
}

// Returns the value given to EndDialog, or -1 if the template is unknown, there is no application
// object, the dialog already has a widget or the window cannot be created.
INT_PTR CDialog::DoModal() {
    const DialogResource* tpl = AfxFindDialog(m_nIDTemplate);
    if (!tpl || !qApp || m_pWidget) return -1;
    m_baseUnits = AfxGetDialogBaseUnits(tpl->fontFace.c_str(), tpl->pointSize);
    CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    CRect size(0, 0, tpl->cx, tpl->cy);
    MapDialogRect(&size);
    // The dialog is a window of its own, owned by the parent's window.
    CRect rc(CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    // WS_VISIBLE is taken out so that the window does not appear before its controls are in place;
    // exec() shows it.
    if (!CWnd::CreateEx(0, nullptr, tpl->caption.c_str(), WS_POPUP | (tpl->style & ~WS_VISIBLE), rc, nullptr,
                        m_nIDTemplate))
        return -1;
    auto* dw = static_cast<QDialog*>(m_pWidget);
    if (parent && parent->GetWidget()) {
        // The flags must be passed along: setParent without them would turn the dialog into a
        // child embedded in the parent window.
        dw->setParent(parent->GetWidget()->window(), dw->windowFlags() | Qt::Dialog);
    }
    dw->setWindowTitle(Q(tpl->caption));
    LOGFONTW lf = DefaultGuiLogFont();
    lf.lfHeight = -MulDiv(tpl->pointSize, 96, 72);
    int n = 0;
    for (; n < tpl->fontFace.GetLength() && n < LF_FACESIZE - 1; ++n) lf.lfFaceName[n] = tpl->fontFace[n];
    lf.lfFaceName[n] = 0;
    dw->setFont(ResolveFont(lf).font);
    dw->setFixedSize(size.Width(), size.Height());
    m_controls.clear();
    for (const DialogControlResource& r : tpl->controls) {
        auto ctl = std::make_unique<DialogControl>(r, this);
        CRect cr(r.x, r.y, r.x + r.cx, r.y + r.cy);
        MapDialogRect(&cr);
        // Icons are drawn at 32 by 32 pixels, so only the position follows the template.
        if (r.kind == DialogControlKind::Icon) cr = CRect(cr.left, cr.top, cr.left + 32, cr.top + 32);
        DWORD style = WS_CHILD | WS_VISIBLE | r.style;
        if (ctl->Create(nullptr, r.text.c_str(), style, cr, this, r.nID)) m_controls.push_back(std::move(ctl));
    }
    // Reset before OnInitDialog, which may itself call EndDialog; resetting later would lose that
    // result.
    m_bEnded = false;
    m_nModalResult = -1;
    if (!OnInitDialog() || m_bEnded) {
        // A dialog ended during its initialisation does not show.
    }
    if (!m_bEnded) {
        if (auto hook = ModalHook()) {
            CDialog* self = this;
            // The timer fires once exec() has its event loop running, so the hook meets an open
            // dialog. Tying it to dw drops the call if the widget goes first.
            QTimer::singleShot(0, dw, [self, hook] { hook(*self); });
        }
        dw->exec();
    }
    INT_PTR result = m_nModalResult;
    // The controls go while their parent window still exists.
    m_controls.clear();
    DestroyWindow();
    return result;
}

// Fills the controls first, then focuses the first one in template order that has WS_TABSTOP.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    for (auto& c : m_controls)
        if (c->GetWidget() && (c->GetStyle() & WS_TABSTOP)) {
            c->GetWidget()->setFocus();
            break;
        }
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange*) {}

// One DoDataExchange serves both directions: FALSE fills the controls from the members, TRUE reads
// them back.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

// The result and the flag are stored first, so a call from OnInitDialog, before the loop runs,
// still counts. It uses done() because accept() and reject() would send WM_COMMAND again.
void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bEnded = true;
    if (auto* d = qobject_cast<QDialog*>(m_pWidget)) d->done(nResult);
}

// The low 16 bits of wParam are the command, so 0x00010001 still counts as IDOK. Commands other
// than OK and Cancel go through OnCmdMsg.
LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        UINT id = static_cast<UINT>(wParam & 0xFFFF);
        if (id == IDOK) {
            OnOK();
            return 0;
        }
        if (id == IDCANCEL) {
            OnCancel();
            return 0;
        }
        return OnCmdMsg(id, CN_COMMAND, nullptr);
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void AfxSetMessageBoxHook(std::function<int(const CString&, UINT)> hook) { MessageBoxHook() = std::move(hook); }

// A hook answers before any window is made. Without an application object the text goes to stderr,
// and a box offering a choice counts as cancelled.
int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT) {
    CString text(lpszText);
    if (auto& hook = MessageBoxHook()) return hook(text, nType);
    if (!qApp) {
        std::fprintf(stderr, "%s\n", text.ToUtf8().c_str());
        return (nType & 0xF) == MB_OK ? IDOK : IDCANCEL;
    }
    QMessageBox box;
    box.setWindowTitle(Q(AfxGetAppName()));
    box.setText(Q(text));
    // The type packs the icon in bits 4 to 7 and the buttons in bits 0 to 3: 0x24 is a question
    // icon with Yes and No.
    switch (nType & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon((nType & 0xF) == MB_OK ? QMessageBox::Warning : QMessageBox::Question); break;
    }
    switch (nType & 0xF) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return (nType & 0xF) == MB_OK ? IDOK : IDCANCEL;
    }
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
    CString s;
    s.LoadString(nIDPrompt);
    return AfxMessageBox(s.c_str(), nType, nIDHelp);
}
