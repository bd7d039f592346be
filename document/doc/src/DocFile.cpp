// File > Open, Save and Save As: the command list to and from an XML file.
// Every failure is silent: a cancelled dialog, a short path, a file that
// cannot be read or written, a list without records.

#include "document/ZelVirtualSmartCardDoc.h"

#include <memory>
#include <string>
#include <vector>

#include <QFile>
#include <QString>

#include <framework/filedialog.h>

#include "document/FileReplace.h"
#include "tracefile/ListText.h"
#include "util/CUtil.h"

namespace {

const char16_t kDefaultExtension[] = u"*.xml";
const char16_t kFilter[] = u"Xml (*.xml)|*.xml|All Files (*.*)|*.*||";
const DWORD kDialogFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
// Shorter paths cannot name a file; the command ends without trying.
const std::size_t kShortestPath = 5;

// The chosen path in the narrow form the file system takes, or "" when the
// dialog was cancelled or the path is too short.
std::string AskForPath(BOOL bOpen)
{
    CFileDialog dialog(bOpen, kDefaultExtension, nullptr, kDialogFlags, kFilter);
    if (dialog.DoModal() != IDOK)
        return {};
    const CString path = dialog.GetPathName();
    if (path.size() < kShortestPath)
        return {};
    // The file system's narrow form (UTF-8 on this platform); the ANSI code
    // page would not name the file the dialog chose.
    const QString wide = QString::fromUtf16(path.data(), static_cast<qsizetype>(path.size()));
    return QFile::encodeName(wide).toStdString();
}

}  // namespace

// The records of the file replace the current ones, in file order; the view
// shows them sorted by item number. A file without a record (or one that
// cannot be read) changes nothing. The history entries go with the old
// records, but the history view keeps its rows.
void CZelVirtualSmartCardDoc::OnFileOpen()
{
    const std::string path = AskForPath(TRUE);
    if (!path.empty())
        (void)LoadCommandFile(path);
}

bool CZelVirtualSmartCardDoc::LoadCommandFile(const std::string& path)
{
    return zelvsc::ReadListFile(path, [this](const Zelnora1__DataInfoList& list) {
        CCmdListViewOps* view = FindCmdListView();
        if (!view || list.DataInfo.empty())
            return;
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

BOOL CZelVirtualSmartCardDoc::OnOpenDocument(LPCWSTR lpszPathName)
{
    return CDocument::OnOpenDocument(lpszPathName);
}

BOOL CZelVirtualSmartCardDoc::OpenCommandListFile(LPCWSTR lpszPathName)
{
    if (!lpszPathName)
        return FALSE;
    const std::u16string wide(lpszPathName);
    const QString name = QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
    const bool loaded = LoadCommandFile(QFile::encodeName(name).toStdString());
    // After the load, which discards the history, so that the detection
    // message is the first history row as in a start without a file.
    DetectDriver();
    return loaded ? TRUE : FALSE;
}

// Save As is the same command: the document keeps no file name. The file is
// replaced only when the whole text reached the disk; an empty list writes
// nothing.
void CZelVirtualSmartCardDoc::OnFileSave()
{
    const std::string path = AskForPath(FALSE);
    if (path.empty())
        return;
    CUtil util;
    std::vector<std::unique_ptr<Zelnora1__DataInfoType>> infos;
    infos.reserve(m_commands.size());
    Zelnora1__DataInfoList list;
    list.DataInfo.reserve(m_commands.size());
    for (const auto& record : m_commands) {
        infos.emplace_back(util.ToDataInfo(record.get()));
        list.DataInfo.push_back(infos.back().get());
    }
    if (list.DataInfo.empty())
        return;
    const std::optional<std::string> bytes = zelvsc::WriteListFileForm(list);
    if (!bytes)
        return;
    (void)zelvsc::ReplaceFileContents(path, *bytes);
}
