/*
 * Gives each test its own surroundings for driving the manager's file and clipboard commands, and
 * reads back what they did. Scripted paths reach the file dialogs through a hook, commands go
 * through the window's frame, and records are put into both the document and the list view.
 * Results are then read from the document, the rows, the files and the clipboard, the last two as
 * raw bytes. The working folder, the dialog hook and the clipboard belong to the whole process, so
 * constructors take them over, destructors give them back, and two fixtures must not be alive at
 * once.
 */
#include "zelvsc_test/TempDir.h"
#include "DocFileFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <framework/cmdtarget.h>

#include "tracefile/ListText.h"
#include "util/CUtil.h"

namespace zelvsc::test::docfile {

TempFolder::TempFolder() {
    m_path = zelvsc::test::MakeTempDir("zelvsc-docfile.");
    // Read before the next line changes it, as the destructor returns there.
    m_previous = std::filesystem::current_path().string();
    std::filesystem::current_path(m_path);
}

TempFolder::~TempFolder() {
    // The error_code overloads report failures instead of throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    // Leaving first keeps the process from standing in a deleted folder, where later relative
    // paths would fail.
    std::filesystem::current_path(m_previous, ignored);
    // Tests may leave folders read-only; their entries could not go then.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    // The iterator does not visit m_path itself, hence the separate call above. It enters a folder
    // only on increment, after the body has made that folder readable.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Links are skipped because permissions() follows them and would change a target that may
        // lie outside the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> TempFolder::Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so only sorted names can be compared with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// The hook captures this, so the script must stay in place until its destructor removes the hook.
FileDialogScript::FileDialogScript() {
    CFileDialog::SetHook([this](const CFileDialog& dialog) -> std::optional<CString> {
        // Recorded before the answer is chosen, so cancelled dialogs are kept too.
        m_seen.push_back({dialog.m_bOpenFileDialog != FALSE, dialog.m_strDefExt, dialog.m_strFilter, dialog.m_dwFlags});
        if (m_answers.empty()) return std::nullopt;
        std::optional<std::string> answer = m_answers.front();
        // A queued Cancel is used up like a path, so the next dialog gets the next entry.
        m_answers.erase(m_answers.begin());
        if (!answer) return std::nullopt;
        // Answers are UTF-8 and the dialog takes UTF-16: "é.txt" goes from 6 bytes to 5 units.
        const QString wide = QString::fromUtf8(answer->data(), static_cast<qsizetype>(answer->size()));
        return CString(
            std::u16string(reinterpret_cast<const char16_t*>(wide.utf16()), static_cast<std::size_t>(wide.size())));
    });
}

FileDialogScript::~FileDialogScript() { CFileDialog::SetHook(nullptr); }

DocFileTest::DocFileTest() { QApplication::clipboard()->clear(); }

// This body runs before the members are destroyed, so the clipboard is emptied while the window
// still exists.
DocFileTest::~DocFileTest() { QApplication::clipboard()->clear(); }

bool DocFileTest::Command(UINT id) { return window.Frame()->OnCommand(id) != FALSE; }

bool DocFileTest::Enabled(UINT id) {
    CCmdUI ui;
    ui.m_nID = id;
    // As in MFC, TRUE disables a command that has no handler, so such a command reads as not
    // enabled.
    ui.DoUpdate(window.Frame(), TRUE);
    return ui.m_bEnabled;
}

CommandRecord* DocFileTest::Add(const Rec& rec) {
    auto record = std::make_unique<CommandRecord>();
    record->cmdId = rec.id;
    record->description = rec.description;
    record->data = rec.data;
    record->dataType = rec.type;
    // The document takes ownership; the list and the caller get a plain pointer to the same
    // record.
    CommandRecord* added = Doc().AppendCommand(std::move(record));
    window.List()->AddCommand(added);
    return added;
}

// Nothing is deselected here, so rows selected earlier are left as they are.
void DocFileTest::Select(const std::vector<int>& rows) {
    for (int row : rows) Rows().SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
}

std::vector<std::uint32_t> DocFileTest::DocIds() const {
    std::vector<std::uint32_t> ids;
    for (const auto& record : Doc().GetCommands()) ids.push_back(record->cmdId);
    return ids;
}

std::vector<std::uint32_t> DocFileTest::RowIds() const {
    std::vector<std::uint32_t> ids;
    for (int row = 0; row < Rows().GetItemCount(); ++row) {
        auto* record = reinterpret_cast<CommandRecord*>(Rows().GetItemData(row));
        // A row without a record yields this marker, so the comparison fails visibly instead of
        // reading through null.
        ids.push_back(record ? record->cmdId : 0xDEADBEEF);
        if (record) {
            // Item 42 must show as "00000042".
            EXPECT_EQ(Rows().GetItemText(row, 0), CString::Formatted(u"%08d", static_cast<int>(record->cmdId)));
        }
    }
    return ids;
}

std::vector<std::u16string> DocFileTest::HistoryTexts() const {
    return zelvsc::test::ListRowTexts(window.History()->GetListCtrl(), 1);
}

// Binary mode keeps line endings as stored. A file that cannot be opened reads as empty, just like
// an empty one.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ListText(const std::vector<Rec>& records) {
    CUtil util;
    // Owns the infos that the list refers to by plain pointer, so it must outlive the write.
    // Growing the vector moves the owners, not the infos.
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> infos;
    Zelnora1__DataInfoList list;
    for (const Rec& rec : records) {
        CommandRecord record;
        record.cmdId = rec.id;
        record.description = rec.description;
        record.data = rec.data;
        record.dataType = rec.type;
        infos.emplace_back(util.ToDataInfo(&record));
        list.DataInfo.push_back(infos.back().get());
    }
    return zelvsc::WriteListText(list).value_or("");
}

std::optional<std::string> ClipboardBytes() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    // Checking the format keeps "no text" (nullopt) apart from text that is empty.
    if (!mime || !mime->hasFormat(QStringLiteral("text/plain"))) return std::nullopt;
    return mime->data(QStringLiteral("text/plain")).toStdString();
}

void SetClipboardBytes(const std::string& bytes) {
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/plain"), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // The clipboard takes ownership of the mime object, so it is not deleted here.
    QApplication::clipboard()->setMimeData(mime);
}

}  // namespace zelvsc::test::docfile
