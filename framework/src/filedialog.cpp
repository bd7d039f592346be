#include "fw_private.h"

#include <framework/app.h>
#include <framework/filedialog.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

using namespace zel::fw;

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

namespace {
std::function<std::optional<CString>(const CFileDialog&)>& Hook() {
    static std::function<std::optional<CString>(const CFileDialog&)> hook;
    return hook;
}

// "Name|pattern;pattern|...||" to Qt's "Name (pattern pattern);;...". A
// Windows "*.*" means every file, which is Qt's "*".
QString QtFilter(const CString& filter) {
    QStringList parts = Q(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        QString pattern = parts[i + 1].trimmed();
        if (name.isEmpty() && pattern.isEmpty()) break;
        QStringList pats = pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : pats) {
            p = p.trimmed();
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        }
        int paren = name.lastIndexOf(QLatin1Char('('));
        if (paren > 0 && name.endsWith(QLatin1Char(')'))) name = name.left(paren).trimmed();
        out << QStringLiteral("%1 (%2)").arg(name, pats.join(QLatin1Char(' ')));
    }
    return out.join(QStringLiteral(";;"));
}
}  // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCWSTR lpszDefExt, LPCWSTR lpszFileName, DWORD dwFlags,
                         LPCWSTR lpszFilter, CWnd* pParentWnd)
    : CDialog(0, pParentWnd), m_bOpenFileDialog(bOpenFileDialog), m_dwFlags(dwFlags) {
    if (lpszDefExt) {
        m_strDefExt = lpszDefExt;
        while (!m_strDefExt.empty() && (m_strDefExt[0] == u'*' || m_strDefExt[0] == u'.')) m_strDefExt.erase(0, 1);
    }
    if (lpszFileName) m_strPath = lpszFileName;
    if (lpszFilter) m_strFilter = lpszFilter;
}

CFileDialog::~CFileDialog() = default;

void CFileDialog::SetHook(std::function<std::optional<CString>(const CFileDialog&)> hook) { Hook() = std::move(hook); }

INT_PTR CFileDialog::DoModal() {
    if (auto& hook = Hook()) {
        std::optional<CString> r = hook(*this);
        if (!r) return IDCANCEL;
        m_strPath = *r;
        return IDOK;
    }
    if (!qApp) return IDCANCEL;
    CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    QWidget* pw = parent ? parent->GetWidget() : nullptr;
    QFileDialog dlg(pw);
    dlg.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg.setFileMode(m_bOpenFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    QString filter = QtFilter(m_strFilter);
    if (!filter.isEmpty()) dlg.setNameFilter(filter);
    if (!m_strDefExt.IsEmpty()) dlg.setDefaultSuffix(Q(m_strDefExt));
    if (!(m_dwFlags & OFN_OVERWRITEPROMPT)) dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!m_strPath.IsEmpty()) dlg.selectFile(Q(m_strPath));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return IDCANCEL;
    m_strPath = C(dlg.selectedFiles().first());
    return IDOK;
}
