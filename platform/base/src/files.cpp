/*
 * Checks, opens, writes and creates files through POSIX calls, and hands failures back as errno
 * values or their text. CheckWritable only asks and changes nothing, so its answer can be out of
 * date by the time a write happens. FolderOf serves both it and MakeFolders, and
 * Win32ErrorFromErrno turns an errno value into the code the Win32 side expects.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvsc {

namespace {

// Works on the text alone: "a/b" gives "a", "/x" gives "/" and "x" gives ".". Both "/" and "."
// give themselves, which ends the recursion in MakeFolders.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

WriteCheck CheckWritable(const std::string& path, WriteTarget target) {
    auto refused = [&](std::string subject, std::string reason, bool folder) {
        return WriteCheck{false, std::move(subject), std::move(reason), folder};
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return refused(path, std::strerror(EISDIR), false);
        if (target == WriteTarget::Replace && !S_ISREG(st.st_mode)) return refused(path, "not a regular file", false);
        if (::access(path.c_str(), W_OK) != 0) return refused(path, std::strerror(errno), false);
        return {};
    }
    if (errno != ENOENT) return refused(path, std::strerror(errno), false);
    // A link that leads nowhere: ReplaceFile follows it and finds nothing.
    if (target == WriteTarget::Replace && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return refused(path, std::strerror(ENOENT), false);
    const std::string folder = FolderOf(path);
    // A new file needs both rights on its folder: write to add the name, search to reach it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return refused(folder, std::strerror(errno), true);
    return {};
}

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so EIO is put there for the caller to report.
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

RegularFile OpenRegularFile(const std::string& path, int flags) {
    RegularFile file;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; it is cleared again
    // once fstat has shown a regular file.
    file.fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
    if (!file.fd) {
        file.error = errno;
        return file;
    }
    file.status = RegularFile::Refused;
    if (::fstat(file.fd.Get(), &file.st) != 0) {
        file.error = errno;
    } else if (S_ISREG(file.st.st_mode)) {
        const int status = ::fcntl(file.fd.Get(), F_GETFL);
        if (status >= 0 && ::fcntl(file.fd.Get(), F_SETFL, status & ~O_NONBLOCK) == 0) {
            file.status = RegularFile::Opened;
            return file;
        }
        file.error = errno;
    }
    file.fd.Reset();
    file.st = {};
    return file;
}

int MakeFolders(const std::string& path, mode_t mode) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::string parent = FolderOf(path);
    // Missing parents get 0755; the caller's mode goes to the last folder only.
    if (parent != path)
        if (int err = MakeFolders(parent, 0755); err != 0) return err;
    // EEXIST passes because another process may have made the folder since the stat.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno;
    return 0;
}

DWORD Win32ErrorFromErrno(int error, DWORD otherwise) {
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return otherwise;
    }
}

}  // namespace zelvsc
