// File > Open, Save and Save As: the command list to and from an XML file.
// Every failure is silent: a cancelled dialog, a short path, a file that
// cannot be read or written, a list without records.

#include "document/ZelVirtualSmartCardDoc.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <QString>
#include <QStringView>

#include <framework/filedialog.h>

#include "platform/files.h"
#include "platform/utf.h"
#include "tracefile/ListText.h"
#include "util/CUtil.h"

namespace {

const char16_t kDefaultExtension[] = u"*.xml";
const char16_t kFilter[] = u"Xml (*.xml)|*.xml|All Files (*.*)|*.*||";
const DWORD kDialogFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
// Shorter paths cannot name a file; the command ends without trying.
const std::size_t kShortestPath = 5;

// The text Qt shows for a name: its bytes read as UTF-8, U+FFFD for each byte
// that does not fit, and without a leading byte-order mark, which Qt drops.
std::u16string ShownName(std::string_view bytes) {
    std::u16string text = zelvsc::Utf8ToUtf16(bytes, zelvsc::Utf8Invalid::Replace);
    if (!text.empty() && text.front() == u'\uFEFF') text.erase(0, 1);
    return text;
}

// The names of a folder that Qt shows as wide text. Qt's text form of a name
// that is not UTF-8 has U+FFFD for its bad bytes (a path typed so, or kept
// so in the recent-file list): the folder's own names say which bytes it
// stood for.
std::vector<std::string> NamesShownAs(const std::string& folder, const QString& wide) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (QStringView(ShownName(entry->d_name)) == wide) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// A path in the file system's narrow form: its characters as UTF-8 and the
// bytes that the lossless form carries as lone surrogates as they are. Parts
// that hold U+FFFD and name nothing are taken as the one name of their
// folder that Qt shows so; "" when several names would fit.
std::string FileSystemPath(const CString& path) {
    const std::u16string& wide = path;
    std::string bytes = zelvsc::Utf16ToUtf8Escaped(wide);
    struct stat st {};
    if (wide.find(u'\uFFFD') == std::u16string::npos || ::lstat(bytes.c_str(), &st) == 0) return bytes;
    std::string resolved;
    std::size_t begin = 0;
    while (begin <= wide.size()) {
        std::size_t end = wide.find(u'/', begin);
        if (end == std::u16string::npos) end = wide.size();
        const std::u16string part = wide.substr(begin, end - begin);
        std::string name = zelvsc::Utf16ToUtf8Escaped(part);
        const std::string candidate = resolved + name;
        if (part.find(u'\uFFFD') != std::u16string::npos && ::lstat(candidate.c_str(), &st) != 0) {
            const QString shown = QString::fromUtf16(part.data(), static_cast<qsizetype>(part.size()));
            const std::vector<std::string> names = NamesShownAs(resolved.empty() ? "." : resolved, shown);
            if (names.size() > 1) return {};  // which of them the user meant is unknown
            if (names.size() == 1) name = names.front();
        }
        resolved += name;
        if (end == wide.size()) break;
        resolved += '/';
        begin = end + 1;
    }
    return resolved;
}

// The chosen path in the narrow form the file system takes, or "" when the
// dialog was cancelled or the path is too short.
std::string AskForPath(BOOL bOpen) {
    CFileDialog dialog(bOpen, kDefaultExtension, nullptr, kDialogFlags, kFilter);
    if (dialog.DoModal() != IDOK) return {};
    const CString path = dialog.GetPathName();
    if (path.size() < kShortestPath) return {};
    // The file system's own bytes, not the ANSI code page's, which would not
    // name the file the dialog chose.
    return FileSystemPath(path);
}

}  // namespace

// The records of the file replace the current ones, in file order; the view
// shows them sorted by item number. A file without a record (or one that
// cannot be read) changes nothing. The history entries go with the old
// records, but the history view keeps its rows.
void CZelVirtualSmartCardDoc::OnFileOpen() {
    const std::string path = AskForPath(TRUE);
    if (!path.empty()) (void)LoadCommandFile(path);
}

bool CZelVirtualSmartCardDoc::LoadCommandFile(const std::string& path) {
    return zelvsc::ReadListFile(path, [this](const Zelnora1__DataInfoList& list) {
        CCmdListViewOps* view = FindCmdListView();
        if (!view || list.DataInfo.empty()) return;
        view->ClearList();
        ClearAll();
        CUtil util;
        m_commands.reserve(list.DataInfo.size());
        for (const Zelnora1__DataInfoType* info : list.DataInfo) {
            CommandRecord* record = AppendCommand(std::unique_ptr<CommandRecord>(util.FromDataInfo(info)));
            view->AddCommand(record);
        }
    });
}

BOOL CZelVirtualSmartCardDoc::OnOpenDocument(LPCWSTR lpszPathName) { return CDocument::OnOpenDocument(lpszPathName); }

BOOL CZelVirtualSmartCardDoc::OpenCommandListFile(LPCWSTR lpszPathName) {
    if (!lpszPathName) return FALSE;
    const std::string path = FileSystemPath(CString(lpszPathName));
    const bool loaded = !path.empty() && LoadCommandFile(path);
    // After the load, which discards the history, so that the detection
    // message is the first history row as in a start without a file.
    DetectDriver();
    return loaded ? TRUE : FALSE;
}

// Save As is the same command: the document keeps no file name. The file is
// replaced only when the whole text reached the disk; an empty list writes
// nothing.
void CZelVirtualSmartCardDoc::OnFileSave() {
    const std::string path = AskForPath(FALSE);
    if (path.empty()) return;
    CUtil util;
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> infos;
    infos.reserve(m_commands.size());
    Zelnora1__DataInfoList list;
    list.DataInfo.reserve(m_commands.size());
    for (const auto& record : m_commands) {
        infos.emplace_back(util.ToDataInfo(record.get()));
        list.DataInfo.push_back(infos.back().get());
    }
    if (list.DataInfo.empty()) return;
    const std::optional<std::string> bytes = zelvsc::WriteListFileForm(list);
    if (!bytes) return;
    (void)zelvsc::ReplaceFile(path, *bytes, 0666, zelvsc::ReplaceKind::UserFile);
}
