/*
 * Holds a document's title, path, modified flag and list of views, and runs its opening, saving
 * and closing. The base class reads and writes no contents: it checks that the file can be opened,
 * then leaves the rest to overrides of hooks such as DeleteContents. Views and document point at
 * each other, and AddView and RemoveView change both ends together. Closing destroys the frames
 * first, then clears the contents, and finally deletes the object if m_bAutoDelete is set.
 */
#include <framework/app.h>
#include <framework/dialog.h>
#include <framework/document.h>
#include <framework/frame.h>
#include <framework/view.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <QGuiApplication>

#include "platform/files.h"
#include "platform/utf.h"
#include "positions.h"

IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

BEGIN_MESSAGE_MAP(CDocument, CCmdTarget)
END_MESSAGE_MAP()

CDocument::CDocument() = default;

CDocument::~CDocument() {
    // Views may outlive the document, so their pointers are cleared before it is gone.
    for (CView* v : m_viewList) v->m_pDocument = nullptr;
    if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

void CDocument::SetTitle(LPCWSTR lpszTitle) {
    m_strTitle = lpszTitle;
    for (CView* v : m_viewList)
        if (CFrameWnd* f = v->GetParentFrame()) f->OnUpdateFrameTitle(TRUE);
    // The main frame can show this document without any of its views being in the list, so it is
    // checked separately.
    if (CWinApp* app = AfxGetApp())
        if (auto* f = dynamic_cast<CFrameWnd*>(app->m_pMainWnd); f && f->GetActiveDocument() == this)
            f->OnUpdateFrameTitle(TRUE);
}

void CDocument::SetPathName(LPCWSTR lpszPathName, BOOL bAddToMRU) {
    m_strPathName = lpszPathName;
    CString title = m_strPathName;
    // The title is the part after the last slash: "/home/notes.txt" gives "notes.txt". A path
    // without a slash is used whole.
    size_t slash = title.find_last_of(u'/');
    if (slash != CString::npos) title = CString(title.substr(slash + 1));
    SetTitle(title.c_str());
    if (bAddToMRU && AfxGetApp()) AfxGetApp()->AddToRecentFileList(lpszPathName);
}

BOOL CDocument::IsModified() { return m_bModified; }
void CDocument::SetModifiedFlag(BOOL bModified) { m_bModified = bModified; }

POSITION CDocument::GetFirstViewPosition() const { return zelvsc::fw::FirstPosition(m_viewList.size()); }

CView* CDocument::GetNextView(POSITION& rPosition) const { return zelvsc::fw::NextAt(m_viewList, rPosition); }

void CDocument::AddView(CView* pView) {
    if (!pView || std::find(m_viewList.begin(), m_viewList.end(), pView) != m_viewList.end()) return;
    // A view belongs to one document at a time. The old one lets go first, because RemoveView sets
    // the view's pointer to null, which would undo the assignment below.
    if (pView->m_pDocument && pView->m_pDocument != this) pView->m_pDocument->RemoveView(pView);
    m_viewList.push_back(pView);
    pView->m_pDocument = this;
    OnChangedViewList();
}

void CDocument::RemoveView(CView* pView) {
    auto it = std::find(m_viewList.begin(), m_viewList.end(), pView);
    if (it == m_viewList.end()) return;
    // The view is out of the list before OnChangedViewList runs, so an override sees the new
    // state.
    m_viewList.erase(it);
    pView->m_pDocument = nullptr;
    OnChangedViewList();
}

BOOL CDocument::OnNewDocument() {
    DeleteContents();
    m_strPathName.clear();
    // Set after DeleteContents, so an override that marks the document modified while clearing it
    // still ends up unmodified.
    SetModifiedFlag(FALSE);
    return TRUE;
}

namespace {

// Why a file could not be opened as a document, in the C library's words.
CString OpenFailureReason(const std::string& path, const zelvsc::RegularFile& file) {
    // Refused without an error number means the file itself was the wrong kind. The stat only
    // picks the wording: a folder gets the EISDIR text, a FIFO "Not a regular file".
    if (file.status == zelvsc::RegularFile::Refused && file.error == 0) {
        struct stat st {};
        const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return CString::FromUtf8(folder ? std::strerror(EISDIR) : "Not a regular file");
    }
    // EIO fills in when no error number was recorded; strerror(0) would describe success.
    return CString::FromUtf8(std::strerror(file.error ? file.error : EIO));
}

// Whether a message box would be seen: not on the platforms that draw into
// memory only.
bool ScreenCanShowBoxes() {
    if (!qApp) return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

// Opened without blocking and checked before anything else: a FIFO or a
// device would otherwise hold the user-interface thread in open().
BOOL CDocument::OnOpenDocument(LPCWSTR lpszPathName) {
    if (!lpszPathName) return FALSE;
    const std::string path = zelvsc::Utf16ToUtf8Escaped(lpszPathName);
    zelvsc::RegularFile file;
    // An empty path is not tried at all and is reported as a missing file.
    if (path.empty()) file.error = ENOENT;
    else file = zelvsc::OpenRegularFile(path);
    if (!file) {
        ReportOpenFailure(lpszPathName, OpenFailureReason(path, file));
        return FALSE;
    }
    // The old contents go only once the new file has opened, so a failed open leaves the document
    // as it was.
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::ReportOpenFailure(LPCWSTR lpszPathName, const CString& reason) {
    const CString path = lpszPathName ? lpszPathName : u"";
    // On a platform without a visible screen nobody could dismiss a modal box, so the message goes
    // to stderr.
    if (!ScreenCanShowBoxes()) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", CString(AfxGetAppName()).ToUtf8().c_str(),
                     zelvsc::Utf16ToUtf8Escaped(path).c_str(), reason.ToUtf8().c_str());
        return;
    }
    const CString text = u"Failed to open document.\n\n" + path + u": " + reason + u".";
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

BOOL CDocument::OnSaveDocument(LPCWSTR lpszPathName) {
    if (!lpszPathName) return FALSE;
    // Append mode tests that the file can be written without cutting off what it holds; a missing
    // file is created.
    std::ofstream f(zelvsc::Utf16ToUtf8Escaped(lpszPathName), std::ios::binary | std::ios::app);
    if (!f) return FALSE;
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Does not ask about unsaved changes; SaveModified does that, for instance through CanCloseFrame.
void CDocument::OnCloseDocument() {
    // Frames go first: destroying them destroys the views, which leave the
    // view list; the document must outlive that.
    BOOL autoDelete = m_bAutoDelete;
    m_bAutoDelete = FALSE;
    // Collected before any is destroyed, because destroying a frame changes m_viewList during the
    // walk. Each frame is taken once, even if it holds several views.
    std::vector<CFrameWnd*> frames;
    for (CView* v : m_viewList)
        if (CFrameWnd* f = v->GetParentFrame(); f && std::find(frames.begin(), frames.end(), f) == frames.end())
            frames.push_back(f);
    if (CWinApp* app = AfxGetApp())
        if (auto* f = dynamic_cast<CFrameWnd*>(app->m_pMainWnd);
            f && f->m_pContextDoc == this && std::find(frames.begin(), frames.end(), f) == frames.end())
            frames.push_back(f);
    for (CFrameWnd* f : frames) f->DestroyWindow();
    m_bAutoDelete = autoDelete;
    DeleteContents();
    // No member may be touched after this line.
    if (m_bAutoDelete) delete this;
}

// Runs for a new document, before a load and on closing, so an override must cope with a document
// that is already empty.
void CDocument::DeleteContents() {}
BOOL CDocument::CanCloseFrame(CFrameWnd*) { return SaveModified(); }

// TRUE means the caller may drop the contents: nothing had changed, the save worked, or the user
// chose No. Cancel and a failed save both give FALSE.
BOOL CDocument::SaveModified() {
    if (!IsModified()) return TRUE;
    CString prompt = CString::Formatted(u"Save changes to %s?", m_strTitle.c_str());
    int r = AfxMessageBox(prompt.c_str(), MB_YESNOCANCEL, 0);
    if (r == IDCANCEL) return FALSE;
    if (r == IDYES) return OnSaveDocument(m_strPathName.c_str());
    return TRUE;
}

void CDocument::OnChangedViewList() {}
