// File > Open, Save and Save As: the command list to and from an XML file.
// Every failure is silent: a cancelled dialog, a short path, a file that
// cannot be read or written, a list without records.

#include "document/ZelVirtualSmartCardDoc.h"

#include <framework/app.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>
#include <future>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>

#include <framework/filedialog.h>
#include <framework/frame.h>

#include "DocWork.h"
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
std::vector<std::string> NamesShownAs(const std::string& folder, const std::u16string& wide) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (ShownName(entry->d_name) == wide) names.emplace_back(entry->d_name);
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
            const std::vector<std::string> names = NamesShownAs(resolved.empty() ? "." : resolved, part);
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

// A long file keeps the window alive. On the user-interface thread the file
// is read and its records made on a worker thread while the window handles
// its events other than user input; the records then replace the list on
// this thread in slices, with events handled between them at most every
// kEventSliceMs and the status bar's message pane showing "Reading
// records" and then "Adding records: N of M". User input waits until the
// load is done, and no command of the document is enabled meanwhile; a
// close that arrives all the same (from the window system) runs once the
// load is done.
bool CZelVirtualSmartCardDoc::LoadCommandFile(const std::string& path) {
    if (m_bLoading || m_bSaving) return false;
    // The file's own form of the list is freed on the worker, and what it
    // held goes back to the system there.
    auto read = [&path](std::vector<std::unique_ptr<CommandRecord>>& records) {
        const bool ok = zelvsc::ReadListFile(path, [&records](const Zelnora1__DataInfoList& list) {
            CUtil util;
            records.reserve(list.DataInfo.size());
            for (const Zelnora1__DataInfoType* info : list.DataInfo) records.emplace_back(util.FromDataInfo(info));
        });
        AfxReleaseFreeMemory();
        return ok;
    };
    const bool onUiThread = AfxIsUiThread();
    CFrameWnd* frame = onUiThread ? dynamic_cast<CFrameWnd*>(AfxGetMainWnd()) : nullptr;
    bool progressShown = false;
    auto showProgress = [&](const CString& text) {
        if (!frame) return;
        frame->SetMessageText(text.c_str());
        progressShown = true;
    };
    m_bLoading = true;
    std::vector<std::unique_ptr<CommandRecord>> records;
    const bool ok = zelvsc::doc::RunHandlingEvents([&] { return read(records); }, u"Reading records", &progressShown);
    CCmdListViewOps* view = FindCmdListView();
    if (view && !records.empty()) {
        // The old records are freed on a worker as File > New frees them,
        // once no row points to them.
        CommandList old;
        old.swap(m_commands);
        view->ClearList();
        ClearAll();
        (void)zelvsc::doc::RunHandlingEvents(
            [&old] {
                CommandList().swap(old);
                AfxReleaseFreeMemory();
                return true;
            },
            u"Clearing records", &progressShown);
        view->HoldRows(true);
        m_commands.reserve(records.size());
        zelvsc::doc::CStopwatch sinceEvents;
        const std::size_t total = records.size();
        for (std::size_t i = 0; i < total; ++i) {
            view->AddCommand(AppendCommand(std::move(records[i])));
            if (onUiThread && sinceEvents.Elapsed() >= zelvsc::doc::kEventSliceMs) {
                CString progress;
                progress.Format(u"Adding records: %d of %d", static_cast<int>(i + 1), static_cast<int>(total));
                showProgress(progress);
                AfxPumpMessagesExceptInput();
                sinceEvents.Restart();
            }
        }
        view->HoldRows(false);
    }
    std::vector<std::unique_ptr<CommandRecord>>().swap(records);
    m_bLoading = false;
    if (progressShown && AfxGetMainWnd() == frame) frame->OnUpdateIdleMessage();
    return ok;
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
// nothing. A long list keeps the window alive as Open does: the records are
// written on a worker thread while the window handles its events other than
// user input and the status bar shows "Saving records"; nothing can change
// the records meanwhile (no command of the document is enabled, keys and
// clicks wait, a close runs after the save).
void CZelVirtualSmartCardDoc::OnFileSave() {
    if (m_bLoading || m_bSaving) return;
    const std::string path = AskForPath(FALSE);
    if (path.empty() || m_commands.empty()) return;
    const CommandList& commands = m_commands;
    auto save = [&commands, &path] {
        CUtil util;
        std::vector<std::unique_ptr<Zelnora1__DataInfoType>> infos;
        infos.reserve(commands.size());
        Zelnora1__DataInfoList list;
        list.DataInfo.reserve(commands.size());
        for (const auto& record : commands) {
            infos.emplace_back(util.ToDataInfo(record.get()));
            list.DataInfo.push_back(infos.back().get());
        }
        if (list.DataInfo.empty()) return false;
        const std::optional<std::string> bytes = zelvsc::WriteListFileForm(list);
        return bytes && zelvsc::ReplaceFile(path, *bytes, 0666, zelvsc::ReplaceKind::UserFile);
    };
    m_bSaving = true;
    bool progressShown = false;
    (void)zelvsc::doc::RunHandlingEvents(
        [&save] {
            const bool saved = save();
            AfxReleaseFreeMemory();
            return saved;
        },
        u"Saving records", &progressShown);
    m_bSaving = false;
    CFrameWnd* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
    if (progressShown && frame) frame->OnUpdateIdleMessage();
}
