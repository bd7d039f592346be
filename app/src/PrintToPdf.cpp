#include "app/PrintToPdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <QString>

#include <framework/app.h>
#include <framework/document.h>
#include <framework/print.h>
#include <framework/view.h>

#include "document/ZelVirtualSmartCardDoc.h"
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

// Prints the view into the file the path's bytes name. The print job opens
// its output by Qt's text form of the name, in which a name that is not
// UTF-8 names another file; such a file is opened here and the job writes
// to it through /proc/self/fd. A file this created is removed again when
// the job fails.
bool PrintViewToFile(CView* pView, const CString& path) {
    const std::string bytes = zelvsc::Utf16ToUtf8Escaped(path);
    // The job's text of the path, and the name Qt opens for it: its UTF-8,
    // a lone surrogate as U+FFFD.
    const QString text = QString::fromUtf16(path.c_str(), static_cast<qsizetype>(path.size()));
    const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<std::size_t>(text.size()));
    if (zelvsc::Utf16ToUtf8Lenient(units) == bytes) return AfxPrintViewToPdf(pView, path);
    struct stat st {};
    const bool existed = ::stat(bytes.c_str(), &st) == 0;
    const int fd = ::open(bytes.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat opened {};
    bool written = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                   AfxPrintViewToPdf(pView, CString::FromUtf8("/proc/self/fd/" + std::to_string(fd)));
    ::close(fd);
    if (!written && !existed) ::unlink(bytes.c_str());
    return written;
}

}  // namespace

bool TakePrintToOption(int& argc, char** argv) {
    static const char kOption[] = "--print-to";
    const std::size_t n = sizeof(kOption) - 1;
    int out = 1;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, kOption, n) == 0 && (arg[n] == '\0' || arg[n] == '=')) {
            const char* file = nullptr;
            if (arg[n] == '=') file = arg + n + 1;
            else if (i + 1 < argc) file = argv[++i];
            if (!file || !*file) ok = false;
            else {
                State().requested = true;
                State().path = CString(zelvsc::Utf8ToUtf16(file, zelvsc::Utf8Invalid::Escape));
            }
            continue;
        }
        argv[out++] = argv[i];
    }
    argc = out;
    argv[argc] = nullptr;
    return ok;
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
    State().written = pView && PrintViewToFile(pView, State().path);
    if (!State().written)
        std::fprintf(stderr, "ZelVirtualSmartCard: cannot write %s: %s\n",
                     zelvsc::Utf16ToUtf8Escaped(State().path).c_str(),
                     WriteFailureReason(zelvsc::Utf16ToUtf8Escaped(State().path)).c_str());
    return State().written;
}

int PrintToExitCode() { return State().written ? 0 : 1; }
