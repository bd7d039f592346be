#include "fw_private.h"

#include <framework/app.h>
#include <framework/filedialog.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <string>

#include "platform/utf.h"

using namespace zelvsc::fw;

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

// A name as the user reads it: its characters, and "\xE9" for each byte
// that is not UTF-8.
QString ShownName(const std::string& bytes) {
    const std::u16string wide = zelvsc::Utf8ToUtf16(bytes, zelvsc::Utf8Invalid::Escape);
    QString shown;
    for (char16_t c : wide) {
        if (c >= 0xDC80 && c <= 0xDCFF) shown += QStringLiteral("\\x") + QString::number(c - 0xDC00, 16).toUpper();
        else shown += QChar(c);
    }
    return shown;
}

bool IsUtf8(const std::string& bytes) {
    const std::u16string wide = zelvsc::Utf8ToUtf16(bytes, zelvsc::Utf8Invalid::Escape);
    for (char16_t c : wide)
        if (c >= 0xDC80 && c <= 0xDCFF) return false;
    return true;
}

// Qt's own file dialog with the names Qt cannot show. Qt decodes every name
// as UTF-8; a name that is not UTF-8 is then missing from its list and
// refused when typed, since the decoded text names no file. Such names of
// the current folder are listed below Qt's list, and choosing one returns
// its exact bytes.
class NameDialog : public QFileDialog {
public:
    NameDialog(QWidget* parent, bool overwritePrompt) : QFileDialog(parent), m_overwritePrompt(overwritePrompt) {
        setOption(QFileDialog::DontUseNativeDialog, true);
        m_label = new QLabel(QFileDialog::tr("Names that are not UTF-8:"), this);
        m_list = new QListWidget(this);
        m_list->setObjectName(QStringLiteral("zelNonUtf8Names"));
        m_list->setMaximumHeight(m_list->fontMetrics().height() * 5);
        if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
            const int row = grid->rowCount();
            grid->addWidget(m_label, row, 0, 1, grid->columnCount());
            grid->addWidget(m_list, row + 1, 0, 1, grid->columnCount());
        }
        // Every change of folder, also one made by setDirectory.
        if (auto* model = findChild<QFileSystemModel*>())
            connect(model, &QFileSystemModel::rootPathChanged, this, [this] { Refresh(); });
        connect(this, &QFileDialog::filterSelected, this, [this] { Refresh(); });
        connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
            if (item && Edit()) Edit()->setText(item->text());
        });
        connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
            if (Edit()) Edit()->setText(item->text());
            accept();
        });
        // After Qt's own check of the typed name, which finds no such file.
        if (QLineEdit* edit = Edit())
            connect(edit, &QLineEdit::textChanged, this, [this] {
                if (Chosen() && Button()) Button()->setEnabled(true);
            });
    }

    // Lists the current folder's files whose names are not UTF-8 and match
    // the current filter. Called once the folder is set, then on each change.
    void Refresh() {
        m_list->clear();
        m_folder = QFile::encodeName(directory().absolutePath()).toStdString();
        QStringList patterns;
        const QString filter = selectedNameFilter();
        const int open = filter.lastIndexOf(QLatin1Char('(')), close = filter.lastIndexOf(QLatin1Char(')'));
        if (open >= 0 && close > open)
            patterns = filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (DIR* dir = ::opendir(m_folder.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (IsUtf8(name)) continue;
                struct stat st {};
                if (::stat((m_folder + '/' + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
                bool match = patterns.isEmpty();
                for (const QString& p : patterns)
                    match = match || ::fnmatch(QFile::encodeName(p).constData(), name.c_str(), FNM_CASEFOLD) == 0;
                if (!match) continue;
                auto* item = new QListWidgetItem(ShownName(name));
                item->setData(Qt::UserRole, QByteArray::fromStdString(name));
                m_list->addItem(item);
            }
            ::closedir(dir);
        }
        m_list->sortItems();
        m_label->setVisible(m_list->count() > 0);
        m_list->setVisible(m_list->count() > 0);
    }

    void accept() override {
        if (const QListWidgetItem* item = Chosen()) {
            const std::string path = m_folder + '/' + item->data(Qt::UserRole).toByteArray().toStdString();
            struct stat st {};
            const bool exists = ::stat(path.c_str(), &st) == 0;
            if (acceptMode() == QFileDialog::AcceptOpen && !exists) {
                Refresh();
                return;
            }
            if (acceptMode() == QFileDialog::AcceptSave && exists && m_overwritePrompt &&
                QMessageBox::warning(
                    this, windowTitle(),
                    QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(item->text()),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
                return;
            m_path = path;
            QDialog::accept();
            return;
        }
        m_path.clear();
        QFileDialog::accept();
    }

    // The chosen path: the exact bytes of a listed name, else Qt's choice.
    CString Result() const {
        if (!m_path.empty()) return CString(zelvsc::Utf8ToUtf16(m_path, zelvsc::Utf8Invalid::Escape));
        const QStringList files = selectedFiles();
        return files.isEmpty() ? CString() : C(files.first());
    }

private:
    QLineEdit* Edit() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
    QPushButton* Button() const {
        auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        return box ? box->button(acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                         : QDialogButtonBox::Save)
                   : nullptr;
    }
    // The listed name the line holds, if any. Typed text that also names a
    // file in Qt's form (a name that holds "\x" itself) is Qt's file unless
    // the item was picked from the list.
    const QListWidgetItem* Chosen() const {
        const QLineEdit* edit = Edit();
        if (!edit) return nullptr;
        const QListWidgetItem* current = m_list->currentItem();
        if (current && current->text() == edit->text()) return current;
        if (QFileInfo::exists(directory().filePath(edit->text()))) return nullptr;
        for (int i = 0; i < m_list->count(); ++i)
            if (m_list->item(i)->text() == edit->text()) return m_list->item(i);
        return nullptr;
    }

    bool m_overwritePrompt;
    QLabel* m_label = nullptr;
    QListWidget* m_list = nullptr;
    std::string m_folder;
    std::string m_path;
};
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
    NameDialog dlg(pw, (m_dwFlags & OFN_OVERWRITEPROMPT) != 0);
    dlg.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg.setFileMode(m_bOpenFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    QString filter = QtFilter(m_strFilter);
    if (!filter.isEmpty()) dlg.setNameFilter(filter);
    if (!m_strDefExt.IsEmpty()) dlg.setDefaultSuffix(Q(m_strDefExt));
    if (!(m_dwFlags & OFN_OVERWRITEPROMPT)) dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!m_strPath.IsEmpty()) dlg.selectFile(Q(m_strPath));
    dlg.Refresh();
    if (dlg.exec() != QDialog::Accepted) return IDCANCEL;
    const CString chosen = dlg.Result();
    if (chosen.IsEmpty()) return IDCANCEL;
    m_strPath = chosen;
    return IDOK;
}
