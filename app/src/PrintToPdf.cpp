#include "app/PrintToPdf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <framework/app.h>
#include <framework/document.h>
#include <framework/print.h>
#include <framework/view.h>

#include "document/ZelVirtualSmartCardDoc.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "platform/utf.h"

namespace {

struct PrintToState {
    bool requested = false;
    bool written = false;
    CString path;
};

PrintToState& State() {
    static PrintToState state;
    return state;
}

CDocument* FirstDocument(CWinApp& app) {
    POSITION pos = app.GetFirstDocTemplatePosition();
    while (pos) {
        CDocTemplate* pTemplate = app.GetNextDocTemplate(pos);
        POSITION docPos = pTemplate ? pTemplate->GetFirstDocPosition() : nullptr;
        if (docPos) return pTemplate->GetNextDoc(docPos);
    }
    return nullptr;
}

// Why the PDF file could not be written, found after the job failed: the
// print job itself only knows that its output could not be opened.
std::string WriteFailureReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        ::close(fd);
        return "the print job failed";
    }
    if (errno != ENOENT) return std::strerror(errno);
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return "the print job failed";
}

// Writes bytes to a target that is not a regular file (a device, a FIFO,
// the terminal): opened as it stands, every write and the close checked.
// A FIFO waits for its reader here, as any writer would.
bool WriteIntoDevice(const std::string& target, std::string_view bytes, std::string* pReason) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *pReason = std::strerror(errno);
        return false;
    }
    bool ok = zelvsc::WriteAll(fd, bytes);
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) *pReason = std::strerror(error);
    return ok;
}

// Puts the finished PDF under the path's bytes. A regular file, or a new
// one, is replaced whole as File > Save replaces a file (a new file in the
// same folder, flushed, then renamed over the target), so a full disk or
// any failed write leaves no part of a PDF under the target's name and an
// existing file as it was.
bool WritePdf(const std::string& target, std::string_view bytes, std::string* pReason) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            *pReason = std::strerror(EISDIR);
            return false;
        }
        return WriteIntoDevice(target, bytes, pReason);
    }
    const zelvsc::ReplaceResult replaced = zelvsc::ReplaceFile(target, bytes, 0666, zelvsc::ReplaceKind::UserFile);
    if (replaced) return true;
    *pReason = replaced.error ? std::strerror(replaced.error) : WriteFailureReason(target);
    return false;
}

// Prints the view into memory, then writes the PDF to the file the path's
// bytes name. The print job's own output ignores failed writes and the
// close, and opens its file by Qt's text of the name (in which a name that
// is not UTF-8 names another file); the job therefore writes into an
// anonymous memory file, and the bytes reach the target only once the job
// has finished, through checked writes.
bool PrintViewToFile(CView* pView, const CString& path, std::string* pReason) {
    const zelvsc::UniqueFd memory(::memfd_create("zelvsc-print-to", MFD_CLOEXEC));
    if (!memory) {
        *pReason = std::strerror(errno);
        return false;
    }
    if (!AfxPrintViewToPdf(pView, CString::FromUtf8("/proc/self/fd/" + std::to_string(memory.Get())))) {
        *pReason = "the print job failed";
        return false;
    }
    struct stat st {};
    if (::fstat(memory.Get(), &st) != 0 || st.st_size <= 0) {
        *pReason = "the print job wrote nothing";
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, memory.Get(), 0);
    if (mapped == MAP_FAILED) {
        *pReason = std::strerror(errno);
        return false;
    }
    const bool written =
        WritePdf(zelvsc::Utf16ToUtf8Escaped(path), std::string_view(static_cast<const char*>(mapped), size), pReason);
    ::munmap(mapped, size);
    return written;
}

}  // namespace

void RequestPrintTo(const char* file) {
    State().requested = true;
    State().path = CString(zelvsc::Utf8ToUtf16(file, zelvsc::Utf8Invalid::Escape));
}

bool IsPrintToRequested() { return State().requested; }

const CString& PrintToPath() { return State().path; }

bool RunPrintTo(CWinApp& app) {
    auto* pDoc = dynamic_cast<CZelVirtualSmartCardDoc*>(FirstDocument(app));
    // The standard open of the command line only checked FILE; printing it
    // is reading it, as File > Open does.
    if (pDoc && !pDoc->GetPathName().IsEmpty() && !pDoc->OpenCommandListFile(pDoc->GetPathName().c_str())) {
        std::fprintf(stderr, "ZelVirtualSmartCard: cannot read %s\n",
                     zelvsc::Utf16ToUtf8Escaped(pDoc->GetPathName()).c_str());
        State().written = false;
        return false;
    }
    CView* pView = pDoc ? pDoc->FindView(DocViewCmdList) : nullptr;
    std::string reason = "the document has no command list view";
    State().written = pView && PrintViewToFile(pView, State().path, &reason);
    if (!State().written)
        std::fprintf(stderr, "ZelVirtualSmartCard: cannot write %s: %s\n",
                     zelvsc::Utf16ToUtf8Escaped(State().path).c_str(), reason.c_str());
    return State().written;
}

int PrintToExitCode() { return State().written ? 0 : 1; }
